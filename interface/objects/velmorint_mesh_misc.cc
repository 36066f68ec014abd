/*
 * Reads convex, face and edge lists from integer arrays, and turns lists of convexes or faces into
 * triangles for drawing, with field values if wanted. User numbers carry the interface's base
 * index: it is removed on reading and added back in error messages. The drawing code makes two
 * passes over the list, one to count triangles and size the output, one to fill it, so both must
 * choose the same shapes and refinement. Fields are evaluated at the same reference points that
 * are mapped to the mesh, which keeps values and coordinates in step.
 */
#include "interface/objects/velmorint_mesh_misc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iostream>

#include "core/core_error.h"
#include "lavo/lavo_file_save.h"
#include "fem/velmor_fem_context.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

int base() { return current_interface_config().base_index; }

// Number of rows of an integer array seen as a list of columns (a vector is one row).
unsigned list_rows(const iarray &a) { return a.ndim() < 2 ? 1 : a.getm(); }
// A 2 x 5 array has size 10 and gives 5 columns; a plain vector gives one column per entry. The
// inner test keeps the division defined for an array with zero rows.
unsigned list_cols(const iarray &a) { return a.ndim() < 2 ? a.size() : a.size() / (a.getm() ? a.getm() : 1); }

// Takes f with the base already removed and signed, so that a face number below the base is caught
// as negative. cv must be a valid convex of m, since its structure is read at once.
void check_face(const velmor::mesh &m, bgeot::size_type cv, long f) {
  if (f < 0 || f >= long(m.structure_of_convex(cv)->nb_faces()))
    VELMORINT_THROW_PLAIN_ERROR("face " << f + base() << " of convex " << cv + base() << "("
                                  << bgeot::geotrans_name(m.trans_of_convex(cv)) << ") does not exist");
}

} // namespace

void build_edge_list(const velmor::mesh &m, edge_list &el, mexargs_in &in) {
  bool have_list = false, merge = false;
  iarray a;
  if (in.remaining() && !in.front().is_string()) {
    a = in.pop().to_iarray();
    have_list = true;
  }
  if (in.remaining() && in.front().is_string()) {
    std::string w = in.pop().to_string();
    if (cmd_strmatch(w, "merge convex") || cmd_strmatch(w, "merge"))
      merge = true;
    else
      bad_cmd(w);
  }
  // Holds the edges of the convexes enumerated so far. It is shared by the whole mesh when no list
  // is given, but restarted for each convex of a list.
  bgeot::sorted_edge_list tmp;
  auto append_all = [&]() {
    for (bgeot::size_type i = 0; i < tmp.size(); ++i)
      if (tmp.index().is_in(i)) el.add(tmp[i]);
  };
  if (!have_list) {
    for (bgeot::size_type cv : m.convex_index())
      bgeot::mesh_edge_list_convex(m.structure_of_convex(cv), m.ind_points_of_convex(cv), cv, tmp, merge);
    append_all();
    return;
  }
  if (a.ndim() >= 2 && a.getm() != 1 && a.getm() != 2) VELMORINT_THROW_PLAIN_ERROR("wrong number of rows for CVLIST");
  const unsigned rows = list_rows(a), cols = list_cols(a);
  // The header has no increment because the body moves j: by one for a single row, or past a whole
  // run of equal convexes for two rows. Columns (3,1), (3,2), (5,1) need two enumerations, not
  // three.
  for (unsigned j = 0; j < cols;) {
    const long cvl = long(a(0, j)) - base();
    const bgeot::size_type cv = bgeot::size_type(cvl);
    // The sign is tested on the signed value, because the unsigned copy of a negative number would
    // be a huge index.
    if (cvl < 0 || !m.convex_index().is_in(cv))
      VELMORINT_THROW_PLAIN_ERROR("can't build edges of convex " << cvl + base() << ": there is no such convex in mesh");
    tmp = bgeot::sorted_edge_list();
    bgeot::mesh_edge_list_convex(m.structure_of_convex(cv), m.ind_points_of_convex(cv), cv, tmp, merge);
    if (rows == 1) {
      append_all();
      ++j;
      continue;
    }
    // Consecutive columns naming the same convex share its edge enumeration.
    for (; j < cols && long(a(0, j)) - base() == cvl; ++j) {
      // A face is required here: with base 1, face 0 becomes -1 and is refused, whereas
      // build_convex_face_list reads it as the whole convex.
      const long f = long(a(1, j)) - base();
      check_face(m, cv, f);
      const bgeot::ind_pt_ct fp = m.ind_points_of_face_of_convex(cv, bgeot::short_type(f));
      auto on_face = [&](bgeot::size_type p) { return std::find(fp.begin(), fp.end(), p) != fp.end(); };
      // An edge belongs to the face when both its end points do. An edge shared by two listed
      // faces is offered twice, and el.add keeps the first.
      for (bgeot::size_type i = 0; i < tmp.size(); ++i)
        if (tmp.index().is_in(i) && on_face(tmp[i].i) && on_face(tmp[i].j)) el.add(tmp[i]);
    }
  }
}

void check_finite_coordinates(const darray &a) {
  for (bgeot::size_type j = 0; j < a.size(); ++j)
    if (!std::isfinite(a[j])) throw velmorint_bad_arg("non-finite coordinate (entry " + std::to_string(j + 1) + ")");
}

void build_convex_face_list(const iarray *a, const velmor::mesh &m, convex_face_list &l) {
  l.clear();
  if (!a) {
    for (bgeot::size_type cv : m.convex_index()) l.push_back({cv, 255});
    return;
  }
  if (a->ndim() >= 2 && a->getm() != 1 && a->getm() != 2) VELMORINT_THROW_PLAIN_ERROR("too much rows (2 max)");
  const unsigned rows = list_rows(*a), cols = list_cols(*a);
  for (unsigned j = 0; j < cols; ++j) {
    const long cvl = long((*a)(0, j)) - base();
    const bgeot::size_type cv = bgeot::size_type(cvl);
    if (cvl < 0 || !m.convex_index().is_in(cv))
      VELMORINT_THROW_PLAIN_ERROR("the convex " << cvl + base() << " is not part of the mesh");
    std::uint32_t f = 255;
    if (rows == 2) {
      // The mask maps -1 to 255, the mark of a whole convex: with base 1, a 0 in the second row
      // gives -1 & 255 = 255, and the face check is then skipped.
      f = std::uint32_t(long((*a)(1, j)) - base()) & 255u;
      if (f != 255) check_face(m, cv, long(f));
    }
    l.push_back({cv, f});
  }
}

velmor::mesh_region mesh_region_from_array(const iarray &a) {
  if (a.ndim() >= 2 && a.getm() != 1 && a.getm() != 2)
    VELMORINT_THROW_PLAIN_ERROR("too much rows for mesh_region description (2 max)");
  const unsigned rows = list_rows(a), cols = list_cols(a);
  velmor::mesh_region r;
  for (unsigned j = 0; j < cols; ++j) {
    const bgeot::size_type cv = bgeot::size_type(long(a(0, j)) - base());
    // A missing face row and a face number of base - 1 both end up as size_type(-1), so either
    // form of array can name a whole convex.
    const bgeot::size_type f = rows == 2 ? bgeot::size_type(long(a(1, j)) - base()) : bgeot::size_type(-1);
    r.add(cv, f);
  }
  return r;
}

velmor::mesh_region mesh_region_from_array_for_mesh(const velmor::mesh &m, const iarray *a) {
  if (!a) return velmor::mesh_region(m.convex_index());
  velmor::mesh_region r = mesh_region_from_array(*a);
  // The region is built first and checked afterwards through its visitor. The convex test must
  // precede check_face, which reads the structure of that convex.
  for (velmor::mesh_region_visitor v(r); !v.finished(); ++v) {
    if (!m.convex_index().is_in(v.cv()))
      VELMORINT_THROW_PLAIN_ERROR("the convex " << long(v.cv()) + base() << " is not part of the mesh");
    if (v.is_face()) check_face(m, v.cv(), long(v.f()));
  }
  return r;
}

namespace {

// The lattice of n subdivisions of the triangle A0 A1 A2, row by row.
void refine_reference_triangle(const bgeot::base_node &A0, const bgeot::base_node &A1, const bgeot::base_node &A2,
                               unsigned n, std::vector<bgeot::base_node> &P) {
  // Row r runs from the point r/n along A0A2 to the point r/n along A0A1, so n must be at least 1.
  // Row r starts at index r(r+1)/2, and the total is (n+1)(n+2)/2 points: 6 for n = 2. The
  // triangle numbering in eval_on_triangulated_surface relies on this order.
  P.clear();
  for (unsigned r = 0; r <= n; ++r) {
    bgeot::base_node Q(A0), Q2(A0);
    bgeot::base_node d2(A2), d1(A1);
    d2 -= A0;
    d1 -= A0;
    d2 *= double(r) / n;
    d1 *= double(r) / n;
    Q += d2;
    Q2 += d1;
    for (unsigned j = 0; j <= r; ++j) {
      bgeot::base_node x(Q);
      // Row 0 is the single point A0; the test avoids dividing 0 by 0.
      if (r) {
        bgeot::base_node d(Q2);
        d -= Q;
        d *= double(j) / r;
        x += d;
      }
      P.push_back(x);
    }
  }
}

} // namespace

void pop_convex_face_list(mexargs_in &in, const velmor::mesh &m, convex_face_list &l) {
  if (in.remaining() && !in.front().is_string()) {
    iarray a = in.pop().to_iarray();
    build_convex_face_list(&a, m, l);
  } else {
    build_convex_face_list(nullptr, m, l);
  }
}

void interpolate_field_on_convex(const velmor::mesh_fem &mf, bgeot::size_type cv,
                                 const std::vector<bgeot::base_node> &P, const darray &U, bgeot::base_matrix &V) {
  if (!mf.convex_index().is_in(cv))
    VELMORINT_THROW_PLAIN_ERROR("convex " << cv + base() << " has no finite element in the mesh_fem");
  const velmor::pfem pf = mf.element_of_convex(cv);
  if (pf->target_dim() != 1)
    VELMORINT_THROW_PLAIN_ERROR("interpolation on vector fem is still to be done! (or at least to be tested...)");
  const unsigned R = U.ndim() ? U.getm() : 1;
  if (U.size() != std::size_t(R) * mf.nb_dof()) VELMORINT_THROW_PLAIN_ERROR("wrong nb of columns for U");
  // Coefficients are read straight from the dofs of the convex: a reduced space or an
  // element whose basis needs transforming would give wrong values.
  if (mf.is_reduced()) VELMORINT_THROW_PLAIN_ERROR("cannot evaluate a field on a reduced mesh_fem");
  if (!pf->is_equivalent()) VELMORINT_THROW_PLAIN_ERROR("cannot evaluate a field on a non-equivalent element");
  const unsigned q = mf.get_qdim();
  // V gets its size before the early return, so an empty P still gives R q rows and no column. The
  // return itself is needed because the context below starts from P[0].
  V.resize(R * q, P.size());
  if (P.empty()) return;
  const velmor::mesh &m = mf.linked_mesh();
  bgeot::base_matrix G;
  m.points_of_convex_matrix(cv, G);
  velmor::element_eval_context ctx(m.trans_of_convex(cv), pf, P[0], G, cv);
  const velmor::dof_span dofs = mf.dofs_of_convex(cv);
  std::vector<double> coeff(dofs.size()), val(q);
  for (unsigned s = 0; s < R; ++s) {
    // U is stored column by column, one column per dof: with R = 2, row 1 of dof 5 is U[1 + 2 * 5]
    // = U[11].
    for (bgeot::size_type k = 0; k < dofs.size(); ++k) coeff[k] = U[s + std::size_t(R) * dofs[k]];
    for (std::size_t j = 0; j < P.size(); ++j) {
      ctx.set_xref(P[j]);
      pf->interpolate_value(ctx, coeff, val, velmor::dim_type(q));
      for (unsigned i = 0; i < q; ++i) V(s * q + i, j) = val[i];
    }
  }
}

void eval_on_triangulated_surface(const velmor::mesh &m, unsigned N, const convex_face_list &l, mexargs_out &out) {
  eval_on_triangulated_surface(nullptr, darray(), m, N, l, out);
}

void eval_on_triangulated_surface(const velmor::mesh_fem *mf, const darray &U, const velmor::mesh &m, unsigned N,
                                  const convex_face_list &l, mexargs_out &out) {
  const unsigned d = unsigned(m.dim());
  if (d != 2 && d != 3) VELMORINT_THROW_PLAIN_ERROR("This function do not handle " << d << "D meshes (only 2D or 3D)");
  const unsigned q = mf ? unsigned(mf->get_qdim()) : 0, R = mf && U.ndim() ? U.getm() : 1;
  struct plan {
    bgeot::pgeometric_trans pgt;
    bgeot::pconvex_structure s;
    unsigned n;
  };
  auto plan_of = [&](const convex_face_entry &e) {
    plan p;
    p.pgt = m.trans_of_convex(e.cv);
    p.s = p.pgt->structure();
    if (e.f != 255) p.s = p.s->face_structure(bgeot::short_type(e.f));
    // A linear map sends a flat triangle to a flat triangle, so one piece is enough for the shape
    // alone. With a field, refinement is kept because the values may vary inside the triangle.
    p.n = p.pgt->is_linear() && !mf ? 1 : N;
    return p;
  };
  std::size_t nb_tri = 0;
  for (const convex_face_entry &e : l) {
    plan p = plan_of(e);
    const unsigned nb = p.s->basic_structure()->nb_points();
    // Segments, such as the faces of 2-D convexes, are skipped without an error; the second pass
    // skips them by the same test.
    if (nb == 2) continue;
    // The dimension has to be tested as well as the point count: a tetrahedron also has 4 vertices
    // and would otherwise be counted as a quadrangle.
    if (p.s->dim() > 2)
      VELMORINT_THROW_PLAIN_ERROR("cannot draw a 3D convex (convex nb "
                            << e.cv << "), please specify faces (see vm_mesh_get(m,'outer faces') for example)");
    // Each triangle is cut into n * n pieces, so a quadrangle refined 3 times takes 2 * 9 = 18
    // columns.
    nb_tri += std::size_t(nb == 3 ? 1 : nb == 4 ? 2 : 0) * p.n * p.n;
  }
  darray O = out.pop().create_darray(3 * (R * q + d), unsigned(nb_tri));
  std::size_t t = 0;
  std::vector<bgeot::base_node> P;
  bgeot::base_matrix G, V;
  for (const convex_face_entry &e : l) {
    plan p = plan_of(e);
    if (p.s->basic_structure()->nb_points() == 2) continue;
    const bgeot::pconvex_structure cs = p.pgt->structure();
    // L maps a point's position in the drawn structure to its number in the whole convex. Corners
    // found on a face can then index the reference nodes of the convex.
    std::vector<bgeot::short_type> L;
    if (e.f == 255)
      for (bgeot::short_type k = 0; k < cs->nb_points(); ++k) L.push_back(k);
    else
      L = cs->ind_points_of_face(bgeot::short_type(e.f));
    // Corners: the points of S lying on exactly two of its faces.
    std::vector<bgeot::short_type> corners;
    for (std::size_t k = 0; k < L.size(); ++k) {
      unsigned count = 0;
      for (bgeot::short_type f = 0; f < p.s->nb_faces(); ++f)
        for (bgeot::short_type q : p.s->ind_points_of_face(f))
          if (q == k) ++count;
      // On a quadratic triangle, a vertex lies on two sides and a mid-side point on one, so just
      // the three vertices remain.
      if (count == 2) corners.push_back(L[k]);
    }
    std::vector<std::array<bgeot::short_type, 3>> tris;
    if (corners.size() == 3)
      tris.push_back({corners[0], corners[1], corners[2]});
    else if (corners.size() == 4) {
      // Both triangles contain corners 1 and 2, which must therefore be the ends of a diagonal,
      // with corners 0 and 3 on either side of it.
      tris.push_back({corners[0], corners[1], corners[2]});
      tris.push_back({corners[1], corners[3], corners[2]});
    } else {
      std::cerr << "convex not handled by eval_on_triangulated_surface: " << bgeot::geotrans_name(p.pgt) << "\n";
      continue;
    }
    m.points_of_convex_matrix(e.cv, G);
    const auto &ref = p.pgt->geometric_nodes();
    for (const auto &tr : tris) {
      // Points are refined in the reference coordinates of the whole convex, even for a face, so
      // the convex's own transformation and element apply to them directly.
      refine_reference_triangle(ref[tr[0]], ref[tr[1]], ref[tr[2]], p.n, P);
      if (mf) interpolate_field_on_convex(*mf, e.cv, P, U, V);
      std::vector<bgeot::base_node> X;
      for (const auto &x : P) X.push_back(p.pgt->transform(x, G));
      for (unsigned r = 0; r < p.n; ++r)
        for (unsigned k = 0; k <= 2 * r; ++k) {
          // Row r holds 2r + 1 triangles, with even and odd k pointing opposite ways. For r = 1
          // they are (1,3,4), (4,1,2) and (2,4,5), where mm is a point of row r and mm + r + 1 the
          // one at the same position in the next row.
          const unsigned mm = r * (r + 1) / 2 + k / 2;
          const unsigned v[3][3] = {{mm, mm + r + 1, mm + r + 2}, {mm + r + 2, mm, mm + 1}, {0, 0, 0}};
          const unsigned *tv = v[k % 2];
          if (t >= nb_tri) LAVO_THROW_ERROR("tri_cnt=" << t << ", nb_tri=" << nb_tri);
          for (unsigned vv = 0; vv < 3; ++vv) {
            if (tv[vv] >= X.size()) VELMORINT_INTERNAL_ERROR;
            for (unsigned c = 0; c < d; ++c) O(vv * d + c, unsigned(t)) = X[tv[vv]][c];
            // Values follow the 3d coordinates, grouped by field, then vertex, then component.
            // With d = 2, q = 1 and R = 2, field 1 at vertex 2 lands in row 6 + 3 + 2 = 11, the
            // last of 12.
            for (unsigned s = 0; s < R && mf; ++s)
              for (unsigned i = 0; i < q; ++i) O(3 * d + 3 * q * s + q * vv + i, unsigned(t)) = V(s * q + i, tv[vv]);
          }
          ++t;
        }
    }
  }
  // Catches a disagreement between the two passes, for example a shape that was counted but then
  // left out for its number of corners, which would leave output columns unfilled.
  if (t != nb_tri) LAVO_THROW_ERROR("tri_cnt=" << t << ", nb_tri=" << nb_tri);
}

void save_mesh_plus_file(const std::string &name, const std::function<void(std::ostream &)> &write,
                         const std::function<void()> &fail) {
  // The two header lines are written before the callback runs, so write must supply only what
  // comes after them.
  const bool saved = lavo::save_whole_file(name, [&](std::ostream &o) {
    o << "% VELMOR MESH+FEM FILE \n";
    o << "% VELMOR VERSION 4.0\n";
    write(o);
  });
  // A full disk must not pass for a saved file.
  if (!saved) fail();
}

} // namespace velmorint
