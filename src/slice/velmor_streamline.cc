// Streamline tracing.
#include "slice/velmor_streamline.h"

#include <algorithm>
#include <cmath>

#include "core/core_error.h"
#include "geometry/bgeot_geotrans_inv.h"
#include "core/bgeot_vector_ops.h"
#include "fem/velmor_fem_context.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

// The state of one convex while a streamline crosses it.
struct mesh_slice_streamline::tracer {
  const mesh &m;
  size_type cv = 0;
  pfem pf;
  pgeometric_trans pgt;
  base_matrix G;
  std::vector<double> coeff;
  bgeot::geotrans_inv_convex gic{1e-11};
  double tolerance;
  std::vector<double> v;

  tracer(const mesh &m_, double tol) : m(m_), tolerance(tol) {}

  void value_at(const base_node &R, size_type n, std::vector<double> &out) {
    element_eval_context ctx(pgt, pf, R, G, cv);
    out.assign(n, 0.0);
    pf->interpolate_value(ctx, coeff, out, dim_type(n));
  }

  // One midpoint step of length h from (P, R): 0 on the boundary, 1 outside, -1 inside.
  int advance(const base_node &P, const base_node &R, double h, base_node &P1, base_node &R1) {
    const double inv_tol = 1e-12;
    value_at(R, R.size(), v);
    P1 = P;
    for (size_type k = 0; k < P1.size() && k < v.size(); ++k) P1[k] += h / 2 * v[k];
    gic.invert(P1, R1, inv_tol);
    double d = pgt->convex_ref()->is_in(R1);
    if (std::abs(d) < tolerance) return 0;
    if (d > 0) return 1;
    value_at(R1, P.size(), v);
    P1 = P;
    for (size_type k = 0; k < P1.size(); ++k) P1[k] += h * v[k];
    gic.invert(P1, R1, inv_tol);
    d = pgt->convex_ref()->is_in(R1);
    if (std::abs(d) < tolerance) return 0;
    return d > 0 ? 1 : -1;
  }

  // The convex the streamline enters at P, on the boundary of cv, with R moved into it;
  // size_type(-1) at the mesh's boundary. At a vertex or along an edge several convexes
  // hold P, and the face with the smallest distance need not be the one the field
  // crosses (taking it made the line bounce between two neighbours): among the convexes
  // sharing a vertex with cv and holding P, the one a short probe along the field goes
  // deepest into is chosen; the first wins ties.
  size_type next_convex(const base_node &P, base_node &R) {
    value_at(R, P.size(), v);
    double speed = 0;
    for (double c : v) speed += c * c;
    speed = std::sqrt(speed);
    if (!(speed > 0)) return size_type(-1);
    const std::vector<base_node> pts = m.points_of_convex(cv);
    double size = 0;
    for (const base_node &q : pts) size = std::max(size, bgeot::vect_dist2(q, pts[0]));
    base_node probe = P;
    for (size_type k = 0; k < probe.size() && k < v.size(); ++k) probe[k] += 1e-6 * size * v[k] / speed;
    std::vector<size_type> candidates;
    for (size_type ip : m.ind_points_of_convex(cv))
      for (size_type n : m.convex_to_point(ip))
        if (n != cv && m.structure_of_convex(n)->dim() == m.dim() &&
            std::find(candidates.begin(), candidates.end(), n) == candidates.end())
          candidates.push_back(n);
    std::sort(candidates.begin(), candidates.end());
    size_type chosen = size_type(-1);
    double deepest = 1e-9; // a probe running along a face still counts as entering
    base_node Rn, Rq, Rbest;
    for (size_type n : candidates) {
      const bgeot::pconvex_ref cvr = m.trans_of_convex(n)->convex_ref();
      gic.init(m.points_of_convex(n), m.trans_of_convex(n));
      gic.invert(P, Rn, 1e-12);
      if (cvr->is_in(Rn) > 1e-6) continue;
      gic.invert(probe, Rq, 1e-12);
      const double d = cvr->is_in(Rq);
      if (d < deepest) {
        deepest = d;
        chosen = n;
        Rbest = Rn;
      }
    }
    if (chosen != size_type(-1)) {
      gic.init(m.points_of_convex(chosen), m.trans_of_convex(chosen));
      R = Rbest;
    } else {
      gic.init(m.points_of_convex(cv), m.trans_of_convex(cv));
    }
    return chosen;
  }
};

void mesh_slice_streamline::build(const mesh_slice_cv_dof_data_base &field, const std::vector<base_node> &seeds,
                                  bool forward, bool backward, std::string *messages) {
  clear();
  const mesh_fem &mf = field.mf();
  const mesh &m = mf.linked_mesh();
  link_mesh(m);
  dimension_ = unset;
  if (field.components() != m.dim())
    LAVO_THROW_ERROR("won't compute streamline of a field whose dimension is not equal to mesh dimension");
  for_each_convex_with_points(m, seeds, [&](size_type cv, const std::vector<base_node> &refs,
                                            const std::vector<size_type> &ids) {
    // The field has no value where its space has no element: no streamline starts there.
    if (!mf.convex_index().is_in(cv)) return;
    for (size_type k = 0; k < ids.size(); ++k) {
      if (forward) trace(field, cv, seeds[ids[k]], refs[k], +1, messages);
      if (backward) trace(field, cv, seeds[ids[k]], refs[k], -1, messages);
    }
  });
}

void mesh_slice_streamline::trace(const mesh_slice_cv_dof_data_base &field, size_type cv0, const base_node &P0,
                                  const base_node &R0, int dir, std::string *messages) {
  const mesh_fem &mf = field.mf();
  const mesh &m = mf.linked_mesh();
  tracer t(m, tolerance_);
  t.cv = cv0;
  t.gic.init(m.points_of_convex(cv0), m.trans_of_convex(cv0));
  bool new_convex = true, first = true, stop = false;
  size_type steps = 0;
  std::vector<slice_vertex> verts;
  std::vector<slice_cell> cells;
  base_node P = P0, R = R0, P1, R1;
  double h = 0;
  while (!stop) {
    if (new_convex) {
      if (!first) {
        const size_type n = t.next_convex(P, R);
        // Leaving the mesh, or entering a convex where the field has no element, ends it.
        if (n == size_type(-1) || !mf.convex_index().is_in(n)) return;
        t.cv = n;
      }
      first = false;
      t.pf = mf.element_of_convex(t.cv);
      t.pgt = m.trans_of_convex(t.cv);
      m.points_of_convex_matrix(t.cv, t.G);
      field.local_coefficients(t.cv, t.coeff);
      if (dir < 0)
        for (double &c : t.coeff) c = -c;
      const std::vector<base_node> pts = m.points_of_convex(t.cv);
      double hmin = 1e10 * 1e10;
      for (size_type i = 0; i < pts.size(); ++i)
        for (size_type j = 0; j < pts.size(); ++j)
          if (i != j) hmin = std::min(hmin, bgeot::vect_dist2_sqr(pts[i], pts[j]));
      h = std::sqrt(hmin);
      double mx = 0;
      for (double c : t.coeff) mx = std::max(mx, std::abs(c));
      h = mx > tolerance_ ? h / (10 * mx) : 0;
      verts.assign(1, slice_vertex(P, R, 0));
      cells.clear();
      new_convex = false;
    }
    const int r = t.advance(P, R, h, P1, R1);
    if (bgeot::vect_dist2_sqr(P, P1) < 1e-16) stop = true;
    if (r > 0) {
      new_convex = true;
      // Bisect the step length over [0, h] to end the piece on the convex's boundary.
      double t0 = 0, t1 = h;
      const double tol = h * 1e-7;
      int rr;
      do {
        const double tm = (t0 + t1) / 2;
        rr = t.advance(P, R, tm, P1, R1);
        if (rr == 0) break;
        if (rr < 0)
          t0 = tm;
        else
          t1 = tm;
      } while (t1 - t0 > tol);
      // The piece ends inside or on the boundary, never past it.
      if (rr > 0) t.advance(P, R, t0, P1, R1);
    }
    verts.emplace_back(P1, R1, 0);
    slice_cell c;
    c.vertex_ids = {size_type(verts.size() - 2), size_type(verts.size() - 1)};
    cells.push_back(c);
    if (++steps > 3000) {
      if (messages) *messages += "too much iterations for streamline extraction\n";
      stop = true;
    }
    if (new_convex || stop) {
      dal::bit_vector all;
      all.add_range(0, size_type(cells.size()));
      const bgeot::pconvex_ref cvr = t.pgt->convex_ref();
      add_convex_piece(t.cv, cvr, cvr->structure()->nb_faces(), all, false, verts, cells);
    }
    P = P1;
    R = R1;
  }
}

} // namespace velmor
