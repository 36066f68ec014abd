/*
 * Cuts a reference convex into a regular lattice with k parts along each edge and keeps the result
 * as a stored object. structured_mesh_for_convex looks for an existing refinement first; otherwise
 * it refines the convex, or each simplex of its simplexified form, then collects the sub-faces on
 * each face and prepares point location. The builders request the same lattice point from several
 * cells and rely on add_point merging the copies, which is what joins neighbouring cells.
 */
#include "mesh/bgeot_structured_mesh.h"

#include "core/core_error.h"

#include <memory>

namespace bgeot {

namespace {

class str_mesh_key : public dal::simple_key<std::pair<pconvex_structure, std::pair<short_type, bool>>> {
public:
  str_mesh_key(const pconvex_structure &s, short_type k, bool simplexified)
      : simple_key(std::make_pair(s, std::make_pair(k, simplexified))) {}
};

struct str_mesh_cv__ : virtual public dal::static_stored_object {
  pconvex_structure cvs;
  short_type n;
  bool simplexified;
  std::unique_ptr<basic_mesh> pm;
  std::vector<mesh_structure> faces;
  // Points into *pm, so it is declared after it and destroyed before it.
  std::unique_ptr<mesh_precomposite> pmp;
};

// Places a point built in reference coordinates and adds it to the mesh.
struct point_placer {
  // pgt and m are held by reference, so the placer must not outlive the arguments it was built
  // from.
  const pgeometric_trans &pgt;
  base_matrix G;
  basic_mesh &m;
  point_placer(const pgeometric_trans &p, const std::vector<base_node> &vertices, basic_mesh &mm) : pgt(p), m(mm) {
    // With a null pgt, G stays unset and add uses the reference coordinates as they are.
    if (pgt) vectors_to_base_matrix(G, vertices);
  }
  size_type add(const base_node &x) { return m.add_point(pgt ? pgt->transform(x, G) : x); }
};

} // namespace

// Yields k segments, k^2 triangles or k^3 tetrahedra. For k = 2 in dimension 2, three cells give
// an upright triangle and one of them also an inverted one, 4 in all. k must not be 0, because h
// is 1 / k.
void structured_mesh_for_simplex(const pconvex_structure &cvs, const pgeometric_trans &pgt,
                                 const std::vector<base_node> &vertices, short_type k, basic_mesh &m) {
  const dim_type N = cvs->dim();
  point_placer place(pgt, vertices, m);
  const double h = 1.0 / k;
  // Takes lattice coordinates and scales them by h. The same integers give identical coordinates
  // whichever cell asks, so the point keeps one number.
  auto P = [&](std::initializer_list<double> c) {
    base_node x(size_type(c.size()));
    size_type i = 0;
    for (double v : c) x[i++] = v * h;
    return place.add(x);
  };
  switch (N) {
  case 1:
    for (int i = 0; i < k; ++i) {
      size_type a = P({double(i)}), b = P({double(i + 1)});
      m.add_segment(a, b);
    }
    break;
  case 2:
    for (int i = 0; i < k; ++i)
      for (int j = 0; i + j < k; ++j) {
        size_type v00 = P({double(i), double(j)}), v10 = P({double(i + 1), double(j)}),
                  v01 = P({double(i), double(j + 1)}), v11 = P({double(i + 1), double(j + 1)});
        m.add_triangle(v00, v10, v01);
        // The inverted triangle fits only when its far corner, whose coordinates sum to i + j + 2,
        // does not pass k.
        if (i + j + 1 < k) m.add_triangle(v01, v10, v11);
      }
    break;
  case 3:
    for (int i = 0; i < k; ++i)
      for (int j = 0; i + j < k; ++j)
        for (int l = 0; i + j + l < k; ++l) {
          const int s = i + j + l;
          auto V = [&](int p, int q, int r) { return P({double(i + p), double(j + q), double(l + r)}); };
          size_type v000 = V(0, 0, 0), v100 = V(1, 0, 0), v010 = V(0, 1, 0), v001 = V(0, 0, 1);
          size_type v110 = 0, v101 = 0, v011 = 0, v111 = 0;
          // V(1, 1, 0) and its like have coordinate sum s + 2, and V(1, 1, 1) has s + 3. They are
          // created only while that sum is at most k, and the same tests guard the tetrahedra
          // using them, so the zero placeholders are never used as points.
          if (s < k - 1) {
            v110 = V(1, 1, 0);
            v101 = V(1, 0, 1);
            v011 = V(0, 1, 1);
          }
          if (s < k - 2) v111 = V(1, 1, 1);
          m.add_tetrahedron(v000, v100, v010, v001);
          if (s < k - 1) {
            // These four tetrahedra fill the octahedron left between the corner ones; all share
            // the diagonal from v010 to v101.
            m.add_tetrahedron(v100, v010, v001, v101);
            m.add_tetrahedron(v011, v001, v010, v101);
            m.add_tetrahedron(v010, v110, v101, v100);
            m.add_tetrahedron(v010, v101, v110, v011);
          }
          if (s < k - 2) m.add_tetrahedron(v110, v101, v111, v011);
        }
    break;
  default: LAVO_THROW_ERROR("Sorry, not implemented for simplices of dimension " << unsigned(N));
  }
}

void structured_mesh_for_parallelepiped(const pconvex_structure &cvs, const pgeometric_trans &pgt,
                                        const std::vector<base_node> &vertices, short_type k, basic_mesh &m) {
  const dim_type N = cvs->dim();
  point_placer place(pgt, vertices, m);
  const double h = 1.0 / k;
  size_type total = 1, cells = 1;
  for (unsigned t = 0; t < N; ++t) {
    total *= (k + 1u);
    cells *= k;
  }
  std::vector<size_type> index(total);
  std::vector<unsigned> c(N, 0);
  for (size_type r = 0; r < total; ++r) {
    base_node x(N);
    for (unsigned t = 0; t < N; ++t) x[t] = c[t] * h;
    index[r] = place.add(x);
    // c counts like an odometer: an axis passing k returns to 0 and carries to the next. For N = 2
    // and k = 2 the points run (0,0), (1,0), (2,0), (0,1) and so on.
    for (unsigned t = 0; t < N && ++c[t] > k; ++t) c[t] = 0; // m_0 varies fastest
  }
  // The cells get the linear transformation because mesh_precomposite rejects any other.
  pgeometric_trans lin = parallelepiped_linear_geotrans(N);
  std::vector<size_type> pts(size_type(1) << N);
  c.assign(N, 0);
  for (size_type r = 0; r < cells; ++r) {
    for (size_type j = 0; j < pts.size(); ++j) {
      size_type pos = 0, stride = 1;
      // Bit t of j selects the far side along axis t. With N = 2, k = 2, cell (1,0) and j = 3, pos
      // is 2 * 1 + 1 * 3 = 5, the point (2,1).
      for (unsigned t = 0; t < N; ++t, stride *= (k + 1u)) pos += (c[t] + ((j >> t) & 1u)) * stride;
      pts[j] = index[pos];
    }
    m.add_convex(lin, pts.begin());
    // Wraps at k, not k + 1: there is one cell fewer than points along each axis.
    for (unsigned t = 0; t < N && ++c[t] >= k; ++t) c[t] = 0;
  }
}

void structured_mesh_by_structure(const pconvex_structure &cvs, const pgeometric_trans &pgt,
                                  const std::vector<base_node> &vertices, short_type k, basic_mesh &m) {
  pconvex_structure b = cvs->basic_structure();
  const unsigned N = b->dim(), nbp = b->nb_points();
  // Simplices are tested first because a segment has two points and would also match the
  // parallelepiped count; the N < 16 test below bounds the shift.
  if (nbp == N + 1 && b == simplex_structure(dim_type(N))) structured_mesh_for_simplex(cvs, pgt, vertices, k, m);
  else if (N < 16 && nbp == (1u << N) && b == parallelepiped_structure(dim_type(N)))
    structured_mesh_for_parallelepiped(cvs, pgt, vertices, k, m);
  else if (nbp == 2 * N && N >= 2 && b == prism_structure(dim_type(N)))
    LAVO_THROW_ERROR("Sorry, structured_mesh not implemented for prisms.");
  else
    LAVO_THROW_ERROR("This element is not taken into account. Contact us");
}

void structured_mesh_face_structure(const pconvex_ref &cvr, short_type f, const basic_mesh &m, mesh_structure &ms) {
  ms.clear();
  dal::bit_vector on_face;
  // Points without a convex are skipped: the triangle builder also places v11 for cells on the
  // oblique edge, so k = 1 adds (1,1) although its triangle does not use it.
  for (size_type ip : m.points().index())
    if (!m.convex_to_point(ip).empty() && cvr->is_in_face(f, m.points()[ip]) < 1e-12) on_face.add(ip);
  for (size_type ic : m.convex_index()) {
    pconvex_structure cs = m.structure_of_convex(ic);
    for (short_type fc = 0; fc < cs->nb_faces(); ++fc) {
      ind_pt_ct pts = m.ind_points_of_face_of_convex(ic, fc);
      // A sub-face lies on face f when all its points do; it enters ms with the point numbers of
      // m.
      bool all = true;
      for (size_type p : pts) all = all && on_face.is_in(p);
      if (all) ms.add_convex(cs->face_structure(fc), pts.begin());
    }
  }
}

void structured_mesh_for_convex(const pconvex_ref &cvr, short_type k, const basic_mesh *&pm,
                                const mesh_precomposite *&pmp, bool force_simplexification) {
  if (k == 0) LAVO_THROW_ERROR("structured mesh: the number of subdivisions must be at least 1");
  pconvex_structure cvs = cvr->structure(), bs = cvs->basic_structure();
  const dim_type N = cvs->dim();
  // A convex with N + 1 points is a simplex already, so forced and unforced requests share one
  // stored entry.
  const bool simplexified = force_simplexification || bs->nb_points() == N + 1u;
  if (auto o = dal::search_stored_object(str_mesh_key(bs, k, simplexified))) {
    const auto &s = dynamic_cast<const str_mesh_cv__ &>(*o);
    pm = s.pm.get();
    pmp = s.pmp.get();
    return;
  }
  auto *s = new str_mesh_cv__;
  dal::pstatic_stored_object ps(s);
  s->cvs = bs;
  s->n = k;
  s->simplexified = simplexified;
  s->pm.reset(new basic_mesh);
  if (simplexified) {
    pconvex_ref basic = cvr->basic_convex_ref();
    if (!basic) LAVO_THROW_ERROR("This element is not taken into account. Contact us");
    const mesh_structure *splx = basic->simplexified_convex();
    for (size_type ic : splx->convex_index()) {
      std::vector<base_node> vertices;
      // The simplices are refined into one mesh, where points on their common faces merge.
      for (size_type p : splx->ind_points_of_convex(ic)) vertices.push_back(basic->points()[p]);
      structured_mesh_by_structure(splx->structure_of_convex(ic), simplex_geotrans(N, 1), vertices, k, *s->pm);
    }
  } else
    structured_mesh_by_structure(cvs, pgeometric_trans(), std::vector<base_node>(), k, *s->pm);
  s->faces.resize(cvs->nb_faces());
  for (short_type f = 0; f < cvs->nb_faces(); ++f) structured_mesh_face_structure(cvr, f, *s->pm, s->faces[f]);
  // Must follow the last change to *pm, since the constructor sorts its points and inverts its
  // Jacobians right away.
  s->pmp.reset(new mesh_precomposite(*s->pm));
  // Stored last, so a refinement that throws leaves no half-built entry for a later search to
  // find.
  dal::add_stored_object(new str_mesh_key(bs, k, simplexified), ps, bs, dal::STANDARD_STATIC_OBJECT);
  pm = s->pm.get();
  pmp = s->pmp.get();
}

const basic_mesh *refined_simplex_mesh_for_convex(const pconvex_ref &cvr, short_type k) {
  const basic_mesh *pm;
  const mesh_precomposite *pmp;
  structured_mesh_for_convex(cvr, k, pm, pmp, true);
  return pm;
}

const std::vector<mesh_structure> &refined_simplex_mesh_for_convex_faces(const pconvex_ref &cvr, short_type k) {
  pconvex_structure bs = cvr->structure()->basic_structure();
  // The k must be the one used to build the mesh, since it is part of the key.
  auto o = dal::search_stored_object(str_mesh_key(bs, k, true));
  if (!o) LAVO_THROW_ERROR("call refined_simplex_mesh_for_convex first (or fix me)");
  return dynamic_cast<const str_mesh_cv__ &>(*o).faces;
}

} // namespace bgeot
