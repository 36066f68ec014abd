// Helpers shared by the standard bricks of a model: regions, data component counts,
// scalar-generic access to values, sparse scalings and products, and the base that routes
// both tangent-term slots to one template. Only the brick sources include this header.
#ifndef VELMOR_MODEL_BRICK_TOOLS_H
#define VELMOR_MODEL_BRICK_TOOLS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "model/velmor_models.h"

namespace velmor {
namespace brick_detail {

typedef model_real_sparse_matrix rmat;
typedef model_complex_sparse_matrix cmat;

inline mesh_region region_of(const mesh &m, size_type region) {
  if (region == size_type(-1)) return mesh_region::all_convexes();
  return m.region(region);
}

// A condition on a region that holds no dof of its variable would hold nothing, and the
// model would be singular or held elsewhere. The region may be set after the brick is
// added (the model is assembled at the solve), so it is checked where it is used.
inline void refuse_region_without_dof(const std::string &brick, const std::string &var, const mesh_fem &mf,
                                      size_type region, const mesh_region &rg) {
  if (region == size_type(-1) || mf.dofs_on_region(rg).card() != 0) return;
  const mesh &m = mf.linked_mesh();
  const std::string why = !m.has_region(region)       ? "the mesh has no region " + std::to_string(region)
                          : m.region(region).is_empty() ? std::string("that region of the mesh is empty")
                                                        : "no convex or face of it bears a dof of " + var;
  LAVO_THROW_ERROR("The " << brick << " on " << var << ": region " << region << " holds no dof of " << var << " ("
                          << why << "): set region " << region << " of the mesh before the solve (vm_mesh_set(m, "
                          << "'region', " << region << ", faces)), or give the condition a region that holds dofs of "
                          << var);
}

// A boundary condition on a region that holds whole convexes beside faces holds every dof
// of those convexes, the inside too: the usual cause is a mesh file whose boundary and
// domain groups share a number, merged into one region. Said, not refused (such a region
// may be meant), and once for each content of the region: `said` keeps the counts last
// told.
inline void warn_region_of_convexes_and_faces(const std::string &brick, const std::string &var, const mesh &m,
                                              size_type region, std::pair<size_type, size_type> &said) {
  if (region == size_type(-1) || !m.has_region(region)) return;
  std::pair<size_type, size_type> counts(0, 0); // whole convexes, faces
  for (mesh_region_visitor v(m.region(region), m); !v.finished(); ++v) ++(v.is_face() ? counts.second : counts.first);
  if (counts.first == 0 || counts.second == 0 || counts == said) return;
  said = counts;
  LAVO_WARNING(2, "The " << brick << " on " << var << ": region " << region << " has " << counts.first
                         << " whole convexes beside its " << counts.second << " faces: the condition holds every dof"
                         << " of " << var << " on those convexes, not only on the faces (a mesh file whose physical"
                         << " groups of two dimensions share the number " << region << " gives such a region)");
}

// Component count of a datum: its length, or per dof of its space.
inline size_type component_count(size_type length, const mesh_fem *mf) {
  if (!mf) return length;
  const size_type nd = mf->nb_dof();
  return nd ? size_type(std::uint64_t(length) * mf->get_qdim() / nd) : 0;
}

// The real values of a datum; a complex model gives the real parts and refuses others.
inline std::vector<double> real_values_of(const model &md, const std::string &name, const char *refusal) {
  if (!md.is_complex()) return md.real_variable(name);
  const model_complex_plain_vector &c = md.complex_variable(name);
  std::vector<double> r(c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    LAVO_ASSERT_THROW(c[i].imag() == 0.0, refusal);
    r[i] = c[i].real();
  }
  return r;
}

template <typename T> const std::vector<T> &values_of(const model &md, const std::string &name);
template <> inline const std::vector<double> &values_of<double>(const model &md, const std::string &name) {
  return md.real_variable(name);
}
template <> inline const std::vector<complex_type> &values_of<complex_type>(const model &md, const std::string &name) {
  return md.complex_variable(name);
}

template <typename M, typename S> void scale(M &K, S a) {
  for (size_type j = 0; j < K.ncols(); ++j)
    for (auto it = K.col(j).base().begin(); it != K.col(j).base().end(); ++it) it.value() *= a;
}

// C = Pᵀ P for a column matrix P (row by row outer products).
template <typename M> void transposed_product(const M &P, M &C) {
  typedef typename M::value_type T;
  std::vector<std::vector<std::pair<size_type, T>>> rows(P.nrows());
  for (size_type j = 0; j < P.ncols(); ++j)
    for (auto it = P.col(j).begin(); it != P.col(j).end(); ++it) rows[it.index()].push_back({j, it.value()});
  C.clear_columns();
  C.resize(P.ncols(), P.ncols());
  for (const auto &r : rows)
    for (const auto &a : r)
      for (const auto &b : r) C.col(b.first).add_element(a.first, a.second * b.second);
}

// The two tangent-term slots of a brick whose terms(...) template serves both scalars.
template <class D, class BASE = virtual_brick> struct real_and_complex_brick : public BASE {
  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned version) const override {
    static_cast<const D &>(*this).template terms<double>(md, ib, vl, dl, mims, matl, vecl, region, version);
  }
  void asm_complex_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &matl, complex_veclist &vecl,
                                 complex_veclist &, size_type region, unsigned version) const override {
    static_cast<const D &>(*this).template terms<complex_type>(md, ib, vl, dl, mims, matl, vecl, region, version);
  }
};

} // namespace brick_detail
} // namespace velmor

#endif
