/*
 * Evaluates nodal frictional contact by projecting augmented multipliers and turning the result
 * into tangent blocks and right-hand sides. The matrices and parameters have to be in place first;
 * assemble_contact_terms then checks sizes, scales the contact rows if needed, computes aug_LN and
 * aug_LT, and hands them to build_matrices and build_rhs. Those two share the augmented
 * multipliers as members, so their order matters. The ball projection and its two derivatives
 * supply the friction part, and terms() gives both builders the position of each block.
 */
#include "contact/velmor_nodal_contact.h"

#include <cmath>

#include "core/core_error.h"

namespace velmor {

namespace {

double norm2(const double *x, size_type n) {
  double s = 0.0;
  for (size_type i = 0; i < n; ++i) s += x[i] * x[i];
  return std::sqrt(s);
}

/// Row i of B times x.
double row_dot(const lavo::rsvector<double> &row, const std::vector<double> &x) {
  // There is no bounds check here: x must reach the largest column index of the row. During
  // assembly check_sizes has already compared the displacement lengths with the column counts.
  double s = 0.0;
  for (auto it = row.begin(); it != row.end(); ++it) s += it.value() * x[it.index()];
  return s;
}

/// y += B^T x.
void add_transposed_product(const contact_row_matrix &B, const std::vector<double> &x, std::vector<double> &y) {
  for (size_type i = 0; i < B.nrows(); ++i) {
    const double xi = x[i];
    // A zero multiplier adds nothing, so its row need not be walked; nodes whose projected
    // multiplier is zero take this path.
    if (xi == 0.0) continue;
    for (auto it = B.row(i).begin(); it != B.row(i).end(); ++it) y[it.index()] += it.value() * xi;
  }
}

/// T := -B^T (B: m rows of length n; T: n by m).
void set_minus_transposed(const contact_row_matrix &B, contact_term_matrix &T) {
  // Row i of B becomes column i of T, so the result can be written column by column, which is how
  // T is stored.
  T.resize(B.ncols(), B.nrows());
  T.clear();
  for (size_type i = 0; i < B.nrows(); ++i) {
    lavo::wsvector<double> &c = T.col(i);
    for (auto it = B.row(i).begin(); it != B.row(i).end(); ++it) c.write_element(it.index(), -it.value());
  }
}

/// T := S^T.
void set_transposed(const contact_term_matrix &S, contact_term_matrix &T) {
  T.resize(S.ncols(), S.nrows());
  T.clear();
  for (size_type j = 0; j < S.ncols(); ++j)
    for (auto it = S.col(j).begin(); it != S.col(j).end(); ++it) T.col(it.index()).add_element(j, it.value());
}

/// A += (-r aB^T) L, with L a term matrix of one row per row of aB.
void add_symmetric_part(const contact_row_matrix &aB, const contact_term_matrix &L, double r,
                        contact_term_matrix &A) {
  // Column j of A receives the sum over i of -r L(i, j) times row i of aB. With r = 2, an aB entry
  // of 3 and L = -3, f is 6 and the contribution is 18, positive on the diagonal.
  for (size_type j = 0; j < L.ncols(); ++j) {
    lavo::wsvector<double> &c = A.col(j);
    for (auto it = L.col(j).begin(); it != L.col(j).end(); ++it) {
      const double f = -r * it.value();
      const lavo::rsvector<double> &row = aB.row(it.index());
      for (auto jt = row.begin(); jt != row.end(); ++jt) c.add_element(jt.index(), f * jt.value());
    }
  }
}

// Rows come in groups of `block` per node, so integer division finds the node: with block 2, rows
// 0 and 1 use alpha[0], rows 2 and 3 use alpha[1]. A block of zero would divide by zero, and alpha
// needs one entry per group.
void scale_rows(const contact_row_matrix &B, const std::vector<double> &alpha, size_type block,
                contact_row_matrix &aB) {
  aB = B;
  for (size_type i = 0; i < aB.nrows(); ++i) {
    const double a = alpha[i / block];
    lavo::rsvector<double> &row = aB.row(i);
    for (size_type k = 0; k < row.nnz(); ++k) row.entries()[k].e *= a;
  }
}

// A term that already has the right shape is left with its old entries, so callers clear it before
// adding to it.
void size_term(contact_term_matrix &T, size_type m, size_type n) {
  if (T.nrows() != m || T.ncols() != n) T.resize(m, n);
}

void size_vector(std::vector<double> &v, size_type m) {
  if (v.size() != m) v.assign(m, 0.0);
}

// Marks a term that the current form lacks. It is the largest size_type, so it must not be used as
// an index; the tests on frictionless and two_displacements keep the builders from doing so.
const size_type none = size_type(-1);

} // namespace

// ---------------------------------------------------------------- ball projections

void project_on_ball(double *x, size_type n, double rho) {
  // A radius of zero or less reduces the ball to the origin. Without this exit a negative rho
  // would pass the test below and reverse x instead of cancelling it.
  if (rho <= 0.0) {
    for (size_type i = 0; i < n; ++i) x[i] = 0.0;
    return;
  }
  // For x = (3, 4) and rho = 2 the norm is 5 and x becomes (1.2, 1.6). A zero x never reaches the
  // division, since a positive rho is not below 0.
  const double nx = norm2(x, n);
  if (rho < nx)
    for (size_type i = 0; i < n; ++i) x[i] *= rho / nx;
}

// The projection has a kink at |x| = rho; there this takes the outer (slip) formula, as the radius
// derivative does, so both describe the same branch.
void project_on_ball_gradient(const double *x, size_type n, double rho, double *G) {
  for (size_type i = 0; i < n * n; ++i) G[i] = 0.0;
  if (rho <= 0.0) return;
  const double nx = norm2(x, n);
  if (nx >= rho) {
    // nx >= rho > 0: the outer formula is defined.
    const double f = rho / nx, nx2 = nx * nx;
    // For x = (3, 4), rho = 2: f = 0.4 and G = (0.256, -0.192; -0.192, 0.144). G x is zero,
    // because lengthening x outside the ball does not move its projection. With n = 1 the whole
    // outer derivative is therefore zero.
    for (size_type j = 0; j < n; ++j)
      for (size_type i = 0; i < n; ++i) G[i + n * j] = f * ((i == j ? 1.0 : 0.0) - x[i] * x[j] / nx2);
  } else {
    for (size_type i = 0; i < n; ++i) G[i + n * i] = 1.0;
  }
}

void project_on_ball_radius_derivative(const double *x, size_type n, double rho, double *w) {
  const double nx = norm2(x, n);
  // Requiring rho > 0 as well as nx >= rho also keeps nx nonzero for the division below. For x =
  // (3, 4) and rho = 2, w is (0.6, 0.8).
  const bool outer = rho > 0.0 && nx >= rho;
  for (size_type i = 0; i < n; ++i) w[i] = outer ? x[i] / nx : 0.0;
}

void Gram_Schmidt_tangent_basis(size_type nbf, const bgeot::base_small_vector &n,
                                std::vector<bgeot::base_small_vector> &t) {
  const size_type N = nbf + 1;
  LAVO_ASSERT_THROW(n.size() == N, "dimensions mismatch");
  t.resize(nbf);
  size_type accepted = 0;
  // At most one of the N coordinate vectors is lost to the normal direction, so the loop tries all
  // N but stops at nbf. For n = (1, 0), e_0 leaves no remainder and is dropped, and e_1 is taken;
  // for n = (0.6, 0.8), e_0 leaves (0.64, -0.48), normalized to (0.8, -0.6).
  for (size_type j = 0; j < N && accepted < nbf; ++j) {
    bgeot::base_small_vector v(N);
    v[j] = 1.0;
    // v is still e_j here, so its dot product with n is the single entry n[j].
    double s = v[j] * n[j];
    for (size_type m = 0; m < N; ++m) v[m] -= s * n[m];
    for (size_type k = 0; k < accepted; ++k) {
      s = 0.0;
      for (size_type m = 0; m < N; ++m) s += v[m] * t[k][m];
      for (size_type m = 0; m < N; ++m) v[m] -= s * t[k][m];
    }
    double nv = 0.0;
    for (size_type m = 0; m < N; ++m) nv += v[m] * v[m];
    nv = std::sqrt(nv);
    // A short remainder means the candidate nearly lies in the span of n and the accepted vectors;
    // normalizing it would amplify rounding errors. A NaN norm fails this test too, so a NaN
    // normal ends in the error below.
    if (nv >= 0.001) {
      for (size_type m = 0; m < N; ++m) v[m] /= nv;
      t[accepted++] = v;
    }
  }
  LAVO_ASSERT_THROW(accepted == nbf,
                    "Gram-Schmidt algorithm to find an orthonormal basis for the tangential displacement failed");
}

void assign_node_parameter(std::vector<double> &dst, const std::vector<double> &src, size_type nbc,
                           const char *message) {
  if (src.size() == 1)
    dst.assign(nbc, src[0]);
  else if (src.size() == nbc)
    dst = src;
  else
    LAVO_THROW_ERROR(message);
}

// ---------------------------------------------------------------- nodal contact terms

size_type Coulomb_friction_terms::nb_terms() const {
  // These counts must agree with the positions handed out by terms(), since assemble_contact_terms
  // checks matl and vecl against them before indexing.
  if (two_displacements) return frictionless ? 7 : 13;
  return frictionless ? 4 : 8;
}

// The initializer follows the declaration order of term_index, so reordering its fields would
// silently shift the positions. The friction terms come after the frictionless ones, which keep
// their places in both forms.
Coulomb_friction_terms::term_index Coulomb_friction_terms::terms() const {
  term_index t;
  if (two_displacements) {
    t = {0, 1, 2, 3, 4, 5, 6, none, none, none, none, none, none};
    if (!frictionless) t.u1lT = 7, t.lTu1 = 8, t.u2lT = 9, t.lTu2 = 10, t.lTlT = 11, t.lTlN = 12;
  } else {
    t = {0, none, 1, 2, none, none, 3, none, none, none, none, none, none};
    if (!frictionless) t.u1lT = 4, t.lTu1 = 5, t.lTlT = 6, t.lTlN = 7;
  }
  return t;
}

// Per-node lengths are checked against nbc(), the row count of BN1, so BN1 must be set before this
// call.
void Coulomb_friction_terms::set_parameters(const std::vector<double> &r_value, const std::vector<double> &gap_value,
                                            const std::vector<double> &alpha_value,
                                            const std::vector<double> &friction_value) {
  LAVO_ASSERT_THROW(r_value.size() == 1, "Parameter r should be a scalar");
  r = r_value[0];
  assign_node_parameter(gap, gap_value, nbc(), "Parameter gap has a wrong size");
  assign_node_parameter(alpha, alpha_value, nbc(), "Parameter alpha has a wrong size");
  if (!frictionless)
    assign_node_parameter(friction_coeff, friction_value, nbc(), "Parameter friction_coeff has a wrong size");
}

void Coulomb_friction_terms::set_BN1(const contact_row_matrix &m) {
  BN1 = m;
  // Otherwise the next assembly would combine the new matrix with scaled rows of the old one.
  scaled_ready = false;
}
void Coulomb_friction_terms::set_BT1(const contact_row_matrix &m) {
  BT1 = m;
  scaled_ready = false;
}
void Coulomb_friction_terms::set_BN2(const contact_row_matrix &m) {
  BN2 = m;
  scaled_ready = false;
}
void Coulomb_friction_terms::set_BT2(const contact_row_matrix &m) {
  BT2 = m;
  scaled_ready = false;
}

void Coulomb_friction_terms::prepare_scaled_matrices() {
  const size_type nf = nbf();
  scale_rows(BN1, alpha, 1, alpha_BN1);
  if (two_displacements) scale_rows(BN2, alpha, 1, alpha_BN2);
  // nbf() is zero when BT1 has fewer rows than there are nodes, or there are no nodes; scale_rows
  // would then divide by zero, so the matrices are copied as they are.
  if (!frictionless && nf) {
    scale_rows(BT1, alpha, nf, alpha_BT1);
    if (two_displacements) scale_rows(BT2, alpha, nf, alpha_BT2);
  } else if (!frictionless) {
    alpha_BT1 = BT1;
    if (two_displacements) alpha_BT2 = BT2;
  }
  scaled_ready = true;
}

void Coulomb_friction_terms::check_sizes(const std::vector<double> &u1, const std::vector<double> &u2,
                                         const std::vector<double> &lambda_N,
                                         const std::vector<double> &lambda_T) const {
  const size_type n = nbc();
  // Every later step divides by nbc or by r.
  LAVO_ASSERT_THROW(n > 0, "Contact brick: no contact node");
  LAVO_ASSERT_THROW(r > 0.0, "Parameter r should be positive");
  LAVO_ASSERT_THROW(lambda_N.size() == n, "Wrong size of multiplier for the contact condition");
  LAVO_ASSERT_THROW(u1.size() == BN1.ncols(), "dimensions mismatch");
  LAVO_ASSERT_THROW(gap.size() == n && alpha.size() == n, "dimensions mismatch");
  if (two_displacements)
    LAVO_ASSERT_THROW(BN2.nrows() == n && u2.size() == BN2.ncols(), "dimensions mismatch");
  if (!frictionless) {
    const size_type nf = nbf();
    // nbf() rounds down, so the next check on BT1 also catches a row count that is not a multiple
    // of nbc: 7 rows for 3 nodes give nf = 2, and 6 differs from 7.
    LAVO_ASSERT_THROW(lambda_T.size() == n * nf, "Wrong size of multiplier for the friction condition");
    LAVO_ASSERT_THROW(BT1.nrows() == n * nf && BT1.ncols() == u1.size(), "dimensions mismatch");
    LAVO_ASSERT_THROW(friction_coeff.size() == n, "dimensions mismatch");
    if (two_displacements)
      LAVO_ASSERT_THROW(BT2.nrows() == n * nf && BT2.ncols() == u2.size(), "dimensions mismatch");
  }
}

void Coulomb_friction_terms::compute_augmented_multipliers(const std::vector<double> &u1,
                                                           const std::vector<double> &u2,
                                                           const std::vector<double> &lambda_N,
                                                           const std::vector<double> &lambda_T) {
  const size_type n = nbc();
  aug_LN.resize(n);
  for (size_type i = 0; i < n; ++i) {
    double s = row_dot(alpha_BN1.row(i), u1);
    if (two_displacements) s += row_dot(alpha_BN2.row(i), u2);
    // alpha multiplies only the gap, as the scaled rows already carry it in s. With lambda_N = -1,
    // r = 10, alpha = 1, gap = 0.2 and BN u = 0.5 the result is -1 + 2 - 5 = -4, a node in
    // contact; with BN u = 0 it is 1, out of contact.
    aug_LN[i] = lambda_N[i] + r * alpha[i] * gap[i] - r * s;
  }
  if (frictionless) return;
  aug_LT.resize(BT1.nrows());
  for (size_type i = 0; i < BT1.nrows(); ++i) {
    double s = row_dot(alpha_BT1.row(i), u1);
    if (two_displacements) s += row_dot(alpha_BT2.row(i), u2);
    aug_LT[i] = lambda_T[i] - r * s;
  }
}

void Coulomb_friction_terms::assemble_contact_terms(const std::vector<double> &u1,
                                                    const std::vector<double> &u2,
                                                    const std::vector<double> &lambda_N,
                                                    const std::vector<double> &lambda_T,
                                                    std::vector<contact_term_matrix> &matl,
                                                    std::vector<std::vector<double>> &vecl,
                                                    bool build_matrix, bool build_rhs_) {
  LAVO_ASSERT_THROW(matl.size() == nb_terms() && vecl.size() == nb_terms(),
                    "Wrong number of terms for the contact brick");
  // This comes before scaling and the row products, which index alpha and the displacements
  // without checks.
  check_sizes(u1, u2, lambda_N, lambda_T);
  if (!scaled_ready) prepare_scaled_matrices();
  compute_augmented_multipliers(u1, u2, lambda_N, lambda_T);
  // The matrices come from the augmented multipliers before their projection.
  if (build_matrix) build_matrices(lambda_N, matl);
  // This call leaves the projected values in aug_LN and aug_LT; an assembly of matrices alone
  // leaves the unprojected ones.
  if (build_rhs_) build_rhs(lambda_N, lambda_T, vecl);
}

// First builds the displacement-multiplier blocks with the projection's derivative applied, then
// transposes them into the multiplier rows. Only after that does the form matter: the symmetric
// one keeps these blocks and adds displacement stiffness, the other replaces them by plain
// transposes of the contact matrices.
void Coulomb_friction_terms::build_matrices(const std::vector<double> &lambda_N,
                                            std::vector<contact_term_matrix> &matl) {
  const term_index ti = terms();
  const size_type n = nbc(), nf = nbf(), n1 = BN1.ncols(), n2 = two_displacements ? BN2.ncols() : 0;

  size_term(matl[ti.lNlN], n, n);
  matl[ti.lNlN].clear();
  size_term(matl[ti.u1u1], n1, n1);
  matl[ti.u1u1].clear();
  if (two_displacements) {
    size_term(matl[ti.u2u2], n2, n2);
    matl[ti.u2u2].clear();
  }

  set_minus_transposed(alpha_BN1, matl[ti.u1lN]);
  if (two_displacements) set_minus_transposed(alpha_BN2, matl[ti.u2lN]);
  for (size_type i = 0; i < n; ++i)
    if (aug_LN[i] >= 0.0) { // not in contact
      // Out of contact the projection is constantly zero, so the displacement drops out of this
      // node's normal equation once the block is transposed. What remains is -1/r on the diagonal,
      // which with a right-hand side of lambda_N / r drives the multiplier to zero. An aug_LN of
      // exactly zero counts as out of contact.
      matl[ti.u1lN].col(i).clear();
      if (two_displacements) matl[ti.u2lN].col(i).clear();
      matl[ti.lNlN].write(i, i, -1.0 / r);
    }
  set_transposed(matl[ti.u1lN], matl[ti.lNu1]);
  if (two_displacements) set_transposed(matl[ti.u2lN], matl[ti.lNu2]);

  if (!frictionless) {
    const size_type nt = n * nf;
    size_term(matl[ti.u1lT], n1, nt);
    matl[ti.u1lT].clear();
    size_term(matl[ti.lTlN], nt, n);
    matl[ti.lTlN].clear();
    size_term(matl[ti.lTlT], nt, nt);
    matl[ti.lTlT].clear();
    if (two_displacements) {
      size_term(matl[ti.u2lT], n2, nt);
      matl[ti.u2lT].clear();
    }
    G_.resize(std::size_t(nf) * nf);
    v_.resize(nf);
    for (size_type i = 0; i < n; ++i) {
      // The radius uses the current lambda_N, not aug_LN. With a positive coefficient, a lambda_N
      // of zero or more gives no ball: G_ and v_ vanish and only -1/r remains on this node's
      // (lT,lT) diagonal.
      const double theta = -friction_coeff[i] * lambda_N[i];
      const double *x = aug_LT.data() + std::size_t(i) * nf;
      project_on_ball_gradient(x, nf, theta, G_.data());
      // Column k collects -G(k, j) times scaled tangential row j, so the transpose taken later
      // gives the multiplier row -G alpha BT. The factor r of the augmentation has cancelled
      // against the 1/r of the friction equation.
      for (size_type k = 0; k < nf; ++k) {
        lavo::wsvector<double> &c1 = matl[ti.u1lT].col(i * nf + k);
        for (size_type j = 0; j < nf; ++j) {
          const double g = G_[k + nf * j];
          // Zeros are common here, off the diagonal for a sticking node and everywhere when theta
          // <= 0; skipping them avoids needless work and entries.
          if (g == 0.0) continue;
          const lavo::rsvector<double> &row1 = alpha_BT1.row(i * nf + j);
          for (auto it = row1.begin(); it != row1.end(); ++it) c1.add_element(it.index(), -g * it.value());
          if (two_displacements) {
            lavo::wsvector<double> &c2 = matl[ti.u2lT].col(i * nf + k);
            const lavo::rsvector<double> &row2 = alpha_BT2.row(i * nf + j);
            for (auto it = row2.begin(); it != row2.end(); ++it) c2.add_element(it.index(), -g * it.value());
          }
        }
      }
      project_on_ball_radius_derivative(x, nf, theta, v_.data());
      // Chain rule through the radius, whose derivative in lambda_N is -friction_coeff. With
      // coefficient 0.5, lambda_N = -4, x = (3, 4) and r = 10, theta is 2, v_ is (0.6, 0.8) and
      // the entries are -0.03 and -0.04.
      for (size_type k = 0; k < nf; ++k) matl[ti.lTlN].write(i * nf + k, i, -friction_coeff[i] * v_[k] / r);
      // A sticking node has G = I, so its block is zero and lambda_T is left free to enforce zero
      // slip.
      for (size_type k = 0; k < nf; ++k)
        for (size_type j = 0; j < nf; ++j)
          matl[ti.lTlT].write(i * nf + j, i * nf + k, (G_[j + nf * k] - (j == k ? 1.0 : 0.0)) / r);
    }
    set_transposed(matl[ti.u1lT], matl[ti.lTu1]);
    if (two_displacements) set_transposed(matl[ti.u2lT], matl[ti.lTu2]);
  }

  if (symmetric_form) {
    // (lN,u1) already has empty rows for nodes out of contact, so only nodes in contact add
    // stiffness. This must follow the transposes above, which fill that block.
    add_symmetric_part(alpha_BN1, matl[ti.lNu1], r, matl[ti.u1u1]);
    if (two_displacements) add_symmetric_part(alpha_BN2, matl[ti.lNu2], r, matl[ti.u2u2]);
    if (!frictionless) {
      add_symmetric_part(alpha_BT1, matl[ti.lTu1], r, matl[ti.u1u1]);
      if (two_displacements) add_symmetric_part(alpha_BT2, matl[ti.lTu2], r, matl[ti.u2u2]);
    }
  } else {
    // Here the displacement equation takes the multipliers unprojected, as build_rhs does, so each
    // node contributes whatever its contact state. These blocks can be overwritten only now,
    // because the multiplier rows were transposed from their earlier contents.
    set_minus_transposed(BN1, matl[ti.u1lN]);
    if (two_displacements) set_minus_transposed(BN2, matl[ti.u2lN]);
    if (!frictionless) {
      set_minus_transposed(BT1, matl[ti.u1lT]);
      if (two_displacements) set_minus_transposed(BT2, matl[ti.u2lT]);
    }
  }
}

void Coulomb_friction_terms::build_rhs(const std::vector<double> &lambda_N, const std::vector<double> &lambda_T,
                                       std::vector<std::vector<double>> &vecl) {
  const term_index ti = terms();
  const size_type n = nbc(), nf = nbf();
  // Projects in place on the non-positive half line, using the same >= 0 test as build_matrices so
  // that matrix and right-hand side agree on the contact state.
  for (size_type i = 0; i < n; ++i)
    if (aug_LN[i] >= 0.0) aug_LN[i] = 0.0;
  if (!frictionless)
    for (size_type i = 0; i < n; ++i)
      project_on_ball(aug_LT.data() + std::size_t(i) * nf, nf, -friction_coeff[i] * lambda_N[i]);

  std::vector<double> &v1 = vecl[ti.u1u1];
  size_vector(v1, BN1.ncols());
  // This choice must match the branch on symmetric_form in build_matrices: projected multipliers
  // for the symmetric form, the raw unknowns otherwise.
  const std::vector<double> &LN = symmetric_form ? aug_LN : lambda_N;
  const std::vector<double> &LT = symmetric_form ? aug_LT : lambda_T;
  add_transposed_product(BN1, LN, v1);
  if (!frictionless) add_transposed_product(BT1, LT, v1);
  if (two_displacements) {
    std::vector<double> &v2 = vecl[ti.u2u2];
    size_vector(v2, BN2.ncols());
    add_transposed_product(BN2, LN, v2);
    if (!frictionless) add_transposed_product(BT2, LT, v2);
  }

  std::vector<double> &vN = vecl[ti.lNlN];
  vN.resize(n);
  // In contact this reduces to alpha (BN u - gap): lambda_N = -1 and aug_LN = -4 with r = 10 give
  // 0.3, the 0.5 - 0.2 of the penetration. Out of contact it is lambda_N / r.
  for (size_type i = 0; i < n; ++i) vN[i] = (lambda_N[i] - aug_LN[i]) / r;
  if (!frictionless) {
    std::vector<double> &vT = vecl[ti.lTlT];
    vT.resize(aug_LT.size());
    // While sticking, the projection changes nothing and this is the scaled slip alpha BT u; while
    // slipping, it measures how far lambda_T is from the ball's boundary point.
    for (size_type i = 0; i < aug_LT.size(); ++i) vT[i] = (lambda_T[i] - aug_LT[i]) / r;
  }
}

} // namespace velmor
