// Convex measures (quality, area, radius), face normals, outer faces and the prismatic
// extrusion of a mesh.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "lavo/lavo_eig.h"
#include "core/core_error.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "geometry/bgeot_small_dense.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

namespace {

using bgeot::base_vector;

// C = A B, C reshaped when needed: the scratch matrices serve transformations of any size.
void mult(const base_matrix &A, const base_matrix &B, base_matrix &C) {
  if (C.nrows() != A.nrows() || C.ncols() != B.ncols()) C.resize(A.nrows(), B.ncols());
  bgeot::small_mult(A, B, C);
}

// Degree-2 rule of the reference simplex of dimension n: n + 1 points symmetric about
// the centre, equal weights.
void simplex_rule(size_type n, std::vector<base_node> &pts, std::vector<double> &w) {
  pts.clear();
  w.clear();
  if (n == 0) {
    pts.push_back(base_node());
    w.push_back(1.0);
    return;
  }
  const double a = (double(n) + 2.0 - std::sqrt(double(n) + 2.0)) / ((double(n) + 2.0) * (double(n) + 1.0));
  double vol = 1.0;
  for (size_type k = 2; k <= n; ++k) vol /= double(k);
  for (size_type j = 0; j <= n; ++j) {
    base_node p(n);
    for (size_type k = 0; k < n; ++k) p[k] = a;
    if (j > 0) p[j - 1] = 1.0 - double(n) * a;
    pts.push_back(p);
    w.push_back(vol / double(n + 1));
  }
}

void structure_rule(const pconvex_structure &cs, std::vector<base_node> &pts, std::vector<double> &w) {
  const pconvex_structure b = cs->basic_structure();
  if (b == bgeot::simplex_structure(b->dim())) {
    simplex_rule(b->dim(), pts, w);
    return;
  }
  auto f = b->product_factors();
  if (!f.first || !f.second) LAVO_THROW_ERROR("no integration rule for this convex");
  std::vector<base_node> pa, pb;
  std::vector<double> wa, wb;
  structure_rule(f.first, pa, wa);
  structure_rule(f.second, pb, wb);
  pts.clear();
  w.clear();
  for (size_type j = 0; j < pb.size(); ++j)
    for (size_type i = 0; i < pa.size(); ++i) {
      base_node p(pa[i].size() + pb[j].size());
      for (size_type k = 0; k < pa[i].size(); ++k) p[k] = pa[i][k];
      for (size_type k = 0; k < pb[j].size(); ++k) p[pa[i].size() + k] = pb[j][k];
      pts.push_back(p);
      w.push_back(wa[i] * wb[j]);
    }
}

// Eigenvalues of the symmetric n x n matrix a (n <= 3 in closed form), ascending.
void symmetric_eigenvalues(const double *a, size_type n, double *lambda) {
  if (n == 1) {
    lambda[0] = a[0];
  } else if (n == 2) {
    const double m = 0.5 * (a[0] + a[3]), d = 0.5 * (a[0] - a[3]);
    const double r = std::sqrt(d * d + a[1] * a[1]);
    lambda[0] = m - r;
    lambda[1] = m + r;
  } else if (n == 3) {
    const double p1 = a[3] * a[3] + a[6] * a[6] + a[7] * a[7];
    const double q = (a[0] + a[4] + a[8]) / 3.0;
    if (p1 == 0.0) {
      double l[3] = {a[0], a[4], a[8]};
      std::sort(l, l + 3);
      lambda[0] = l[0], lambda[1] = l[1], lambda[2] = l[2];
      return;
    }
    const double p2 = (a[0] - q) * (a[0] - q) + (a[4] - q) * (a[4] - q) + (a[8] - q) * (a[8] - q) + 2.0 * p1;
    const double p = std::sqrt(p2 / 6.0);
    const double b0 = (a[0] - q) / p, b4 = (a[4] - q) / p, b8 = (a[8] - q) / p;
    const double b1 = a[3] / p, b2 = a[6] / p, b5 = a[7] / p;
    double r = 0.5 * (b0 * (b4 * b8 - b5 * b5) - b1 * (b1 * b8 - b5 * b2) + b2 * (b1 * b5 - b4 * b2));
    r = std::max(-1.0, std::min(1.0, r));
    const double phi = std::acos(r) / 3.0;
    lambda[2] = q + 2.0 * p * std::cos(phi);
    lambda[0] = q + 2.0 * p * std::cos(phi + 2.0 * M_PI / 3.0);
    lambda[1] = 3.0 * q - lambda[0] - lambda[2];
  }
}

// The sum of the squares of the k x k minors of the N x P matrix K (k = 2 or 3): by the
// Cauchy-Binet formula, the k-th elementary symmetric function of the eigenvalues of its
// Gram matrix, computed without forming that matrix.
double squared_minors(const base_matrix &K, size_type k) {
  const size_type N = K.nrows(), P = K.ncols();
  double sum = 0.0;
  if (k == 2) {
    for (size_type i = 0; i < N; ++i)
      for (size_type j = i + 1; j < N; ++j)
        for (size_type a = 0; a < P; ++a)
          for (size_type b = a + 1; b < P; ++b) {
            const double d = K(i, a) * K(j, b) - K(i, b) * K(j, a);
            sum += d * d;
          }
    return sum;
  }
  for (size_type i = 0; i < N; ++i)
    for (size_type j = i + 1; j < N; ++j)
      for (size_type l = j + 1; l < N; ++l)
        for (size_type a = 0; a < P; ++a)
          for (size_type b = a + 1; b < P; ++b)
            for (size_type c = b + 1; c < P; ++c) {
              const double d = K(i, a) * (K(j, b) * K(l, c) - K(j, c) * K(l, b)) -
                               K(i, b) * (K(j, a) * K(l, c) - K(j, c) * K(l, a)) +
                               K(i, c) * (K(j, a) * K(l, b) - K(j, b) * K(l, a));
              sum += d * d;
            }
  return sum;
}

// The extreme singular values of the N x P matrix K, first through the smaller Gram matrix:
// a convex of lower dimension than its points is measured in its own dimension, not
// through the structural zeros of a rectangular matrix. The Gram matrix squares the
// condition number, so that its smallest eigenvalue drowns in the rounding of the largest
// one: a flat simplex would read as a quality of about 1e-8, and code that drops flat
// convexes by their quality would keep it. Below well_shaped the smallest singular value
// comes instead from quantities that keep it to the rounding of the largest one: the sums
// of squared minors (products of the Gram eigenvalues) divided by the largest eigenvalue,
// which the Gram matrix does give accurately; with more than three singular values, from
// the symmetric form [0 K; K^T 0], whose eigenvalues are plus and minus them.
struct singular_extremes {
  // The smallest ratio of the Gram eigenvalues read as they stand: their square roots are
  // then within about 1e-10 of the singular values.
  static constexpr double well_shaped = 1e-6;
  base_matrix gram, sym;
  std::vector<double> lambda, sym_lambda;
  void operator()(const base_matrix &K, double &smin, double &smax) {
    const size_type N = K.nrows(), P = K.ncols(), m = std::min(N, P);
    if (m == 0) {
      smin = smax = 0.0;
      return;
    }
    if (gram.nrows() != m) gram.resize(m, m);
    const double *k = K.data();
    double *g = gram.data();
    for (size_type i = 0; i < m; ++i)
      for (size_type j = 0; j < m; ++j) {
        double s = 0.0;
        if (P <= N)
          for (size_type r = 0; r < N; ++r) s += k[r + i * N] * k[r + j * N];
        else
          for (size_type c = 0; c < P; ++c) s += k[i + c * N] * k[j + c * N];
        g[i + j * m] = s;
      }
    if (lambda.size() != m) lambda.resize(m);
    if (m <= 3)
      symmetric_eigenvalues(g, m, lambda.data());
    else
      lavo::qr_eigenvalues(gram, lambda, 3 * std::numeric_limits<double>::epsilon());
    double lo = std::numeric_limits<double>::max(), hi = 0.0;
    for (double l : lambda) {
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
    if (lo > well_shaped * hi) {
      smin = std::sqrt(lo);
      smax = std::sqrt(hi);
      return;
    }
    if (!(hi > 0.0)) {
      smin = smax = 0.0;
      return;
    }
    smax = std::sqrt(hi);
    if (m == 1) {
      smin = smax;
    } else if (m == 2) {
      smin = std::sqrt(squared_minors(K, 2) / hi);
    } else if (m == 3) {
      // The two smaller squared singular values: their product p and sum s, then the
      // smaller root of t^2 - s t + p in the form without cancellation.
      const double p = squared_minors(K, 3) / hi;
      const double s = (squared_minors(K, 2) - p) / hi;
      smin = s > 0.0 ? std::sqrt(2.0 * p / (s + std::sqrt(std::max(s * s - 4.0 * p, 0.0)))) : 0.0;
    } else {
      smin = from_symmetric_form(K, m);
    }
  }

  double from_symmetric_form(const base_matrix &K, size_type m) {
    const size_type N = K.nrows(), P = K.ncols(), n = N + P;
    if (sym.nrows() != n) sym.resize(n, n);
    std::fill(sym.data(), sym.data() + n * n, 0.0);
    for (size_type i = 0; i < N; ++i)
      for (size_type j = 0; j < P; ++j) sym(i, N + j) = sym(N + j, i) = K(i, j);
    if (sym_lambda.size() != n) sym_lambda.resize(n);
    lavo::qr_eigenvalues(sym, sym_lambda, 3 * std::numeric_limits<double>::epsilon());
    for (double &l : sym_lambda) l = std::abs(l);
    // Each singular value comes twice (as +s and -s), the structural zeros after them:
    // the 2m-th largest magnitude is the smallest singular value.
    std::sort(sym_lambda.begin(), sym_lambda.end(), std::greater<double>());
    return sym_lambda[2 * m - 1];
  }
};

// M_P, mapping the reference simplex onto the equilateral one, per dimension.
const base_matrix &equilateral_simplex_correction(size_type P) {
  static std::vector<std::unique_ptr<base_matrix>> table;
  if (table.size() <= P) table.resize(P + 1);
  if (!table[P]) {
    bgeot::pconvex_ref eq = bgeot::equilateral_simplex_of_reference(bgeot::dim_type(P));
    base_matrix Geq;
    bgeot::vectors_to_base_matrix(Geq, eq->points());
    pgeometric_trans pk = bgeot::simplex_geotrans(P, 1);
    base_matrix grad;
    pk->shape_gradients(pk->geometric_nodes()[0], grad);
    std::unique_ptr<base_matrix> M(new base_matrix(P, P));
    mult(Geq, grad, *M);
    bgeot::small_inverse(*M);
    table[P] = std::move(M);
  }
  return *table[P];
}

// The precomputation of the last transformation met on its reference points.
struct node_precomp_cache {
  pgeometric_trans pgt;
  bgeot::pgeotrans_precomp pgp;
  base_matrix K, KM;
  singular_extremes sv;
  const bgeot::geotrans_precomp_ &get(const pgeometric_trans &t) {
    if (t != pgt) {
      pgp = bgeot::geotrans_precomp(t, t->convex_ref()->stored_points());
      pgt = t;
    }
    return *pgp;
  }
};

node_precomp_cache &measure_cache() {
  static node_precomp_cache c;
  return c;
}

} // namespace

void area_integration_rule(const pgeometric_trans &pgt, std::vector<base_node> &points, std::vector<double> &weights) {
  // A rule of degree 2 of our own; the integration layer's classical rule of degree 2
  // can replace it here once it is available.
  structure_rule(pgt->structure(), points, weights);
}

double convex_quality_estimate(const pgeometric_trans &pgt, const base_matrix &G) {
  node_precomp_cache &c = measure_cache();
  const bgeot::geotrans_precomp_ &pgp = c.get(pgt);
  const size_type P = pgt->dim();
  const bool corr = pgt->basic_structure() == bgeot::simplex_structure(bgeot::dim_type(P));
  const size_type npt = pgt->is_linear() ? 1 : pgt->nb_points();
  double q = 1.0;
  for (size_type i = 0; i < npt; ++i) {
    mult(G, pgp.gradients_at(i), c.K);
    const base_matrix *K = &c.K;
    if (corr) {
      mult(c.K, equilateral_simplex_correction(P), c.KM);
      K = &c.KM;
    }
    double emin, emax;
    c.sv(*K, emin, emax);
    const double ratio = emin == 0.0 ? std::numeric_limits<double>::max() : emax / emin;
    q = std::max(q, ratio);
  }
  return 1.0 / q;
}

double convex_radius_estimate(const pgeometric_trans &pgt, const base_matrix &G) {
  node_precomp_cache &c = measure_cache();
  const bgeot::geotrans_precomp_ &pgp = c.get(pgt);
  const size_type npt = pgt->is_linear() ? 1 : pgt->nb_points();
  double q = 0.0;
  for (size_type i = 0; i < npt; ++i) {
    mult(G, pgp.gradients_at(i), c.K);
    double emin, emax;
    c.sv(c.K, emin, emax);
    q = std::max(q, emin);
  }
  const double N = double(G.nrows());
  return q * std::sqrt(N) / N;
}

double convex_area_estimate(const pgeometric_trans &pgt, const base_matrix &G) {
  struct area_cache {
    pgeometric_trans pgt;
    bgeot::pgeotrans_precomp pgp;
    std::vector<double> w;
    base_matrix K, KtK;
  };
  static area_cache c;
  if (c.pgt != pgt) {
    std::vector<base_node> pts;
    area_integration_rule(pgt, pts, c.w);
    c.pgp = bgeot::geotrans_precomp(pgt, bgeot::store_point_tab(pts));
    c.pgt = pgt;
  }
  double area = 0.0;
  for (size_type k = 0; k < c.w.size(); ++k) {
    mult(G, c.pgp->gradients_at(k), c.K);
    double J;
    if (c.K.nrows() == c.K.ncols()) {
      J = std::fabs(bgeot::small_determinant(c.K));
    } else {
      if (c.KtK.nrows() != c.K.ncols()) c.KtK.resize(c.K.ncols(), c.K.ncols());
      bgeot::small_mult_At_B(c.K, c.K, c.KtK);
      J = std::sqrt(std::fabs(bgeot::small_determinant(c.KtK)));
    }
    area += c.w[k] * J;
  }
  return area;
}

double mesh::convex_quality_estimate(size_type ic) const {
  static base_matrix G;
  points_of_convex_matrix(ic, G);
  return velmor::convex_quality_estimate(trans_of_convex(ic), G);
}

double mesh::convex_area_estimate(size_type ic) const {
  static base_matrix G;
  points_of_convex_matrix(ic, G);
  return velmor::convex_area_estimate(trans_of_convex(ic), G);
}

double mesh::convex_radius_estimate(size_type ic) const {
  static base_matrix G;
  points_of_convex_matrix(ic, G);
  return velmor::convex_radius_estimate(trans_of_convex(ic), G);
}

base_small_vector mesh::normal_of_face_at_point(size_type ic, short_type f, const base_node &pt) const {
  pgeometric_trans pgt = trans_of_convex(ic);
  base_matrix G;
  points_of_convex_matrix(ic, G);
  bgeot::geotrans_interpolation_context ctx(pgt, pt, G);
  return bgeot::compute_normal(ctx, f);
}

base_small_vector mesh::normal_of_face_of_convex(size_type ic, short_type f, size_type n) const {
  pgeometric_trans pgt = trans_of_convex(ic);
  const size_type ip = pgt->structure()->ind_points_of_face(f)[n];
  base_matrix G;
  points_of_convex_matrix(ic, G);
  bgeot::geotrans_interpolation_context ctx(pgt, pgt->convex_ref()->stored_points(), ip, G);
  return bgeot::compute_normal(ctx, f);
}

void outer_faces_of_mesh(const mesh &m, const mesh_region &cvlst, mesh_region &flist) {
  cvlst.from_mesh(m);
  cvlst.error_if_not_convexes();
  const size_type N = m.dim();
  for (const auto &e : cvlst.items()) {
    if (!e.second) continue;
    const size_type cv = e.first;
    pconvex_structure cs = m.structure_of_convex(cv);
    if (cs->dim() == N) {
      for (short_type f = 0; f < cs->nb_faces(); ++f) {
        const size_type nb = m.neighbour_of_convex(cv, f);
        if (nb == size_type(-1) || !cvlst.is_in(nb)) flist.add(cv, f);
      }
    } else {
      flist.add(cv);
    }
  }
}

void mesh::extrude_prismatic(const mesh &base, size_type L) {
  clear();
  const dal::bit_vector &bi = base.points_index();
  if (bi.card() && bi.last_true() + 1 != bi.card())
    LAVO_THROW_ERROR("please optimize the mesh before using it as a base for prismatic mesh");
  const size_type N = base.dim();
  for (size_type ip : bi) {
    base_node x(N + 1);
    for (size_type k = 0; k < N; ++k) x[k] = base.points()[ip][k];
    const long double step = 1.0L / (long double)L;
    for (size_type j = 0; j <= L; ++j) {
      add_point(x);
      x[N] = double(x[N] + step);
    }
  }
  for (size_type cv : base.convex_index()) {
    const bgeot::index_view b = base.ind_points_of_convex(cv);
    const size_type n = size_type(b.size());
    pgeometric_trans pgt = bgeot::product_geotrans(base.trans_of_convex(cv), bgeot::simplex_geotrans(1, 1));
    std::vector<size_type> ind(2 * n);
    for (size_type k = 0; k < L; ++k) {
      for (size_type i = 0; i < n; ++i) {
        ind[i] = (L + 1) * b[i] + k;
        ind[n + i] = (L + 1) * b[i] + k + 1;
      }
      add_convex(pgt, ind.begin());
    }
  }
}

} // namespace velmor
