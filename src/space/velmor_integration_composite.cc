// Composite integration methods: a method applied on every sub-convex of a split
// reference convex, all the mapped points gathered into one quadrature.
#include <cmath>
#include <array>
#include <memory>

#include "core/core_error.h"
#include "geometry/bgeot_geometric_trans.h"
#include "mesh/bgeot_poly_composite.h"
#include "mesh/bgeot_structured_mesh.h"
#include "core/dal_singleton.h"
#include "integration/velmor_integration_builders.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

using bgeot::base_matrix;

/// The split of the reference triangle around its centroid, rebuilt by each build.
struct just_for_singleton_HCT__ {
  mesh m;
  // Matches m only from its reassignment in split_composite until fill_split next clears m.
  bgeot::mesh_precomposite mp;
};
/// The split of the unit square around its centre, rebuilt by each build.
struct just_for_singleton_QUADC1__ {
  mesh m;
  bgeot::mesh_precomposite mp;
};

// The same cv indexes mp and the mesh of mi, so both must number their convexes alike. Points are
// added in the coordinates of R, the whole convex being split. The caller owns the returned
// pointer.
approx_integration *composite_approx_integration(const bgeot::mesh_precomposite &mp, const mesh_im &mi,
                                                 const pconvex_ref &R) {
  std::unique_ptr<approx_integration> ai(new approx_integration(R));
  const mesh &m = mi.linked_mesh();
  base_matrix G;
  base_node b(R->structure()->dim());
  for (size_type cv : m.convex_index()) {
    const pintegration_method &pim = mi.method_of_convex(cv);
    const pgeometric_trans pgt = m.trans_of_convex(cv);
    // One determinant and one normal per face serve a whole sub-convex, which holds only for a
    // linear transformation.
    if (!pim || !pim->is_approx() || !pgt->is_linear())
      LAVO_THROW_ERROR("Approx integration and linear transformation are required.");
    const approx_integration &sub = pim->approx_part();
    m.points_of_convex_matrix(cv, G);
    // The absolute value keeps the sign of the weights whatever the orientation of the sub-convex.
    // In the split around the centroid each triangle has det 1/3, so weights summing to 1/2 give
    // 1/6 per triangle and 1/2 again over the three.
    const double det = std::fabs(mp.det(cv));
    for (size_type j = 0; j < sub.point_count(); ++j) ai->add_point(pgt->transform(sub.point(j), G), sub.weight(j) * det);
    const base_matrix &A = mp.inverse_jacobian_transposed(cv);
    const bgeot::pconvex_structure cs = pgt->structure();
    for (short_type f = 0; f < cs->nb_faces(); ++f) {
      // The face of R holding this face of the sub-convex, found from its centre.
      const bgeot::ind_pt_ct fp = m.ind_points_of_face_of_convex(cv, f);
      for (unsigned k = 0; k < b.size(); ++k) b[k] = 0;
      for (size_type ip : fp)
        for (unsigned k = 0; k < b.size(); ++k) b[k] += m.points()[ip][k] / double(fp.size());
      // The centre lies on face g when is_in_face is zero up to rounding. A triangle of the
      // centroid split finds a face for its outer edge only; its two inner edges add no face
      // points.
      short_type g = 0;
      while (g < R->structure()->nb_faces() && std::fabs(R->is_in_face(g, b)) >= 1e-7) ++g;
      if (g == R->structure()->nb_faces()) continue; // inside R
      const bgeot::base_small_vector &nf = pgt->convex_ref()->normals()[f];
      double an = 0;
      for (unsigned i = 0; i < A.nrows(); ++i) {
        double s = 0;
        for (unsigned j = 0; j < A.ncols(); ++j) s += A(i, j) * nf[j];
        an += s * s;
      }
      // A face measure scales by det |A nf| for a unit normal nf. For the triangle centroid,
      // (0,0), (1,0), on the face opposite the centroid, det = 1/3 and |A nf| = 3/sqrt(2), so the
      // factor 1/sqrt(2) takes the reference edge of length sqrt(2) to its length 1.
      const double factor = det * std::sqrt(an);
      for (size_type k = 0; k < sub.face_point_count(f); ++k)
        ai->add_point(pgt->transform(sub.face_point(f, k), G), sub.face_weight(f, k) * factor, g);
    }
  }
  ai->freeze();
  return ai.release();
}

namespace {

// The method takes ai over, so the reference convex and the point table recorded in deps are read
// back through pim.
pintegration_method wrap(approx_integration *ai, im_deps &deps) {
  pintegration_method pim(new integration_method(ai));
  deps.push_back(pim->approx_part().ref_convex());
  deps.push_back(pim->approx_part().points());
  return pim;
}

pintegration_method approximate_method_param(im_params &p) {
  if (p[0].type() != 1) LAVO_THROW_ERROR("Bad type of parameters");
  pintegration_method pim = p[0].method();
  if (!pim->is_approx()) LAVO_THROW_ERROR("Bad parameters");
  return pim;
}

// Fills m with the points, then the triangles (as point numbers) of a split.
void fill_split(mesh &m, std::initializer_list<std::pair<double, double>> pts,
                std::initializer_list<std::array<size_type, 3>> tris) {
  m.clear();
  base_node p(2);
  for (auto &q : pts) {
    p[0] = q.first;
    p[1] = q.second;
    m.add_point(p);
  }
  for (auto &t : tris) m.add_triangle(t[0], t[1], t[2]);
}

// Needs s.m already filled by fill_split. R is passed separately because it can differ from the
// convex of pim: the square is covered with a method made for triangles.
template <class SPLIT>
pintegration_method split_composite(const pintegration_method &pim, SPLIT &s, const pconvex_ref &R, im_deps &deps) {
  s.mp = bgeot::mesh_precomposite(s.m);
  mesh_im mi(s.m);
  mi.assign_method(s.m.convex_index(), pim);
  return wrap(composite_approx_integration(s.mp, mi, R), deps);
}

} // namespace

pintegration_method structured_composite_im_builder(im_params &p, im_deps &deps) {
  im_check_count(p, 2);
  if (p[0].type() != 1 || p[1].type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
  const pintegration_method pim = approximate_method_param(p);
  const int k = im_integer_param(p[1], 1, 150);
  const pconvex_ref cvr = pim->approx_part().ref_convex();
  // k^n sub-convexes, each with all the points of pim: checked before the split is made.
  const unsigned n = cvr->structure()->dim();
  // Formed in double so that a large power cannot wrap before the test. A triangle method of 3
  // points with k = 10 gives 100 * 3 * 3 = 900.
  bgeot::check_descriptor_values(std::pow(double(k), n) * double(pim->approx_part().point_count()) * (n + 1),
                                 "the integration method");
  const bgeot::basic_mesh *pm;
  const bgeot::mesh_precomposite *pmp;
  bgeot::structured_mesh_for_convex(cvr, short_type(k), pm, pmp);
  // The refined mesh's numbers are kept: the precomposite is indexed by them.
  mesh m;
  for (size_type ip : pm->points().index()) {
    const size_type q = m.add_point(pm->points()[ip]);
    if (q != ip) LAVO_THROW_ERROR("internal error: refined mesh points renumbered");
  }
  for (size_type cv : pm->convex_index()) m.add_convex(pm->trans_of_convex(cv), pm->ind_points_of_convex(cv).begin());
  mesh_im mi(m);
  mi.assign_method(m.convex_index(), pim);
  return wrap(composite_approx_integration(*pmp, mi, cvr), deps);
}

pintegration_method hct_composite_im_builder(im_params &p, im_deps &deps) {
  just_for_singleton_HCT__ &s = dal::singleton_instance<just_for_singleton_HCT__, 1>::instance();
  im_check_count(p, 1);
  const pintegration_method pim = approximate_method_param(p);
  fill_split(s.m, {{1. / 3, 1. / 3}, {0, 0}, {1, 0}, {0, 1}}, {{0, 2, 3}, {0, 3, 1}, {0, 1, 2}});
  return split_composite(pim, s, pim->approx_part().ref_convex(), deps);
}

pintegration_method quadc1_composite_im_builder(im_params &p, im_deps &deps) {
  just_for_singleton_QUADC1__ &s = dal::singleton_instance<just_for_singleton_QUADC1__, 1>::instance();
  im_check_count(p, 1);
  const pintegration_method pim = approximate_method_param(p);
  // Point 4 is the centre, joined to each side of the square. The four triangles have determinant
  // 1/2, so triangle weights summing to 1/2 add up to 4 * 1/4 = 1, the area of the square.
  fill_split(s.m, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}}, {{1, 3, 4}, {2, 0, 4}, {3, 2, 4}, {0, 1, 4}});
  return split_composite(pim, s, bgeot::parallelepiped_of_reference(2), deps);
}

} // namespace velmor
