// The mesh slicer on a mesh cut by level sets: the working simplexes of a cut convex are
// its sub-mesh reduced to degree-one simplexes (optionally refined), and their faces on
// one face of the convex.
#include "core/core_error.h"
#include "geometry/bgeot_convex_ref.h"
#include "geometry/bgeot_geometric_trans.h"
#include "level_set/velmor_mesh_level_set.h"
#include "slice/velmor_mesh_slicers.h"

namespace velmor {

namespace {

// Adds the degree-one simplex of the vertices of convex ic of src to out; points that
// coincide are merged by out.
void add_degree1_convex(const mesh &src, size_type ic, mesh &out) {
  const pgeometric_trans pgt = src.trans_of_convex(ic);
  const size_type N = pgt->dim();
  const std::vector<base_node> &ref = pgt->geometric_nodes();
  const auto &ip = src.ind_points_of_convex(ic);
  std::vector<base_node> v;
  for (size_type k = 0; k < ref.size(); ++k) {
    bool zero = true, one = false;
    for (size_type j = 0; j < N; ++j) {
      zero = zero && ref[k][j] == 0.0;
      one = one || ref[k][j] == 1.0;
    }
    if (zero || one) v.push_back(src.points()[ip[k]]);
  }
  if (v.size() != N + 1) LAVO_THROW_ERROR("v.size() == N+1");
  out.add_convex_by_points(bgeot::simplex_geotrans(N, 1), v);
}

// out = the degree-one simplexes of the cut sub-mesh sub, each refined by red-green
// refinement once per halving of nrefine down to 1; points numbered without holes.
// "v.size() == N+1" for a sub-convex whose vertices are not N + 1.
void refined_simplex_mesh_for_convex_cut_by_level_set(const mesh &sub, size_type nrefine, mesh &out) {
  mesh local;
  local.copy_from(sub);
  for (size_type n = nrefine; n > 1; n /= 2) local.Bank_refine(local.convex_index());
  out.clear();
  for (size_type ic : local.convex_index()) add_degree1_convex(local, ic, out);
}

// out = the faces of the simplexes of cut (one dimension lower) lying on face f of cvr.
void refined_simplex_mesh_for_convex_faces_cut_by_level_set(const mesh &cut, const bgeot::convex_of_reference &cvr,
                                                             short_type f, bgeot::mesh_structure &out) {
  out.clear();
  const size_type N = cut.dim();
  dal::bit_vector on_face;
  for (size_type ip = 0; ip < cut.points().size(); ++ip)
    if (std::abs(cvr.is_in_face(f, cut.points()[ip])) < 1e-10) on_face.add(ip);
  std::vector<size_type> face_points;
  for (size_type ic : cut.convex_index()) {
    const bgeot::convex_structure &cs = *cut.structure_of_convex(ic);
    const auto &ip = cut.ind_points_of_convex(ic);
    for (short_type g = 0; g < cs.nb_faces(); ++g) {
      face_points.clear();
      for (short_type k : cs.ind_points_of_face(g)) face_points.push_back(ip[k]);
      bool all = face_points.size() == N;
      for (size_type p : face_points) all = all && on_face.is_in(p);
      if (all) out.add_convex(bgeot::simplex_structure(dim_type(N - 1)), face_points.begin());
    }
  }
}

} // namespace

void mesh_slicer::using_mesh_level_set(const mesh_level_set &mls_) {
  if (&mls_.linked_mesh() != &m) LAVO_THROW_ERROR("different meshes");
  const mesh_level_set *mls = &mls_;
  cut_mesh.convex_is_cut = [mls](size_type c) { return mls->convex_is_cut(c); };
  cut_mesh.sub_simplexes = [mls](size_type c, size_type nrefine, mesh &out) {
    refined_simplex_mesh_for_convex_cut_by_level_set(mls->sub_mesh_of_convex(c), nrefine, out);
  };
  cut_mesh.faces_on_face = refined_simplex_mesh_for_convex_faces_cut_by_level_set;
}

} // namespace velmor
