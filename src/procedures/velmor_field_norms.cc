/*
 * Computes squared integrals of a field by running a short program text of the assembly language.
 * The public functions each fix an order and forward to squared_integral, which chooses the text,
 * binds the method, the space and the field view, and reads one scalar back. The field is read
 * through target_size and target_read, straight from the caller's array, so that array must stay
 * alive and unchanged during the assembly.
 */
#include "procedures/velmor_field_norms.h"

#include "core/core_error.h"
#include "assembly/velmor_asm_outputs.h"
#include "assembly/velmor_asm_outputs_impl.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

// What the assembly's data wrapper needs of a field view (found by argument lookup).
inline size_type target_size(const field_values &v) { return v.size; }
// With stride 2 on a complex array, i = 3 reads double number 6, the real part of entry 3.
inline double target_read(const field_values &v, size_type i) {
  LAVO_ASSERT_THROW(i < v.size, "out of range");
  return v.data[std::size_t(i) * v.stride];
}

template class asm_data<field_values>;

namespace {

// By order, then by scalar (Qdim 1) or vector field.
const char *const texts[3][2] = {
    {"u=data(#1); V()+=u(i).u(j).comp(Base(#1).Base(#1))(i,j)",
     "u=data(#1);V()+=u(i).u(j).comp(vBase(#1).vBase(#1))(i,k,j,k)"},
    {"u=data(#1); V()+=u(i).u(j).comp(Grad(#1).Grad(#1))(i,d,j,d)",
     "u=data(#1);V()+=u(i).u(j).comp(vGrad(#1).vGrad(#1))(i,k,d,j,k,d)"},
    {"u=data(#1);V()+=u(i).u(j).comp(Hess(#1).Hess(#1))(i,d,e,j,d,e)",
     "u=data(#1);V()+=u(i).u(j).comp(vHess(#1).vHess(#1))(i,k,d,e,j,k,d,e)"}};

} // namespace

double squared_integral(int order, const mesh_im &mim, const mesh_fem &mf, const field_values &U,
                        const mesh_region &region) {
  // order indexes the table directly, so it must be 0, 1 or 2.
  generic_assembly assem(texts[order][mf.get_qdim() == 1 ? 0 : 1]);
  assem.add_mesh_im(mim);
  assem.add_mesh_fem(mf);
  assem.add_data(new asm_data<field_values>(U));
  // The texts add to V(), so the result must start from the zero given here.
  std::vector<double> v(1);
  assem.add_vector_output(new asm_vec<std::vector<double>>(v));  // the assembly owns it
  assem.assemble(region);
  return v[0];
}

double squared_L2_integral(const mesh_im &mim, const mesh_fem &mf, const field_values &U, const mesh_region &region) {
  return squared_integral(0, mim, mf, U, region);
}
double squared_H1_semi_integral(const mesh_im &mim, const mesh_fem &mf, const field_values &U,
                                const mesh_region &region) {
  return squared_integral(1, mim, mf, U, region);
}
double squared_H2_semi_integral(const mesh_im &mim, const mesh_fem &mf, const field_values &U,
                                const mesh_region &region) {
  return squared_integral(2, mim, mf, U, region);
}

} // namespace velmor
