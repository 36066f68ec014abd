// Checks of the predefined assembly procedures, and their instances over the library's
// storages: std::vector of doubles or complex doubles, col_matrix<wsvector> of either.
#include "procedures/velmor_assembling.h"

#include "core/core_error.h"
#include "procedures/velmor_assembling_impl.h"

namespace velmor {

namespace asm_check {

void raise_assembling(const char *message) { LAVO_THROW_ERROR(message); }

// Data spaces must be scalar here because the predefined programs handle a vector or tensor
// coefficient as several values per scalar dof, not as a field of larger Qdim.
void data_qdim_one(const mesh_fem &mf_data) {
  if (mf_data.get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
}

void qdim_equals_dim(const mesh_fem &mf_u) {
  if (mf_u.get_qdim() != mf_u.linked_mesh().dim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

// A scalar data space carries one value per component and dof, while a space with the Qdim of mf_u
// carries the field itself, so both layouts pass. The two messages differ by one character
// ("mesh_fem" or "mesh fem"); since callers compare the texts, they must not be merged.
void source_data(const mesh_fem &mf_u, const mesh_fem &mf_data, bool normal_form) {
  if (mf_data.get_qdim() == 1 || mf_data.get_qdim() == mf_u.get_qdim()) return;
  if (normal_form) LAVO_THROW_ERROR("invalid data mesh_fem (same Qdim or Qdim=1 required)");
  LAVO_THROW_ERROR("invalid data mesh fem (same Qdim or Qdim=1 required)");
}

// Binding comes first so that the faces test sees the region attached to the mesh it will be
// assembled on.
void faces_region(const mesh_region &region, const mesh_im &mim) {
  region.from_mesh(mim.linked_mesh());
  region.error_if_not_faces();
}

void warn_no_simplification() { LAVO_WARNING(1, "Sorry, no simplification for reduced fems"); }

} // namespace asm_check

typedef std::vector<double> rvec;
typedef std::vector<std::complex<double>> cvec;
typedef lavo::col_matrix<lavo::wsvector<double>> rmat;
typedef lavo::col_matrix<lavo::wsvector<std::complex<double>>> cmat;

// The real-only set passes several matrices straight to the program, without a real or imaginary
// view, so it is instantiated for real storage alone. The data set below handles both kinds.
VM_ASM_REAL_PROCEDURES(rmat, rvec, rvec)
VM_ASM_DATA_PROCEDURES(rmat, rvec, rvec)
VM_ASM_DATA_PROCEDURES(cmat, cvec, cvec)
VM_ASM_FOURTH_ORDER_PROCEDURES(rmat, rvec, rvec)
VM_ASM_NAVIER_STOKES_PROCEDURES(rmat, rvec, rvec)
template void asm_normal_derivative_source_term(cvec &, const mesh_im &, const mesh_fem &, const mesh_fem &,
                                                const cvec &, const mesh_region &);
// These two fourth-order procedures go through asm_vector_with_data, which splits complex data, so
// they can have complex instances beside the real ones.
template void asm_normal_derivative_source_term_const(cvec &, const mesh_im &, const mesh_fem &, const cvec &,
                                                      const mesh_region &);
// Procedures without data into a complex matrix (its real part).
template void asm_mass_matrix(cmat &, const mesh_im &, const mesh_fem &, const mesh_region &);
template void asm_mass_matrix_two_fems(cmat &, const mesh_im &, const mesh_fem &, const mesh_fem &,
                                       const mesh_region &);

} // namespace velmor
