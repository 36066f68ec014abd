// Element quality, flat-element removal and quality optimisation of the mesh generator.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

#include "lavo/lavo_bfgs.h"
#include "lavo/lavo_eig.h"
#include "core/core_error.h"
#include "lavo/lavo_lu.h"
#include "core/bgeot_vector_ops.h"
#include "mesh/velmor_mesh.h"
#include "mesher/velmor_mesher_record.h"

namespace velmor {

namespace {

// tr(A) of a square matrix.
double trace_of(const base_matrix &A) {
  double t = 0;
  for (size_type i = 0; i < A.nrows(); ++i) t += A(i, i);
  return t;
}

// M = G^T G and its inverse ("non invertible matrix" when singular).
void gram_and_inverse(const base_matrix &G, base_matrix &M, base_matrix &Minv) {
  // M is n x n, with n the number of columns of G. Minv starts as a copy of M because the
  // inversion works in place, and callers still need M itself for its trace.
  const size_type n = G.ncols();
  M.resize(n, n);
  bgeot::small_mult_At_B(G, G, M);
  Minv = M;
  bgeot::small_inverse(Minv);
}

// Leaves M and its inverse in w; quality_cost reads them back from there after the call. For G =
// diag(2, 1), M = diag(4, 1), the traces are 5 and 1.25 and the cost is 6.25, against the minimum
// 4 for N = 2.
double cost_with(const base_matrix &G, mesher_shape_scratch &w) {
  gram_and_inverse(G, w.M, w.Minv);
  return trace_of(w.M) * trace_of(w.Minv);
}

// dG from G, M^-1 and the traces of M and M^-1.
void gradient_from(const base_matrix &G, const base_matrix &Minv, double trM, double trMinv, base_matrix &dG,
                   mesher_shape_scratch &w) {
  const size_type n = G.ncols();
  w.M2.resize(n, n);
  w.GM2.resize(G.nrows(), n);
  bgeot::small_mult(Minv, Minv, w.M2);
  bgeot::small_mult(G, w.M2, w.GM2);
  const double a = 2 * trMinv, b = 2 * trM;
  dG.resize(G.nrows(), n);
  const std::vector<double> &g = G.as_vector(), &gm2 = w.GM2.as_vector();
  std::vector<double> &d = dG.as_vector();
  for (size_type k = 0; k < g.size(); ++k) d[k] = a * g[k] - b * gm2[k];
}

// Stand-alone path for a G whose inverse is not at hand; quality_gradient skips the inversion by
// calling gradient_from directly when the cost has already stored its results.
void cost_gradient_with(const base_matrix &G, base_matrix &dG, mesher_shape_scratch &w) {
  gram_and_inverse(G, w.M, w.Minv);
  gradient_from(G, w.Minv, trace_of(w.M), trace_of(w.Minv), dG, w);
}

} // namespace

// Works on its own temporary matrices, so it needs no mesher; the loops over elements pass a kept
// scratch to cost_with instead.
double condition_cost(const base_matrix &G) {
  mesher_shape_scratch w;
  return cost_with(G, w);
}

void condition_cost_gradient(const base_matrix &G, base_matrix &dG) {
  mesher_shape_scratch w;
  cost_gradient_with(G, dG, w);
}

namespace {

// s_min / s_max from the eigenvalues of G^T G: a quarter of the work of the symmetric
// 2N x 2N form, but it squares the condition number, so it only answers for elements far
// from flat (then it agrees with the exact form to rounding); 0 means "ask the exact form".
double quality_of_well_shaped(const base_matrix &G, base_matrix &M) {
  const size_type n = G.ncols();
  if (G.nrows() != n || n == 0) return 0;
  M.resize(n, n);
  bgeot::small_mult_At_B(G, G, M);
  double lmin, lmax;
  if (n == 2) {
    const double t = 0.5 * (M(0, 0) + M(1, 1)), d = M(0, 0) * M(1, 1) - M(0, 1) * M(0, 1);
    // In exact arithmetic t * t - d is a sum of squares, so a negative value can come only from
    // rounding; the max keeps it out of the square root. Example: M = diag(4, 1) gives t = 2.5, d
    // = 4, r = 1.5, hence lmax = 4, lmin = 1 and a quality of 0.5.
    const double r = std::sqrt(std::max(t * t - d, 0.0));
    lmax = t + r;
    lmin = d / lmax; // the product of the eigenvalues is the determinant: no cancellation
  } else if (n == 3) {
    // Closed form of the eigenvalues of a symmetric 3 x 3 matrix (trigonometric).
    const double p1 = M(0, 1) * M(0, 1) + M(0, 2) * M(0, 2) + M(1, 2) * M(1, 2);
    // q is the mean eigenvalue, and p below measures the spread around it. With M = diag(1, 2, 3),
    // q = 2, p = 0.577, r = 0 and phi = pi/6, which gives lmax = 3 and lmin = 1.
    const double q = (M(0, 0) + M(1, 1) + M(2, 2)) / 3;
    const double a = M(0, 0) - q, b = M(1, 1) - q, c = M(2, 2) - q;
    const double p = std::sqrt((a * a + b * b + c * c + 2 * p1) / 6);
    // No spread means M is q times the identity; the division by p cubed below would be 0 / 0.
    if (p == 0) {
      lmin = lmax = q;
    } else {
      const double det = a * (b * c - M(1, 2) * M(1, 2)) - M(0, 1) * (M(0, 1) * c - M(1, 2) * M(0, 2)) +
                         M(0, 2) * (M(0, 1) * M(1, 2) - b * M(0, 2));
      // Rounding can push this ratio slightly outside [-1, 1], where acos returns NaN.
      const double r = std::max(-1.0, std::min(1.0, det / (2 * p * p * p)));
      const double phi = std::acos(r) / 3;
      lmax = q + 2 * p * std::cos(phi);
      lmin = q + 2 * p * std::cos(phi + 2 * M_PI / 3);
    }
  } else {
    // Reached for n = 1 as well as for n above 3.
    std::vector<double> lambda(n);
    lavo::qr_eigenvalues(M, lambda, 3 * std::numeric_limits<double>::epsilon());
    lmin = *std::min_element(lambda.begin(), lambda.end());
    lmax = *std::max_element(lambda.begin(), lambda.end());
  }
  // Written as negated comparisons so that a NaN, such as lmin = 0 / 0 from a zero 2 x 2 matrix,
  // also returns 0. The limit 1e-6 on eigenvalues is 1e-3 on singular values, so qualities at or
  // below about 1e-3 are left to the exact form.
  if (!(lmax > 0) || !(lmin > 1e-6 * lmax)) return 0;
  return std::sqrt(lmin / lmax);
}

// The exact form, for the elements that quality_of_well_shaped leaves.
double quality_of_any_shape(const base_matrix &G);

double quality_with(const base_matrix &G, mesher_shape_scratch &w) {
  const double fast = quality_of_well_shaped(G, w.M);
  return fast > 0 ? fast : quality_of_any_shape(G);
}

} // namespace

double jacobian_quality(const base_matrix &G) {
  mesher_shape_scratch w;
  return quality_with(G, w);
}

namespace {

double quality_of_any_shape(const base_matrix &G) {
  const size_type n = G.nrows();
  const double eps = std::numeric_limits<double>::epsilon();
  double big = 0;
  for (double v : G.as_vector()) big = std::max(big, std::abs(v));
  // The singular values of a symmetric matrix are the absolute values of its eigenvalues, so an n
  // x n problem is enough and the doubled matrix is avoided. Asymmetry is judged relative to the
  // largest entry, which makes the test independent of the element's size.
  bool symmetric = G.ncols() == n;
  for (size_type i = 0; symmetric && i < n; ++i)
    for (size_type j = 0; j < i; ++j)
      if (std::abs(G(i, j) - G(j, i)) > eps * big) {
        symmetric = false;
        break;
      }
  std::vector<double> lambda;
  if (symmetric) {
    lambda.resize(n);
    lavo::qr_eigenvalues(G, lambda, 3 * eps);
  } else {
    // The eigenvalues of [0 G; G^T 0] are plus and minus the singular values of G.
    base_matrix B(2 * n, 2 * n);
    for (size_type i = 0; i < n; ++i)
      for (size_type j = 0; j < n; ++j) {
        B(i, n + j) = G(i, j);
        B(n + j, i) = G(i, j);
      }
    lambda.resize(2 * n);
    lavo::qr_eigenvalues(B, lambda, 3 * eps);
  }
  double smin = std::numeric_limits<double>::infinity(), smax = 0;
  for (double l : lambda) {
    // Absolute values are needed in both cases: a symmetric G may have negative eigenvalues, and
    // the doubled matrix yields each singular value with both signs.
    smin = std::min(smin, std::abs(l));
    smax = std::max(smax, std::abs(l));
  }
  // An exactly singular G gets the largest double as condition number, which avoids dividing by
  // zero. The result is then about 5.6e-309, not 0, so callers should compare with a threshold
  // rather than test for zero.
  const double kappa = smin == 0 ? std::numeric_limits<double>::max() : smax / smin;
  return std::abs(1.0 / kappa);
}

} // namespace

const base_matrix &mesher::element_jacobian(const std::vector<base_node> &pts, const simplex_table_type &t,
                                            size_type e) const {
  // The returned reference points into scratch_, so the next call overwrites it. quality_with may
  // be given the same scratch because it writes M and leaves G alone.
  base_matrix &S = scratch_.S, &G = scratch_.G;
  S.resize(N, N);
  G.resize(N, N);
  const base_node &x0 = pts[t(0, e)];
  for (size_type j = 0; j < N; ++j) {
    const base_node &xj = pts[t(j + 1, e)];
    for (size_type i = 0; i < N; ++i) S(i, j) = xj[i] - x0[i];
  }
  bgeot::small_mult(S, W, G);
  return G;
}

double mesher::element_quality(const std::vector<base_node> &pts, const simplex_table_type &t, size_type e) const {
  return quality_with(element_jacobian(pts, t, e), scratch_);
}

bool mesher::quality_below(size_type e, double threshold) const {
  const base_matrix &G = element_jacobian(points, simplex_table, e);
  if (N == 2 || N == 3) {
    // The quality s_min / s_max is at least |det G| / s_max^N >= |det G| / |G|_F^N. Where
    // this bound clears the threshold a thousandfold, neither its rounding nor that of the
    // quality can bring the quality under the threshold.
    const double det = N == 2 ? G(0, 0) * G(1, 1) - G(0, 1) * G(1, 0)
                              : G(0, 0) * (G(1, 1) * G(2, 2) - G(1, 2) * G(2, 1)) -
                                    G(0, 1) * (G(1, 0) * G(2, 2) - G(1, 2) * G(2, 0)) +
                                    G(0, 2) * (G(1, 0) * G(2, 1) - G(1, 1) * G(2, 0));
    double f2 = 0;
    for (double v : G.as_vector()) f2 += v * v;
    const double f = std::sqrt(f2);
    // For N = 2 the bound |det G| / |G|_F^2 is at most 1/2, and for N = 3 the cubic one is at most
    // about 0.192. This shortcut can therefore succeed only for thresholds under 5e-4 and about
    // 1.9e-4; larger ones go on to the full quality.
    if (std::abs(det) > 1e3 * threshold * (N == 2 ? f2 : f2 * f)) return false;
  }
  return quality_with(G, scratch_) < threshold;
}

// X holds N coordinates per point, point p starting at p * N. S and G must already be N x N, since
// they are not resized here.
void mesher::jacobian_of(const std::vector<double> &X, size_type e, base_matrix &S, base_matrix &G) const {
  const double *x0 = &X[std::size_t(simplex_table(0, e)) * N];
  for (size_type j = 0; j < N; ++j) {
    const double *xj = &X[std::size_t(simplex_table(j + 1, e)) * N];
    for (size_type i = 0; i < N; ++i) S(i, j) = xj[i] - x0[i];
  }
  bgeot::small_mult(S, W, G);
}

// Removing an element turns faces of its neighbours into boundary faces, which can make those
// neighbours flat in turn. The mesh is therefore rebuilt and tested again until a pass marks
// nothing.
void mesher::delete_flat_elements() {
  for (;;) {
    mesh m;
    fill_mesh(m, 1);
    dal::bit_vector to_delete;
    std::vector<base_small_vector> normals;
    for (size_type e = 0; e < nb_elements(); ++e) {
      // -2 means "not judged": it lies below any value of 1 - cos, which ranges from 0 to 2. An
      // element with no boundary face, or with a single one and an acceptable quality, keeps it
      // and stays.
      double flatness = -2;
      normals.clear();
      for (short_type f = 0; f <= N; ++f) {
        // Convex numbers of m are used here as columns of simplex_table, so fill_mesh has to
        // number the elements in table order.
        if (m.neighbour_of_convex(e, f) != bgeot::mesh_structure::none) continue;
        // A degenerate element is given 1e-8, below flatness_threshold, without computing normals.
        // The quality is the same for every face, so such an element collects no normals and is
        // marked.
        if (element_quality(e) < 1e-8) {
          flatness = 1e-8;
        } else {
          base_small_vector n = m.normal_of_face_of_convex(e, f);
          normals.push_back(n / bgeot::vect_norm2(n));
        }
      }
      if (verbosity >= 2 && flatness != -2) std::cout << "flatness of element " << e << " : " << flatness;
      if (normals.size() >= 2) {
        if (verbosity >= 2) std::cout << "flatness of element " << e << " : ";
        for (size_type i = 1; i < normals.size(); ++i)
          for (size_type j = 0; j < i; ++j) {
            // Parallel outward normals give 0, opposite ones 2. Two sides of an equilateral
            // triangle have normals 120 degrees apart, so v = 1.5 and it stays. The largest value
            // over the pairs counts: with the threshold 0.11, all the boundary normals must lie
            // within about 27 degrees of each other for deletion.
            const double v = 1 - bgeot::dot_product(normals[i], normals[j]);
            flatness = std::max(flatness, v);
            if (verbosity >= 2) std::cout << v << " ";
          }
      }
      if (flatness_threshold > flatness && flatness != -2) {
        to_delete.add(e);
        if (verbosity >= 2) std::cout << " -> deleting";
      }
      if (verbosity >= 2 && (normals.size() >= 2 || flatness != -2)) std::cout << "\n";
    }
    if (to_delete.card() == 0) return;
    // Going down from the highest marked index protects the lower ones still to be visited,
    // whether a removal shifts later elements down or moves the last one into the gap. The
    // decrement inside the test lets the unsigned index reach 0 without wrapping.
    for (size_type e = to_delete.last_true() + 1; e-- > 0;)
      if (to_delete.is_in(e)) remove_element(e);
  }
}

// Sums tr(M) tr(M^-1) / N^2 over the elements. Each valid term is at least 1, so a mesh of ne
// ideal elements costs ne, and dividing by ne gives a mean whose best value is 1.
double mesher::quality_cost(const std::vector<double> &X) const {
  // Both extremes restart at each call and ignore penalised elements; if every element is
  // penalised they keep these starting values.
  worst_element = 1;
  best_element = 1e40;
  double sum = 0;
  base_matrix S(N, N), G(N, N);
  const double N2 = double(N) * N;
  const std::size_t nn = std::size_t(N) * N, ne = nb_elements();
  // What the gradient at the same X needs is kept: the minimiser asks for it at the
  // points where it has just asked for the cost.
  quality_memo &c = memo_;
  // The table is stored along with X because the same coordinates give other jacobians once
  // vertices are swapped or elements removed.
  c.X = X;
  c.table = simplex_table.as_vector();
  c.G.resize(ne * nn);
  c.Minv.resize(ne * nn);
  c.traces.resize(2 * ne);
  c.skipped.assign(ne, 0);
  for (size_type e = 0; e < ne; ++e) {
    jacobian_of(X, e, S, G);
    // The negated test catches NaN as well as flat and inverted elements. The huge penalty makes a
    // trial step that turns an element over far costlier than a valid mesh.
    if (!(bgeot::small_determinant(G) >= 1e-16)) {
      sum += 1e30;
      // The element's slots in G, Minv and traces are not written and may hold values of an
      // earlier call, so this flag must be read before them.
      c.skipped[e] = 1;
      continue;
    }
    const double k = cost_with(G, scratch_);
    // cost_with has just left M and its inverse in scratch_, where the next element overwrites
    // them.
    std::copy(G.as_vector().begin(), G.as_vector().end(), c.G.begin() + std::ptrdiff_t(e * nn));
    std::copy(scratch_.Minv.as_vector().begin(), scratch_.Minv.as_vector().end(),
              c.Minv.begin() + std::ptrdiff_t(e * nn));
    c.traces[2 * e] = trace_of(scratch_.M);
    c.traces[2 * e + 1] = trace_of(scratch_.Minv);
    sum += k;
    worst_element = std::max(worst_element, k / N2);
    best_element = std::min(best_element, k / N2);
  }
  return sum / N2;
}

void mesher::quality_gradient(const std::vector<double> &X, std::vector<double> &grad) const {
  grad.assign(X.size(), 0.0);
  base_matrix S(N, N), G(N, N), &dG = scratch_.dG, dS(N, N), Minv(N, N);
  const std::size_t nn = std::size_t(N) * N;
  // The cost's values hold for this X and this table only, to the last bit.
  const quality_memo &c = memo_;
  // Bitwise comparison is stricter than ==: 0.0 and -0.0 count as different, which merely leads to
  // a recomputation.
  const bool known = c.X.size() == X.size() && c.table.size() == simplex_table.as_vector().size() &&
                     std::equal(X.begin(), X.end(), c.X.begin(),
                                [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }) &&
                     c.table == simplex_table.as_vector();
  for (size_type e = 0; e < nb_elements(); ++e) {
    if (known) {
      if (c.skipped[e]) continue;
      std::copy(c.G.begin() + std::ptrdiff_t(e * nn), c.G.begin() + std::ptrdiff_t((e + 1) * nn), G.as_vector().begin());
      std::copy(c.Minv.begin() + std::ptrdiff_t(e * nn), c.Minv.begin() + std::ptrdiff_t((e + 1) * nn),
                Minv.as_vector().begin());
      gradient_from(G, Minv, c.traces[2 * e], c.traces[2 * e + 1], dG, scratch_);
    } else {
      jacobian_of(X, e, S, G);
      // The cost skips these elements (a fixed penalty): so does its gradient, and an
      // exactly flat element no longer has to be inverted.
      if (!(bgeot::small_determinant(G) >= 1e-16)) continue;
      cost_gradient_with(G, dG, scratch_);
    }
    // As G = S W, the chain rule gives the derivative with respect to S as dG W^T.
    bgeot::small_mult_A_Bt(dG, W, dS);
    double *g0 = &grad[std::size_t(simplex_table(0, e)) * N];
    for (size_type j = 0; j < N; ++j) {
      double *gj = &grad[std::size_t(simplex_table(j + 1, e)) * N];
      for (size_type i = 0; i < N; ++i) {
        // Column j of S is x_(j+1) - x_0, so its derivative is added to vertex j + 1 and
        // subtracted from vertex 0. An element's contributions sum to zero, as its cost does not
        // change under translation.
        gj[i] += dS(i, j);
        g0[i] -= dS(i, j);
      }
    }
  }
  // Zeroing comes after the accumulation, since any element may add to these points. User-fixed
  // points and points on constraints thus give the minimiser no slope to follow, and the free
  // interior points carry the optimisation.
  for (size_type p = 0; p < nb_points(); ++p)
    if (statuses[p]->fixed || statuses[p]->constraints.card() != 0)
      for (size_type i = 0; i < N; ++i) grad[std::size_t(p) * N + i] = 0;
  // The factor matches the division by N^2 in quality_cost; the two must change together.
  const double s = 1.0 / (double(N) * N);
  for (double &g : grad) g *= s;
}

void mesher::optimize_quality() {
  if (verbosity >= 1) std::cout << "Quality post-optimization\n";
  std::vector<double> X(std::size_t(nb_points()) * N);
  for (size_type p = 0; p < nb_points(); ++p)
    for (size_type i = 0; i < N; ++i) X[std::size_t(p) * N + i] = points[p][i];
  base_matrix S(N, N), G(N, N);
  for (size_type e = 0; e < nb_elements(); ++e) {
    jacobian_of(X, e, S, G);
    double det = bgeot::small_determinant(S);
    // Exchanging two vertices negates det S. This has to precede the minimisation, because
    // quality_cost penalises an element whose det G is negative however good its shape.
    if (det < 0) {
      std::swap(simplex_table(0, e), simplex_table(1, e));
      jacobian_of(X, e, S, G);
      det = bgeot::small_determinant(S);
    }
    if (verbosity >= 1 && std::abs(det) < 1e-10)
      std::cout << "Element " << e << " is very bad, det = " << std::abs(det) << "\n";
  }
  const double ne = double(nb_elements());
  // With no elements there is nothing to minimise, and the means below would divide by zero.
  if (ne == 0) return;
  if (verbosity >= 1)
    std::cout << "Initial quality: " << quality_cost(X) / ne << ", best element: " << std::sqrt(best_element)
              << " worst element: " << std::sqrt(worst_element) << "\n";
  // The tolerance follows the square root of the element count: 400 elements give 0.05 * 20 = 1.
  lavo::iteration_controller iter(0.05 * std::sqrt(ne), verbosity - 1, 1000);
  iter.set_rhsnorm(1.0);
  // X is both the starting point and the result. The two callbacks share memo_, so a gradient
  // asked for at the point of the last cost evaluation reuses its matrices.
  lavo::bfgs([this](const std::vector<double> &x) { return quality_cost(x); },
             [this](const std::vector<double> &x, std::vector<double> &g) { quality_gradient(x, g); }, X, 10, iter, 0,
             0.001, ne);
  if (verbosity >= 1)
    std::cout << "Final quality: " << quality_cost(X) / ne << ", best element: " << std::sqrt(best_element)
              << " worst element: " << std::sqrt(worst_element) << "\n";
  // The minimiser works on the flat copy, so points keep their old coordinates until this loop.
  for (size_type p = 0; p < nb_points(); ++p) {
    double *q = points[p].write_access();
    for (size_type i = 0; i < N; ++i) q[i] = X[std::size_t(p) * N + i];
  }
}

} // namespace velmor
