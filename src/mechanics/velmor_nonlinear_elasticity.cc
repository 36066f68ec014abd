/*
 * Computes stresses, energies and tangents of large-deformation elasticity and turns them into
 * assembled matrices and vectors. A procedure builds a nonlinear term for a given displacement and
 * hands it to the assembly; at each integration point the term interpolates the gradient, forms
 * the strain and asks the material law for its response. Laws work on G = I + 2E, partly through a
 * cache of invariants that must be reset whenever G is rebuilt. They share static scratch storage,
 * so two evaluations must not overlap. With parameters given on a mesh_fem, prepare has to run
 * before compute, because it supplies the law's coefficients.
 */
#include "mechanics/velmor_nonlinear_elasticity.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lavo/lavo_lu.h"
#include "mechanics/velmor_mechanics_procedures.h"
#include "interpolation/velmor_derivatives.h"
#include "interpolation/velmor_interpolation.h"
#include "space/velmor_mesh_im.h"
#include "mechanics/velmor_plasticity.h"
#include "fem/velmor_fem_context.h"
#include "space/velmor_mesh_fem.h"
#include "core/core_error.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

namespace {

// Scratch that the law operations reuse from call to call: they run at every integration
// point, and per-call matrices would allocate there. Nothing here runs concurrently.
struct law_scratch {
  // G is rebuilt on each law call, and the Ciarlet-Geymonat stress and tangent overwrite it with
  // its inverse. E3 and S3 serve the plane strain wrapper as the 3D strain and stress.
  base_matrix G, Ginv, E3, S3;
  base_tensor T3;
  // Keeps a pointer to the G it was reset with, so its results belong to the current call only.
  strain_invariants inv;
};
// The slot must be one of the law_slot values, 0 to 2, and is not checked. The storage is static,
// so returned references stay valid, but their contents last only until the next law call on the
// same slot.
law_scratch &scratch_for(int slot) {
  // One set per law kind, so that a wrapper and the law it wraps never share one.
  static law_scratch s[3];
  return s[slot];
}

// The laws do not size their stress result: the caller must hand over a matrix already shaped like
// E.
void check_same_size(const base_matrix &E, const base_matrix &result) {
  if (E.nrows() != result.nrows() || E.ncols() != result.ncols()) LAVO_THROW_ERROR("dimensions mismatch");
}

/// Zeroes a four-index result after checking that it can hold N^4 entries.
void start_4d(base_tensor &t, size_type N) {
  // A tensor larger than N in some direction is accepted, which is why the laws write through at4
  // and the tensor's own strides instead of assuming a packed N^4 layout.
  if (t.order() != 4) LAVO_THROW_ERROR("Bad tensor order");
  for (std::uint32_t k = 0; k < 4; ++k)
    if (t.size(k) < N) LAVO_THROW_ERROR("index out of range");
  // Clearing is needed because a law may add into entries, as Saint-Venant Kirchhoff does with mu,
  // and because entries beyond N would otherwise keep old values.
  std::fill(t.begin(), t.end(), 0.0);
}

/// Sizes a tensor of our own to N^4 without building a temporary multi-index each time.
void size_4d(base_tensor &t, size_type N) {
  // Returning early keeps the storage, and also the old values, so a caller has to overwrite each
  // entry it will read.
  if (t.order() == 4 && t.size(0) == N && t.size(1) == N && t.size(2) == N && t.size(3) == N) return;
  const auto n = std::uint16_t(N);
  t.adjust_sizes(n, n, n, n);
}

// Offset of (i, j, k, l) in raw storage, without a range check. With strides 1, 3, 9 and 27, the
// entry (1, 2, 0, 1) is at 1 + 6 + 0 + 27 = 34.
inline std::size_t at4(const base_tensor &t, size_type i, size_type j, size_type k, size_type l) {
  const auto &s = t.strides();
  return std::size_t(i) * s[0] + std::size_t(j) * s[1] + std::size_t(k) * s[2] + std::size_t(l) * s[3];
}

/// G = I + 2E into G.
void right_cauchy_green(const base_matrix &E, base_matrix &G) {
  // The factor 2 goes over the flat storage first and the identity is added on the diagonal
  // afterwards. A strain E(0,0) = 0.5 gives G(0,0) = 2. Derivatives with respect to E therefore
  // carry a factor 2 for each derivative with respect to G.
  const size_type N = E.nrows();
  if (G.nrows() != N || G.ncols() != N) G.resize(N, N);
  const double *e = E.data();
  double *g = G.data();
  for (size_type k = 0; k < N * N; ++k) g[k] = 2.0 * e[k];
  for (size_type i = 0; i < N; ++i) g[i * N + i] += 1.0;
}

// Sum of squared entries, without a square root. For a symmetric matrix this equals tr(A A), which
// the Ciarlet-Geymonat energy relies on.
inline scalar_type frobenius2(const base_matrix &A) {
  scalar_type s = 0;
  for (double v : A.as_vector()) s += v * v;
  return s;
}

/// dst = src, keeping dst's storage.
void copy_matrix(const base_matrix &src, base_matrix &dst) {
  if (dst.nrows() != src.nrows() || dst.ncols() != src.ncols()) dst.resize(src.nrows(), src.ncols());
  std::copy(src.data(), src.data() + src.as_vector().size(), dst.data());
}

// The stress and tangent loops of this law have 9 and 3 written into them, so another dimension
// must be stopped here.
void check_mooney_rivlin_dim(const base_matrix &E) {
  if (E.nrows() != 3) LAVO_THROW_ERROR("Mooney Rivlin hyperelastic law only defined on dimension 3, sorry");
}

void check_plane_strain_dim(const base_matrix &E) {
  if (E.nrows() != 2) LAVO_THROW_ERROR("Plane strain law is for 2D only.");
}

/// The five coefficients of the Ciarlet-Geymonat energy.
struct cg_coefficients {
  scalar_type a, b, c, d, e;
  // For p = (1, 1, -0.5) this gives a = 0.75, b = -0.25, c = 0.5, d = 1.5 and e = -2. The choice
  // makes 2a + 4b + 2c - d vanish, here 1.5 - 1 + 1 - 1.5, which is the condition for zero stress
  // at zero strain in 3D.
  explicit cg_coefficients(const law_parameters &p) {
    a = p[1] + p[2] / 2;
    b = -(p[1] + p[2]) / 2;
    c = p[0] / 4 - b;
    d = p[0] / 2 + p[1];
    e = -(3 * (a + b) + c);
  }
};

// These values index the array of three in scratch_for, so a further law kind needs a larger array
// too.
enum law_slot { MOONEY_RIVLIN = 0, CIARLET_GEYMONAT = 1, PLANE_STRAIN = 2 };

} // namespace

abstract_hyperelastic_law::~abstract_hyperelastic_law() = default;

// ---------------------------------------------------------------- strain_invariants

namespace {
// One bit for each cached quantity. There is no bit for the second derivative of the first
// invariant, because it is zero.
enum : unsigned {
  HAVE_I1 = 1u << 0, HAVE_I2 = 1u << 1, HAVE_I3 = 1u << 2, HAVE_J1 = 1u << 3, HAVE_J2 = 1u << 4,
  HAVE_DI1 = 1u << 5, HAVE_DI2 = 1u << 6, HAVE_DI3 = 1u << 7, HAVE_DJ1 = 1u << 8, HAVE_DJ2 = 1u << 9,
  HAVE_DDI2 = 1u << 10, HAVE_DDI3 = 1u << 11, HAVE_DDJ1 = 1u << 12, HAVE_DDJ2 = 1u << 13
};

void size_square(base_matrix &A, size_type N) {
  if (A.nrows() != N || A.ncols() != N) A.resize(N, N);
}
} // namespace

// Stores the address of G and not a copy: G must stay alive and unchanged until the last value has
// been read. Clearing the bits invalidates the results while their storage is kept for reuse.
void strain_invariants::reset(const base_matrix &G) {
  G_ = &G;
  N_ = G.nrows();
  have_ = 0;
}

// True while the quantity is still to be computed. Each getter sets its bit after storing the
// value, and getters call one another, so a shared quantity is computed once per reset.
bool strain_invariants::need(unsigned bit) { return (have_ & bit) == 0; }

scalar_type strain_invariants::i1() {
  if (need(HAVE_I1)) {
    i1_ = bgeot::small_trace(*G_);
    have_ |= HAVE_I1;
  }
  return i1_;
}

// Half of the squared trace minus tr(G G). For G = diag(2, 1, 1) the trace is 4 and tr(G G) is 6,
// so the result is (16 - 6) / 2 = 5.
scalar_type strain_invariants::i2() {
  if (need(HAVE_I2)) {
    // tr(G G) = sum G(i,j) G(j,i).
    scalar_type tgg = 0;
    for (size_type i = 0; i < N_; ++i)
      for (size_type j = 0; j < N_; ++j) tgg += (*G_)(i, j) * (*G_)(j, i);
    i2_ = (i1() * i1() - tgg) / 2;
    have_ |= HAVE_I2;
  }
  return i2_;
}

scalar_type strain_invariants::i3() {
  if (need(HAVE_I3)) {
    // The inversion works in place, so it runs on a copy to leave G intact. The determinant is its
    // return value and the inverse stays in Ginv_, which di3 and ddi3 read; they must call i3
    // before touching it.
    copy_matrix(*G_, Ginv_);
    i3_ = lavo::dense_inverse(Ginv_);
    have_ |= HAVE_I3;
  }
  return i3_;
}

// Scaling by the determinant removes pure volume change: G = 4I has trace 12 and determinant 64,
// and 12 * 64^(-1/3) = 3, the same as for G = I. The absolute value keeps pow from yielding NaN
// for a negative determinant.
scalar_type strain_invariants::j1() {
  if (need(HAVE_J1)) {
    j1_ = i1() * std::pow(std::fabs(i3()), -1.0 / 3.0);
    have_ |= HAVE_J1;
  }
  return j1_;
}

// The exponent is -2/3 because the second invariant is quadratic in G. For G = 4I it gives 48 / 16
// = 3, again the value at rest.
scalar_type strain_invariants::j2() {
  if (need(HAVE_J2)) {
    j2_ = i2() * std::pow(std::fabs(i3()), -2.0 / 3.0);
    have_ |= HAVE_J2;
  }
  return j2_;
}

const base_matrix &strain_invariants::di1() {
  if (need(HAVE_DI1)) {
    size_square(di1_, N_);
    di1_.fill(1.0, 0.0);
    have_ |= HAVE_DI1;
  }
  return di1_;
}

// Derivative of the second invariant, i1 I - G for symmetric G. With G = diag(2, 1, 1) it is
// diag(2, 3, 3).
const base_matrix &strain_invariants::di2() {
  if (need(HAVE_DI2)) {
    size_square(di2_, N_);
    const scalar_type a = i1();
    for (size_type j = 0; j < N_; ++j)
      for (size_type i = 0; i < N_; ++i) di2_(i, j) = (i == j ? a : 0.0) - (*G_)(i, j);
    have_ |= HAVE_DI2;
  }
  return di2_;
}

const base_matrix &strain_invariants::di3() {
  if (need(HAVE_DI3)) {
    // This call comes first because it also fills Ginv_, from which the derivative det(G) G^-1 is
    // formed. For G = diag(2, 1, 1) the result is diag(1, 2, 2).
    const scalar_type d = i3();
    size_square(di3_, N_);
    for (size_type k = 0; k < N_ * N_; ++k) di3_.data()[k] = d * Ginv_.data()[k];
    have_ |= HAVE_DI3;
  }
  return di3_;
}

const base_matrix &strain_invariants::dj1() {
  if (need(HAVE_DJ1)) {
    const scalar_type d = i3(), a = i1(), f = std::pow(std::fabs(d), -1.0 / 3.0);
    const base_matrix &A = di1(), &B = di3();
    size_square(dj1_, N_);
    for (size_type k = 0; k < N_ * N_; ++k) dj1_.data()[k] = (A.data()[k] - a / (3 * d) * B.data()[k]) * f;
    have_ |= HAVE_DJ1;
  }
  return dj1_;
}

// Same product rule with exponent -2/3, hence the factor 2. At G = I, di2 is 2I and the correction
// is 2 * 3 / 3 I = 2I, so the result is again zero.
const base_matrix &strain_invariants::dj2() {
  if (need(HAVE_DJ2)) {
    const scalar_type d = i3(), b = i2(), f = std::pow(std::fabs(d), -2.0 / 3.0);
    const base_matrix &A = di2(), &B = di3();
    size_square(dj2_, N_);
    for (size_type k = 0; k < N_ * N_; ++k) dj2_.data()[k] = (A.data()[k] - 2 * b / (3 * d) * B.data()[k]) * f;
    have_ |= HAVE_DJ2;
  }
  return dj2_;
}

// Constant tensor, symmetrised over k and l because G is symmetric. Entry (0,0,1,1) is 1,
// (0,1,0,1) is -1/2, and (0,0,0,0) is 1 - (1 + 1) / 2 = 0.
const base_tensor &strain_invariants::ddi2() {
  if (need(HAVE_DDI2)) {
    size_4d(ddi2_, N_);
    const size_type N = N_;
    double *t = ddi2_.data();
    for (size_type l = 0; l < N; ++l)
      for (size_type k = 0; k < N; ++k)
        for (size_type j = 0; j < N; ++j)
          for (size_type i = 0; i < N; ++i)
            t[i + N * (j + N * (k + N * l))] =
                double(i == j && k == l) - (double(i == l && j == k) + double(i == k && j == l)) / 2;
    have_ |= HAVE_DDI2;
  }
  return ddi2_;
}

const base_tensor &strain_invariants::ddi3() {
  if (need(HAVE_DDI3)) {
    const scalar_type d = i3();
    size_4d(ddi3_, N_);
    const size_type N = N_;
    const double *A = Ginv_.data(); // A(a, b) = A[a + N b]
    double *t = ddi3_.data();
    for (size_type l = 0; l < N; ++l)
      for (size_type k = 0; k < N; ++k)
        for (size_type j = 0; j < N; ++j)
          for (size_type i = 0; i < N; ++i)
            t[i + N * (j + N * (k + N * l))] = d / 2 *
                                               (A[l + N * k] * A[j + N * i] - A[l + N * i] * A[j + N * k] +
                                                A[i + N * j] * A[l + N * k] - A[i + N * k] * A[l + N * j]);
    have_ |= HAVE_DDI3;
  }
  return ddi3_;
}

namespace {
/// t = f (alpha H + beta (A x A) + gamma (A x B + B x A) [+ H2]) on N^4 tensors, with H2
/// optional; (A x B)(i,j,k,l) = A(i,j) B(k,l).
void combine_second_derivative(base_tensor &t, size_type N, double f, const base_tensor *H2, double alpha,
                               const base_tensor &H, double beta, const base_matrix &A, double gamma,
                               const base_matrix &B) {
  double *o = t.data();
  const double *h = H.data(), *a = A.data(), *b = B.data();
  const size_type NN = N * N;
  for (size_type kl = 0; kl < NN; ++kl)
    for (size_type ij = 0; ij < NN; ++ij) {
      // Pairs of indices are flattened as ij = i + N j and kl = k + N l, so p is the packed
      // four-index offset. For N = 3, (1, 2, 0, 1) gives ij = 7, kl = 3 and p = 34. This needs
      // tensors sized exactly N^4.
      const size_type p = ij + NN * kl;
      double v = alpha * h[p] + beta * a[ij] * a[kl] + gamma * (a[ij] * b[kl] + b[ij] * a[kl]);
      if (H2) v += H2->data()[p];
      o[p] = f * v;
    }
}
} // namespace

// The first invariant is linear in G, so no second tensor is passed. The coefficient 4/9 comes
// from differentiating the power twice, (1/3)(4/3), and the mixed term pairs di3 with the
// identity.
const base_tensor &strain_invariants::ddj1() {
  if (need(HAVE_DDJ1)) {
    const scalar_type d = i3(), a = i1(), f = std::pow(std::fabs(d), -1.0 / 3.0);
    const base_tensor &H = ddi3();
    const base_matrix &D3 = di3(), &D1 = di1();
    size_4d(ddj1_, N_);
    combine_second_derivative(ddj1_, N_, f, nullptr, -a / (3 * d), H, 4 * a / (9 * d * d), D3, -1 / (3 * d), D1);
    have_ |= HAVE_DDJ1;
  }
  return ddj1_;
}

// Here ddi2 enters as the extra tensor, and 10/9 is (2/3)(5/3). The references are taken before
// combining so that each cached input is up to date.
const base_tensor &strain_invariants::ddj2() {
  if (need(HAVE_DDJ2)) {
    const scalar_type d = i3(), b = i2(), f = std::pow(std::fabs(d), -2.0 / 3.0);
    const base_tensor &H2 = ddi2();
    const base_tensor &H = ddi3();
    const base_matrix &D3 = di3(), &D2 = di2();
    size_4d(ddj2_, N_);
    combine_second_derivative(ddj2_, N_, f, &H2, -2 * b / (3 * d), H, 10 * b / (9 * d * d), D3, -2 / (3 * d), D2);
    have_ |= HAVE_DDJ2;
  }
  return ddj2_;
}

// ---------------------------------------------------------------- Saint-Venant Kirchhoff

scalar_type SaintVenant_Kirchhoff_hyperelastic_law::strain_energy(const base_matrix &E,
                                                                  const law_parameters &params) const {
  // Here params[0] is lambda and params[1] is mu. With both equal to 1 and E = diag(0.1, 0, 0),
  // the energy is 0.01 + 0.005 = 0.015.
  const scalar_type tr = bgeot::small_trace(E);
  return params[1] * frobenius2(E) + params[0] / 2 * tr * tr;
}

void SaintVenant_Kirchhoff_hyperelastic_law::sigma(const base_matrix &E, base_matrix &result,
                                                   const law_parameters &params) const {
  check_same_size(E, result);
  // Fills the diagonal with lambda tr(E) and the rest with zero, then adds 2 mu E. For lambda = mu
  // = 1 and E = diag(0.1, 0, 0) the diagonal becomes 0.3, 0.1, 0.1.
  result.fill(params[0] * bgeot::small_trace(E), 0.0);
  const double *e = E.data();
  double *r = result.data();
  for (std::size_t k = 0; k < E.as_vector().size(); ++k) r[k] += 2 * params[1] * e[k];
}

void SaintVenant_Kirchhoff_hyperelastic_law::grad_sigma(const base_matrix &E, base_tensor &result,
                                                        const law_parameters &params) const {
  const size_type N = E.nrows();
  start_4d(result, N);
  const scalar_type lambda = params[0], mu = params[1];
  for (size_type i = 0; i < N; ++i)
    for (size_type j = 0; j < N; ++j) {
      // The assignment has to come before the two additions: when i == j all three lines hit the
      // same entry, which must end as lambda + 2 mu. For i != j the entries are distinct.
      result[at4(result, i, i, j, j)] = lambda;
      result[at4(result, i, j, i, j)] += mu;
      result[at4(result, i, j, j, i)] += mu;
    }
}

// ---------------------------------------------------------------- Mooney-Rivlin

scalar_type Mooney_Rivlin_hyperelastic_law::strain_energy(const base_matrix &E, const law_parameters &params) const {
  check_mooney_rivlin_dim(E);
  law_scratch &s = scratch_for(MOONEY_RIVLIN);
  right_cauchy_green(E, s.G);
  s.inv.reset(s.G);
  // Both reduced invariants equal 3 at rest, so subtracting 3 makes the energy zero for zero
  // strain.
  return params[0] * (s.inv.j1() - 3) + params[1] * (s.inv.j2() - 3);
}

void Mooney_Rivlin_hyperelastic_law::sigma(const base_matrix &E, base_matrix &result,
                                           const law_parameters &params) const {
  check_mooney_rivlin_dim(E);
  check_same_size(E, result);
  law_scratch &s = scratch_for(MOONEY_RIVLIN);
  right_cauchy_green(E, s.G);
  s.inv.reset(s.G);
  const base_matrix &A = s.inv.dj1(), &B = s.inv.dj2();
  // The factor 2 is the chain rule from G = I + 2E, since the cached derivatives are taken with
  // respect to G. A and B refer to the cache and hold until the next reset.
  for (size_type k = 0; k < 9; ++k) result.data()[k] = 2 * params[0] * A.data()[k] + 2 * params[1] * B.data()[k];
}

void Mooney_Rivlin_hyperelastic_law::grad_sigma(const base_matrix &E, base_tensor &result,
                                                const law_parameters &params) const {
  check_mooney_rivlin_dim(E);
  start_4d(result, 3);
  law_scratch &s = scratch_for(MOONEY_RIVLIN);
  right_cauchy_green(E, s.G);
  s.inv.reset(s.G);
  const base_tensor &A = s.inv.ddj1(), &B = s.inv.ddj2();
  for (size_type l = 0; l < 3; ++l)
    for (size_type k = 0; k < 3; ++k)
      for (size_type j = 0; j < 3; ++j)
        for (size_type i = 0; i < 3; ++i) {
          // The cached tensors are packed 3^4, while result may be larger and has its own strides,
          // hence two separate indices. The factor 4 is the chain rule applied twice.
          const size_type p = i + 3 * (j + 3 * (k + 3 * l));
          result[at4(result, i, j, k, l)] = 4 * params[0] * A[p] + 4 * params[1] * B[p];
        }
}

// ---------------------------------------------------------------- Ciarlet-Geymonat

scalar_type Ciarlet_Geymonat_hyperelastic_law::strain_energy(const base_matrix &E,
                                                             const law_parameters &params) const {
  const cg_coefficients k(params);
  law_scratch &s = scratch_for(CIARLET_GEYMONAT);
  right_cauchy_green(E, s.G);
  const scalar_type tr = bgeot::small_trace(s.G), det = lavo::dense_determinant(s.G);
  // The b term multiplies the second invariant, written through the trace and the sum of squares
  // because G is symmetric. The logarithm requires a positive determinant for a finite energy.
  return k.a * tr + k.b * (tr * tr - frobenius2(s.G)) / 2 + k.c * det - k.d / 2 * std::log(det) + k.e;
}

void Ciarlet_Geymonat_hyperelastic_law::sigma(const base_matrix &E, base_matrix &result,
                                              const law_parameters &params) const {
  check_same_size(E, result);
  for (size_type i = 0; i < 3; ++i)
    if (!std::isfinite(params[i]))
      LAVO_THROW_ERROR("Ciarlet Geymonat hyperelastic law: the parameters should be finite numbers");
  const cg_coefficients k(params);
  // The relation holds exactly for the derived coefficients; only rounding breaks it, in
  // proportion to their size (Lame coefficients of steel in SI units are about 1e11).
  const scalar_type scale = std::fabs(k.a) + std::fabs(k.b) + std::fabs(k.c) + std::fabs(k.d);
  // Writing the test as a negated <= makes a NaN on the left throw as well, since a comparison
  // with NaN is false.
  if (!(std::fabs(2 * k.a + 4 * k.b + 2 * k.c - k.d) <= 1e-12 * scale))
    LAVO_THROW_ERROR("Ciarlet Geymonat hyperelastic law: the stress does not vanish at zero strain");
  const size_type N = E.nrows();
  law_scratch &s = scratch_for(CIARLET_GEYMONAT);
  right_cauchy_green(E, s.G);
  result.fill(2 * (k.a + k.b * bgeot::small_trace(s.G)), 0.0);
  // The term in G has to be subtracted now, because the inversion that follows replaces s.G by its
  // inverse.
  for (size_type p = 0; p < N * N; ++p) result.data()[p] -= 2 * k.b * s.G.data()[p];
  const scalar_type det = lavo::dense_inverse(s.G);
  for (size_type p = 0; p < N * N; ++p) result.data()[p] += (2 * k.c * det - k.d) * s.G.data()[p];
}

void Ciarlet_Geymonat_hyperelastic_law::grad_sigma(const base_matrix &E, base_tensor &result,
                                                   const law_parameters &params) const {
  const cg_coefficients k(params);
  const size_type N = E.nrows();
  start_4d(result, N);
  law_scratch &s = scratch_for(CIARLET_GEYMONAT);
  right_cauchy_green(E, s.G);
  // Returns the determinant and leaves the inverse in s.G; the tangent needs no other value of G.
  const scalar_type i3 = lavo::dense_inverse(s.G);
  const base_matrix &A = s.G; // now G^-1
  for (size_type l = 0; l < N; ++l)
    for (size_type kk = 0; kk < N; ++kk)
      for (size_type j = 0; j < N; ++j)
        for (size_type i = 0; i < N; ++i) {
          const double dij = i == j, dkl = kk == l, dik = i == kk, djl = j == l, dil = i == l, djk = j == kk;
          // Derivative of the stress with respect to E. At zero strain it reduces to the linear
          // law: entry (0,0,1,1) is 4b + 4c = p[0], and entry (0,1,0,1) is -2b + d - 2c = p[1].
          result[at4(result, i, j, kk, l)] = 4 * k.b * dij * dkl - 2 * k.b * (dik * djl + dil * djk) +
                                             (k.d - 2 * k.c * i3) * (A(i, kk) * A(l, j) + A(i, l) * A(kk, j)) +
                                             4 * k.c * i3 * A(i, j) * A(kk, l);
        }
}

// ---------------------------------------------------------------- plane strain

namespace {
// Puts the 2D strain into the upper left corner of a 3 by 3 matrix. The third row and column must
// be cleared because the scratch may hold values from an earlier call.
void embed_plane_strain(const base_matrix &E, base_matrix &E3) {
  size_square(E3, 3);
  E3.clear();
  for (size_type j = 0; j < 2; ++j)
    for (size_type i = 0; i < 2; ++i) E3(i, j) = E(i, j);
}
} // namespace

scalar_type plane_strain_hyperelastic_law::strain_energy(const base_matrix &E, const law_parameters &params) const {
  check_plane_strain_dim(E);
  law_scratch &s = scratch_for(PLANE_STRAIN);
  embed_plane_strain(E, s.E3);
  return wrapped_law->strain_energy(s.E3, params);
}

void plane_strain_hyperelastic_law::sigma(const base_matrix &E, base_matrix &result,
                                          const law_parameters &params) const {
  check_plane_strain_dim(E);
  check_same_size(E, result);
  law_scratch &s = scratch_for(PLANE_STRAIN);
  embed_plane_strain(E, s.E3);
  // Sized beforehand because the laws here reject a result whose shape differs from the strain.
  // The stress normal to the plane is computed too, and in general is not zero, but is not copied
  // back.
  size_square(s.S3, 3);
  wrapped_law->sigma(s.E3, s.S3, params);
  for (size_type j = 0; j < 2; ++j)
    for (size_type i = 0; i < 2; ++i) result(i, j) = s.S3(i, j);
}

void plane_strain_hyperelastic_law::grad_sigma(const base_matrix &E, base_tensor &result,
                                               const law_parameters &params) const {
  check_plane_strain_dim(E);
  start_4d(result, 2);
  law_scratch &s = scratch_for(PLANE_STRAIN);
  embed_plane_strain(E, s.E3);
  size_4d(s.T3, 3);
  wrapped_law->grad_sigma(s.E3, s.T3, params);
  // Entries with an index 2 are dropped: the strain has no variation out of the plane, so the 2D
  // tangent is the plain restriction of the 3D one.
  for (size_type l = 0; l < 2; ++l)
    for (size_type k = 0; k < 2; ++k)
      for (size_type j = 0; j < 2; ++j)
        for (size_type i = 0; i < 2; ++i) result[at4(result, i, j, k, l)] = s.T3[at4(s.T3, i, j, k, l)];
}

// ---------------------------------------------------------------- interpolation helpers

void interpolate_value_at(const element_eval_context &ctx, const std::vector<scalar_type> &coeff, scalar_type *val,
                          dim_type Qdim, base_tensor &scratch) {
  // Each of the Qmult copies of the element's Q components has its own coefficient. With a scalar
  // element and Qdim = 2, val[q] sums shape function j times coeff[2j + q]. The caller provides
  // room for Qdim values in val.
  const virtual_fem &pf = *ctx.element();
  const unsigned Qmult = detail::interpolation_multiplicity(pf, ctx, Qdim, coeff.size(), Qdim, Qdim);
  pf.real_element_base_value(ctx, scratch);
  const size_type nd = scratch.size(0), Q = pf.target_dim();
  for (unsigned k = 0; k < Qdim; ++k) val[k] = 0;
  for (size_type j = 0; j < nd; ++j)
    for (unsigned q = 0; q < Qmult; ++q)
      for (size_type r = 0; r < Q; ++r) val[r + q * Q] += scratch[j + nd * r] * coeff[j * Qmult + q];
}

// Entry (r + q Q, k) of grad is the derivative of that component along direction k. The caller
// must size grad to Qdim rows beforehand, and its earlier contents are overwritten.
void interpolate_gradient_at(const element_eval_context &ctx, const std::vector<scalar_type> &coeff,
                             base_matrix &grad, dim_type Qdim, base_tensor &scratch) {
  const virtual_fem &pf = *ctx.element();
  const unsigned Qmult = detail::interpolation_multiplicity(pf, ctx, Qdim, coeff.size(),
                                                            std::size_t(grad.nrows()) * grad.ncols(),
                                                            std::size_t(Qdim) * ctx.N());
  if (grad.nrows() != Qdim) LAVO_THROW_ERROR("dimensions mismatch");
  pf.real_element_grad_base_value(ctx, scratch);
  // The loops of detail::accumulate_derivatives on raw storage: the checked element
  // access is a call per entry, which dominated the terms' cost.
  const size_type nd = scratch.size(0), Q = pf.target_dim(), nr = grad.nrows(), nc = grad.ncols();
  double *g = grad.data();
  const double *t = scratch.data();
  std::fill(g, g + std::size_t(nr) * nc, 0.0);
  for (size_type k = 0; k < nc; ++k)
    for (size_type j = 0; j < nd; ++j)
      for (unsigned q = 0; q < Qmult; ++q) {
        const double c = coeff[j * Qmult + q];
        // The gradients are read as an array of nd by Q by nc, with the shape function index
        // running fastest; grad is column-major with nr rows.
        for (size_type r = 0; r < Q; ++r) g[(r + q * Q) + nr * k] += c * t[j + nd * (r + Q * k)];
      }
}

// ---------------------------------------------------------------- elasticity term

namespace {
[[noreturn]] void wrong_coefficient_count() {
  LAVO_THROW_ERROR("Wrong number of coefficients for the nonlinear constitutive elastic law");
}

/// U extended to the basic dofs of mf ("dimensions mismatch" for a wrong length).
std::vector<scalar_type> extended_field(const mesh_fem &mf, const std::vector<scalar_type> &U) {
  std::vector<scalar_type> out(mf.nb_unreduced_dof());
  mf.extend_field(U, out);
  return out;
}

// U is indexed by basic dofs, so it must already have gone through extended_field. The
// coefficients follow the element's local dof order.
void gather_convex(const mesh_fem &mf, size_type cv, const std::vector<scalar_type> &U,
                   std::vector<scalar_type> &coeff) {
  const dof_span dofs = mf.dofs_of_convex(cv);
  coeff.resize(dofs.size());
  for (size_type i = 0; i < dofs.size(); ++i) coeff[i] = U[dofs[i]];
}
} // namespace

/// value(n,m,p,l) = d(n,p) S(m,l) + sum F(n,k1) F(p,k2) T(k1,m,k2,l), through
/// FT(n,m,k2,l) = sum_k1 F(n,k1) T(k1,m,k2,l). Fixed sizes let the compiler unroll the
/// short reductions; QQ = NN = 0 takes the sizes from q and n.
template <unsigned QQ, unsigned NN>
static void tangent_kernel(const double *F, const double *S, const double *T, double *FT, double *out, size_type q = QQ,
                    size_type n_ = NN) {
  const size_type Q = QQ ? QQ : q, N = NN ? NN : n_;
  // Splitting the double sum into two passes saves work: for Q = N = 3 it takes 243 + 243 products
  // with F instead of a nine-term sum for each of 81 entries. T must be packed N^4 for this
  // indexing.
  for (size_type r = 0; r < N * N * N; ++r) // r runs over (m, k2, l)
    for (size_type n = 0; n < Q; ++n) {
      scalar_type s = 0;
      for (size_type k1 = 0; k1 < N; ++k1) s += F[n + Q * k1] * T[k1 + N * r];
      FT[n + Q * r] = s;
    }
  for (size_type l = 0; l < N; ++l)
    for (size_type p = 0; p < Q; ++p)
      for (size_type m = 0; m < N; ++m)
        for (size_type n = 0; n < Q; ++n) {
          // The part with S comes from varying F while the stress is held fixed, so it appears
          // only when both field components agree.
          scalar_type s = n == p ? S[m + N * l] : 0.0;
          for (size_type k2 = 0; k2 < N; ++k2) s += F[p + Q * k2] * FT[n + Q * (m + N * (k2 + N * l))];
          out[n + Q * (m + N * (p + Q * l))] = s;
        }
}

elasticity_nonlinear_term::elasticity_nonlinear_term(const mesh_fem &mf, const std::vector<scalar_type> &U,
                                                     const mesh_fem *mf_data, const std::vector<scalar_type> &params,
                                                     const abstract_hyperelastic_law &law, int kind)
    : mf_(mf), mf_data_(mf_data), N_(mf.linked_mesh().dim()), Q_(mf.get_qdim()), law_(law), kind_(kind) {
  // More components than mesh dimensions are accepted, as for a 2D mesh deforming in 3D; F is then
  // rectangular.
  if (Q_ < N_) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
  if (kind < 0 || kind > 3) LAVO_THROW_ERROR("wrong kind of elasticity term: " << kind);
  U_ = extended_field(mf, U);
  const size_type P = law.param_count;
  // With a parameter space there must be P values for each of its dofs, interleaved by dof, and
  // params_ holds zeros until prepare fills it. Without one, the P values are constant and are
  // stored directly.
  if (mf_data) {
    // A reduced parameter space is read through its basic dofs, like U.
    if (mf_data->get_qdim() != 1 || params.size() != std::size_t(mf_data->nb_dof()) * P) wrong_coefficient_count();
    data_values_.resize(std::size_t(mf_data->nb_unreduced_dof()) * P);
    mf_data->extend_field(params, data_values_);
    params_.assign(P, 0.0);
  } else {
    if (params.size() != P) wrong_coefficient_count();
    params_ = params;
  }
  const auto n = std::uint16_t(N_), q = std::uint16_t(Q_);
  // The kind decides the shape that compute must fill: 0 is the tangent, 2 the energy, and the
  // others a Q by N matrix, the stress F S for 1 and F itself for 3.
  switch (kind) {
  case 0: sizes_ = {q, n, q, n}; break;
  case 2: sizes_ = {1}; break;
  default: sizes_ = {q, n}; break;
  }
  E_.resize(N_, N_);
  S_.resize(N_, N_);
  F_.resize(Q_, N_);
  T_.adjust_sizes(n, n, n, n);
  FT_.adjust_sizes(q, n, n, n);
}

// Interpolates the law's parameters at the current point, treating them as a field of P
// components. The context must describe the parameter space's element here, while compute needs
// that of the displacement. With P = 2, dof 4 is read from positions 8 and 9.
void elasticity_nonlinear_term::prepare(const element_eval_context &ctx, size_type) {
  if (!mf_data_) return;
  const size_type cv = ctx.convex_num();
  const size_type P = law_.param_count;
  const dof_span dofs = mf_data_->dofs_of_convex(cv);
  data_coeff_.resize(std::size_t(dofs.size()) * P);
  for (size_type r = 0; r < dofs.size(); ++r)
    for (size_type k = 0; k < P; ++k) data_coeff_[r * P + k] = data_values_[std::size_t(dofs[r]) * P + k];
  interpolate_value_at(ctx, data_coeff_, params_.data(), dim_type(P), data_scratch_);
}

void elasticity_nonlinear_term::compute(const element_eval_context &ctx, base_tensor &t) {
  const size_type N = N_, Q = Q_;
  gather_convex(mf_, ctx.convex_num(), U_, coeff_);
  interpolate_gradient_at(ctx, coeff_, F_, dim_type(Q), grad_scratch_);
  // Raw column-major storage below: F is Q x N, E and S are N x N.
  double *F = F_.data();
  // Turns the displacement gradient into F. When Q exceeds N the identity fills only the first N
  // rows.
  for (size_type i = 0; i < N; ++i) F[i + Q * i] += 1.0;
  t.adjust_sizes(sizes_);
  if (kind_ == 3) {
    std::copy(F, F + Q * N, t.data());
    return;
  }
  // E = (F^T F - I) / 2.
  double *E = E_.data();
  // The strain is N by N whatever Q is. A stretch F = diag(1.2, 1) gives E(0,0) = (1.44 - 1) / 2 =
  // 0.22.
  for (size_type j = 0; j < N; ++j)
    for (size_type i = 0; i < N; ++i) {
      scalar_type s = 0;
      for (size_type k = 0; k < Q; ++k) s += F[k + Q * i] * F[k + Q * j];
      E[i + N * j] = (s - (i == j ? 1.0 : 0.0)) / 2;
    }
  if (kind_ == 2) {
    t[0] = law_.strain_energy(E_, params_);
    return;
  }
  law_.sigma(E_, S_, params_);
  const double *S = S_.data();
  double *out = t.data();
  // Multiplying the law's stress by F gives the quantity that is tested against displacement
  // gradients in the right-hand side.
  if (kind_ == 1) {
    for (size_type k = 0; k < N; ++k)
      for (size_type i = 0; i < Q; ++i) {
        scalar_type s = 0;
        for (size_type l = 0; l < N; ++l) s += F[i + Q * l] * S[l + N * k];
        out[i + Q * k] = s;
      }
    return;
  }
  law_.grad_sigma(E_, T_, params_);
  // The dispatch affects speed, not the result: the common sizes get fixed loop bounds, and other
  // cases, such as Q = N = 1, go through the runtime version.
  if (Q == 3 && N == 3)
    tangent_kernel<3, 3>(F, S, T_.data(), FT_.data(), out);
  else if (Q == 2 && N == 2)
    tangent_kernel<2, 2>(F, S, T_.data(), FT_.data(), out);
  else if (Q == 3 && N == 2)
    tangent_kernel<3, 2>(F, S, T_.data(), FT_.data(), out);
  else
    tangent_kernel<0, 0>(F, S, T_.data(), FT_.data(), out, Q, N);
}

// ---------------------------------------------------------------- incompressibility term

incomp_nonlinear_term::incomp_nonlinear_term(const mesh_fem &mf, const std::vector<scalar_type> &U, int kind)
    : mf_(mf), Q_(mf.get_qdim()), kind_(kind) {
  // Equality is required here, unlike in the elasticity term, because F has to be square to be
  // inverted.
  if (Q_ != mf.linked_mesh().dim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
  if (kind < 0 || kind > 2) LAVO_THROW_ERROR("wrong kind of incompressibility term: " << kind);
  U_ = extended_field(mf, U);
  const auto q = std::uint16_t(Q_);
  if (kind == 1)
    sizes_ = {1};
  else
    sizes_ = {q, q};
  F_.resize(Q_, Q_);
}

void incomp_nonlinear_term::compute(const element_eval_context &ctx, base_tensor &t) {
  const size_type Q = Q_;
  gather_convex(mf_, ctx.convex_num(), U_, coeff_);
  interpolate_gradient_at(ctx, coeff_, F_, dim_type(Q), scratch_);
  for (size_type i = 0; i < Q; ++i) F_(i, i) += 1.0;
  // After this line F_ holds the inverse of F and J its determinant, so F itself is no longer
  // available.
  const scalar_type J = lavo::dense_inverse(F_);
  t.adjust_sizes(sizes_);
  if (kind_ == 1) {
    // Zero when the deformation keeps volume. For F = diag(2, 1), J is 2 and the value is -1.
    t[0] = 1 - J;
    return;
  }
  // Kind 0 gives -J F^-T, which for F = diag(2, 1) is diag(-1, -2). Kind 2 uses the square root so
  // that a product of two such factors carries |J|; the absolute value keeps the root real.
  const scalar_type c = kind_ == 0 ? -J : -std::sqrt(std::fabs(J));
  for (size_type j = 0; j < Q; ++j)
    for (size_type i = 0; i < Q; ++i) t[i + Q * j] = c * F_(j, i);
}


// ---------------------------------------------------------------- procedures from a law

template <class MAT>
void asm_nonlinear_elasticity_tangent(MAT &K, const mesh_im &mim, const mesh_fem &mf, const std::vector<scalar_type> &U,
                                      const mesh_fem *mf_data, const std::vector<scalar_type> &params,
                                      const abstract_hyperelastic_law &law, const mesh_region &region) {
  // The law-level procedures check the space before building a term, so a wrong space is rejected
  // before U is extended. Kind 0 makes the term return the four-index tangent.
  asm_check::nonlinear_elasticity_qdim(mf, false);
  elasticity_nonlinear_term term(mf, U, mf_data, params, law, 0);
  asm_nonlinear_elasticity_tangent_with_term(K, mim, mf, mf_data, term, region);
}

template <class VEC>
void asm_nonlinear_elasticity_rhs(VEC &R, const mesh_im &mim, const mesh_fem &mf, const std::vector<scalar_type> &U,
                                  const mesh_fem *mf_data, const std::vector<scalar_type> &params,
                                  const abstract_hyperelastic_law &law, const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf, false);
  // Kind 1 matches the right-hand side text. The term is local and outlives the run, which ends
  // before this function returns.
  elasticity_nonlinear_term term(mf, U, mf_data, params, law, 1);
  asm_nonlinear_elasticity_rhs_with_term(R, mim, mf, mf_data, term, region);
}

scalar_type asm_elastic_energy(const mesh_im &mim, const mesh_fem &mf, const std::vector<scalar_type> &U,
                               const mesh_fem *mf_data, const std::vector<scalar_type> &params,
                               const abstract_hyperelastic_law &law, const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf, false);
  elasticity_nonlinear_term term(mf, U, mf_data, params, law, 2);
  // Starts at zero, because the program adds into it. The text contracts the single entry of the
  // kind 2 term and lists #2 only when a parameter space is registered.
  std::vector<scalar_type> V(1);
  asm_detail::program p(mf_data ? "V() += comp(NonLin(#1,#2))(i)" : "V() += comp(NonLin(#1))(i)");
  p.ga.add_mesh_im(mim);
  p.ga.add_mesh_fem(mf);
  if (mf_data) p.ga.add_mesh_fem(*mf_data);
  p.term(term).vector(V).run(region);
  return V[0];
}

template <class MAT>
void asm_nonlinear_incomp_tangent(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                                  const std::vector<scalar_type> &U, const std::vector<scalar_type> &P,
                                  const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf_u, true);
  // Kinds and argument positions belong together: the 0 and 2 here are the t0 and t2 that the
  // assembly text expects in that order.
  incomp_nonlinear_term t0(mf_u, U, 0), t2(mf_u, U, 2);
  asm_nonlinear_incomp_tangent_with_terms(K, B, mim, mf_u, mf_p, P, t0, t2, region);
}

template <class VEC>
void asm_nonlinear_incomp_rhs(VEC &RU, VEC &RP, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                              const std::vector<scalar_type> &U, const std::vector<scalar_type> &P,
                              const mesh_region &region) {
  asm_check::nonlinear_elasticity_qdim(mf_u, true);
  // Uses kind 1, the scalar 1 - J, as second term where the tangent uses kind 2.
  incomp_nonlinear_term t0(mf_u, U, 0), t1(mf_u, U, 1);
  asm_nonlinear_incomp_rhs_with_terms(RU, RP, mim, mf_u, mf_p, P, t0, t1, region);
}

// The templates are defined in this source file, so other files can link only against the
// instances listed below; another matrix or vector type needs its own line.
typedef lavo::col_matrix<lavo::wsvector<scalar_type>> nl_rmat;
template void asm_nonlinear_elasticity_tangent(nl_rmat &, const mesh_im &, const mesh_fem &,
                                               const std::vector<scalar_type> &, const mesh_fem *,
                                               const std::vector<scalar_type> &, const abstract_hyperelastic_law &,
                                               const mesh_region &);
template void asm_nonlinear_elasticity_rhs(std::vector<scalar_type> &, const mesh_im &, const mesh_fem &,
                                           const std::vector<scalar_type> &, const mesh_fem *,
                                           const std::vector<scalar_type> &, const abstract_hyperelastic_law &,
                                           const mesh_region &);
template void asm_nonlinear_incomp_tangent(nl_rmat &, nl_rmat &, const mesh_im &, const mesh_fem &, const mesh_fem &,
                                           const std::vector<scalar_type> &, const std::vector<scalar_type> &,
                                           const mesh_region &);
template void asm_nonlinear_incomp_rhs(std::vector<scalar_type> &, std::vector<scalar_type> &, const mesh_im &,
                                       const mesh_fem &, const mesh_fem &, const std::vector<scalar_type> &,
                                       const std::vector<scalar_type> &, const mesh_region &);

namespace asm_check {

// With exactly set, a 2D mesh accepts 2 components only; without it, 2 or more. A field with fewer
// components than the mesh has dimensions is refused in both cases.
void nonlinear_elasticity_qdim(const mesh_fem &mf, bool exactly) {
  const size_type q = mf.get_qdim(), N = mf.linked_mesh().dim();
  if (exactly ? q != N : q < N) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

} // namespace asm_check

} // namespace velmor
