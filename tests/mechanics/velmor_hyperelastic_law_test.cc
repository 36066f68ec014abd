// Hyperelastic laws checked against mathematics: the stress is the derivative of the
// energy and the tangent the derivative of the stress (central differences along
// symmetric directions), closed forms at chosen strains, and the lookups by name.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "velmor_failure_table.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_laws.h"

namespace {

using namespace velmor;
using bgeot_test::message_of;

// The three-dimensional laws come before the wrappers because the wrappers are built from them,
// and objects at namespace scope in one file are initialised in order of definition. The case
// tables below keep plain pointers to all of these, so the laws have to outlive every test.
const SaintVenant_Kirchhoff_hyperelastic_law svk;
const Mooney_Rivlin_hyperelastic_law mr;
const Ciarlet_Geymonat_hyperelastic_law cg;
const plane_strain_hyperelastic_law svk_2d(svk), mr_2d(mr), cg_2d(cg);

// Builds an N x N matrix from its entries listed column by column. The list needs exactly N * N
// values, since the copy does not check its length. The matrices passed in this file are
// symmetric, so reading a list by rows would give the same result.
base_matrix square(size_type N, std::vector<double> colmajor) {
  base_matrix A(N, N);
  std::copy(colmajor.begin(), colmajor.end(), A.data());
  return A;
}

/// A symmetric strain of moderate size, the same for every law.
base_matrix sample_strain(size_type N) {
  const double v[9] = {0.12, -0.05, 0.03, -0.05, 0.08, 0.04, 0.03, 0.04, -0.06};
  base_matrix E(N, N);
  for (size_type j = 0; j < N; ++j)
    for (size_type i = 0; i < N; ++i) E(i, j) = v[std::min(i, j) * 3 + std::max(i, j)];
  return E;
}

/// The symmetric unit direction of entry pair (k, l).
base_matrix direction(size_type N, size_type k, size_type l) {
  // For k == l both assignments hit the same entry, which stays 1. For k != l two entries are set,
  // so a contraction with H counts the pair twice, e.g. S : H = S(0,1) + S(1,0), and the
  // derivative along H does the same.
  base_matrix H(N, N);
  H(k, l) = 1;
  H(l, k) = 1;
  return H;
}

// Returns E + h H and leaves E as it was; a negative h gives the backward point of a central
// difference. H must be the same size as E, as the entries are paired by their position in
// storage.
base_matrix plus(const base_matrix &E, const base_matrix &H, double h) {
  base_matrix R(E);
  for (std::size_t p = 0; p < R.as_vector().size(); ++p) R.data()[p] += h * H.data()[p];
  return R;
}

// The tensor gets its four dimensions from E before the call, because grad_sigma fills what it is
// given: the failure test below shows that a tensor of the wrong order or too small is refused.
base_tensor tangent(const abstract_hyperelastic_law &law, const base_matrix &E, const law_parameters &p) {
  const auto n = std::uint16_t(E.nrows());
  base_tensor T(n, n, n, n);
  law.grad_sigma(E, T, p);
  return T;
}

// As with the tangent, the result is sized from E first, since sigma reports a dimension mismatch
// for a target of another size.
base_matrix stress(const abstract_hyperelastic_law &law, const base_matrix &E, const law_parameters &p) {
  base_matrix S(E.nrows(), E.nrows());
  law.sigma(E, S, p);
  return S;
}

// One law with the strain dimension and parameters to test it at. The pointer does not own the
// law.
struct law_case {
  const char *name;
  const abstract_hyperelastic_law *law;
  size_type N;
  law_parameters params;
};

// The second Ciarlet-Geymonat row applies the three-dimensional law directly to a 2 x 2 strain.
// Its stress and tangent must still be derivatives there, although the law is not at rest at E =
// 0, which is why the natural state test skips that row.
const law_case law_cases[] = {
    {"Saint-Venant Kirchhoff 3D", &svk, 3, {1.5, 0.7}},
    {"Saint-Venant Kirchhoff 2D", &svk, 2, {1.5, 0.7}},
    {"Mooney-Rivlin", &mr, 3, {0.8, 0.3}},
    {"Ciarlet-Geymonat 3D", &cg, 3, {1.2, 0.5, 0.3}},
    {"Ciarlet-Geymonat 2D", &cg, 2, {1.2, 0.5, 0.3}},
    {"plane strain Saint-Venant Kirchhoff", &svk_2d, 2, {1.5, 0.7}},
    {"plane strain Mooney-Rivlin", &mr_2d, 2, {0.8, 0.3}},
    {"plane strain Ciarlet-Geymonat", &cg_2d, 2, {1.2, 0.5, 0.3}},
};

TEST(HyperelasticLaw, StressAndTangentAreDerivativesOfEnergyAndStress) {
  // With h = 1e-6 the truncation error of a central difference is of order h^2 = 1e-12 and the
  // rounding error roughly 1e-16 / 1e-6 = 1e-10, both well under the tolerances used below.
  const double h = 1e-6;
  for (const law_case &c : law_cases) {
    SCOPED_TRACE(c.name);
    const size_type N = c.N;
    const base_matrix E = sample_strain(N);
    const base_matrix S = stress(*c.law, E, c.params);
    const base_tensor T = tangent(*c.law, E, c.params);
    // Pairs with k <= l cover all symmetric directions: 3 for N = 2 and 6 for N = 3.
    for (size_type l = 0; l < N; ++l)
      for (size_type k = 0; k <= l; ++k) {
        const base_matrix H = direction(N, k, l);
        // dW along H is the contraction S : H.
        const double dW = (c.law->strain_energy(plus(E, H, h), c.params) -
                           c.law->strain_energy(plus(E, H, -h), c.params)) / (2 * h);
        double SH = 0;
        for (size_type p = 0; p < N * N; ++p) SH += S.data()[p] * H.data()[p];
        // The factor 1 + |SH| makes the tolerance absolute where the derivative is near zero and
        // relative where it is large.
        EXPECT_NEAR(dW, SH, 1e-7 * (1 + std::fabs(SH))) << "direction " << k << l;
        // dS along H is T : H.
        const base_matrix Sp = stress(*c.law, plus(E, H, h), c.params);
        const base_matrix Sm = stress(*c.law, plus(E, H, -h), c.params);
        for (size_type j = 0; j < N; ++j)
          for (size_type i = 0; i < N; ++i) {
            // The contraction runs over all (a, b), so an off-diagonal H picks up both T(i,j,k,l)
            // and T(i,j,l,k), matching a perturbation that moves both entries of E.
            double TH = 0;
            for (size_type b = 0; b < N; ++b)
              for (size_type a = 0; a < N; ++a) TH += T.element_4d(i, j, a, b) * H(a, b);
            EXPECT_NEAR((Sp(i, j) - Sm(i, j)) / (2 * h), TH, 1e-6 * (1 + std::fabs(TH)))
                << "S(" << i << "," << j << ") along " << k << l;
          }
      }
  }
}

TEST(HyperelasticLaw, NaturalStateHasNoEnergyNorStress) {
  for (const law_case &c : law_cases) {
    SCOPED_TRACE(c.name);
    // The Ciarlet-Geymonat coefficients are those of three dimensions: applied directly
    // to a 2 x 2 strain the law is not at rest at E = 0 (its plane-strain form is).
    if (c.law == &cg && c.N == 2) continue;
    const base_matrix E(c.N, c.N);
    EXPECT_NEAR(c.law->strain_energy(E, c.params), 0.0, 1e-14);
    const base_matrix S = stress(*c.law, E, c.params);
    for (double v : S.as_vector()) EXPECT_NEAR(v, 0.0, 1e-14);
  }
}

/// lambda d(i,j) d(k,l) + mu (d(i,k) d(j,l) + d(i,l) d(j,k)).
double isotropic(double lambda, double mu, size_type i, size_type j, size_type k, size_type l) {
  // The comparisons count as 0 or 1. With lambda = 1.5 and mu = 0.7, component (0,0,0,0) is 1.5 +
  // 2 * 0.7 = 2.9, (0,0,1,1) is 1.5 and (0,1,0,1) is 0.7.
  return lambda * (i == j && k == l) + mu * ((i == k && j == l) + (i == l && j == k));
}

TEST(HyperelasticLaw, LinearisationsAtRestAreIsotropicElasticity) {
  // Saint-Venant Kirchhoff is the isotropic tensor of its Lame coefficients everywhere;
  // Ciarlet-Geymonat linearises at rest to lambda = p1, mu = p2.
  struct {
    const char *name;
    const abstract_hyperelastic_law *law;
    size_type N;
    law_parameters params;
    double lambda, mu;
  } cases[] = {
      {"svk 3D", &svk, 3, {1.5, 0.7}, 1.5, 0.7},
      {"svk 2D", &svk, 2, {1.5, 0.7}, 1.5, 0.7},
      {"svk plane strain", &svk_2d, 2, {1.5, 0.7}, 1.5, 0.7},
      {"cg 3D", &cg, 3, {1.2, 0.5, 0.3}, 1.2, 0.5},
      {"cg plane strain", &cg_2d, 2, {1.2, 0.5, 0.3}, 1.2, 0.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The tangent is taken at zero strain, where the third Ciarlet-Geymonat parameter, 0.3 here,
    // must drop out: the expected tensor is built from the first two alone.
    const base_tensor T = tangent(*c.law, base_matrix(c.N, c.N), c.params);
    for (size_type l = 0; l < c.N; ++l)
      for (size_type k = 0; k < c.N; ++k)
        for (size_type j = 0; j < c.N; ++j)
          for (size_type i = 0; i < c.N; ++i)
            EXPECT_NEAR(T.element_4d(i, j, k, l), isotropic(c.lambda, c.mu, i, j, k, l), 1e-13);
  }
}

TEST(HyperelasticLaw, ClosedFormsOfEnergyAndStress) {
  // Saint-Venant Kirchhoff: W = mu |E|^2 + lambda/2 (tr E)^2, S = lambda tr E I + 2 mu E.
  const base_matrix E = square(2, {0.1, 0.02, 0.02, -0.03});
  const double lambda = 2, mu = 0.5, tr = 0.07;
  // By hand: |E|^2 = 0.01 + 0.0008 + 0.0009 = 0.0117, so W = 0.5 * 0.0117 + 0.0049 = 0.01075. The
  // off-diagonal entry counts twice in |E|^2. The stresses checked next come to 0.24, 0.02 and
  // 0.11.
  EXPECT_NEAR(svk.strain_energy(E, {lambda, mu}), mu * (0.01 + 2 * 0.0004 + 0.0009) + lambda / 2 * tr * tr, 1e-15);
  const base_matrix S = stress(svk, E, {lambda, mu});
  EXPECT_NEAR(S(0, 0), lambda * tr + 2 * mu * 0.1, 1e-15);
  EXPECT_NEAR(S(1, 0), 2 * mu * 0.02, 1e-15);
  EXPECT_NEAR(S(1, 1), lambda * tr - 2 * mu * 0.03, 1e-15);
  // The plane-strain wrapper of Saint-Venant Kirchhoff is the law itself on 2 x 2 strains.
  EXPECT_NEAR(svk_2d.strain_energy(E, {lambda, mu}), svk.strain_energy(E, {lambda, mu}), 1e-15);

  // Mooney-Rivlin under an isochoric stretch l (G = diag(l^2, 1/l, 1/l), det G = 1):
  // j1 = l^2 + 2/l and j2 = 2l + 1/l^2.
  const double l = 1.3, C1 = 0.8, C2 = 0.3;
  // The strain is (G - I) / 2, the inverse of G = 2E + I. As det G = 1, the volume scaling in j1
  // and j2 drops out, and at l = 1 both brackets of the energy would be 3 - 3 = 0.
  const base_matrix Eiso = square(3, {(l * l - 1) / 2, 0, 0, 0, (1 / l - 1) / 2, 0, 0, 0, (1 / l - 1) / 2});
  EXPECT_NEAR(mr.strain_energy(Eiso, {C1, C2}), C1 * (l * l + 2 / l - 3) + C2 * (2 * l + 1 / (l * l) - 3), 1e-13);

  // Ciarlet-Geymonat with p = 0: every coefficient vanishes.
  const base_matrix E3 = sample_strain(3);
  // Exact equality is justified because zero coefficients multiply finite terms; the sample strain
  // keeps det G positive, so no infinity can turn a product into a NaN.
  EXPECT_EQ(cg.strain_energy(E3, {0, 0, 0}), 0.0);
  const base_matrix S0 = stress(cg, E3, {0, 0, 0});
  for (double v : S0.as_vector()) EXPECT_EQ(v, 0.0);
  const base_tensor T0 = tangent(cg, E3, {0, 0, 0});
  for (double v : T0) EXPECT_EQ(v, 0.0);
}

TEST(HyperelasticLaw, StrainInvariantsOfADiagonalTensor) {
  const base_matrix G = square(3, {2, 0, 0, 0, 3, 0, 0, 0, 5});
  strain_invariants inv(G);
  // Asking for j2 before anything else checks that the record works out what a value depends on,
  // whatever order the caller uses. Here i2 = 2*3 + 2*5 + 3*5 = 31 and i3 = 30.
  EXPECT_DOUBLE_EQ(inv.j2(), 31 * std::pow(30.0, -2.0 / 3.0)); // brings in i2 and i3 first
  EXPECT_DOUBLE_EQ(inv.i1(), 10);
  EXPECT_DOUBLE_EQ(inv.i2(), 6 + 15 + 10);
  EXPECT_DOUBLE_EQ(inv.i3(), 30);
  EXPECT_DOUBLE_EQ(inv.j1(), 10 * std::pow(30.0, -1.0 / 3.0));
  // d(det G)/dG = det G G^-1 = diag(15, 10, 6).
  EXPECT_DOUBLE_EQ(inv.di3()(0, 0), 15);
  EXPECT_DOUBLE_EQ(inv.di3()(2, 2), 6);
  // The derivative of i2 is i1 I - G, hence 10 - 3 at entry (1,1).
  EXPECT_DOUBLE_EQ(inv.di2()(1, 1), 10 - 3);
  // A record reset on another tensor forgets what it had.
  const base_matrix I = square(3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // At the identity j1 and j2 are stationary, so their derivatives vanish. For G = diag(2, 3, 5)
  // they do not, so values left over from before the reset would show up here.
  inv.reset(I);
  EXPECT_DOUBLE_EQ(inv.j1(), 3);
  for (double v : inv.dj1().as_vector()) EXPECT_NEAR(v, 0.0, 1e-15);
  for (double v : inv.dj2().as_vector()) EXPECT_NEAR(v, 0.0, 1e-15);
}

TEST(HyperelasticLaw, CiarletGeymonatAcceptsParametersOfSteelInSI) {
  // Lame coefficients of steel: the relation of the coefficients holds to rounding only.
  const law_parameters p{1.1e11, 8.1e10, -3.3e10};
  const base_matrix S = stress(cg, base_matrix(3, 3), p);
  for (double v : S.as_vector()) EXPECT_NEAR(v, 0.0, 1e-3); // rounding of terms of order 1e11
  const base_matrix E = sample_strain(3);
  const base_tensor T0 = tangent(cg, base_matrix(3, 3), p);
  // The expected component is lambda + 2 mu = 2.72e11, so an absolute tolerance of 1.0 is a
  // relative one of about 4e-12.
  EXPECT_NEAR(T0.element_4d(0, 0, 0, 0), 1.1e11 + 2 * 8.1e10, 1.0);
  EXPECT_TRUE(std::isfinite(stress(cg, E, p)(0, 0)));
}

TEST(HyperelasticLaw, Failures) {
  const base_matrix E2(2, 2), E3(3, 3);
  const base_matrix S2(2, 2);
  base_matrix S3(3, 3), wrong(2, 3);
  base_tensor T2(2, 2, 2, 2), T3(3, 3, 3, 3), order2(3, 3);
  const law_parameters p2{1, 1}, p3{1, 1, 1};
  const std::string mr_dim = "Mooney Rivlin hyperelastic law only defined on dimension 3, sorry";
  const std::string ps_dim = "Plane strain law is for 2D only.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  velmor_test::expect_failures({
      {"mr energy 2D", [&] { mr.strain_energy(E2, p2); }, mr_dim},
      {"mr stress 2D", [&] { base_matrix S(2, 2); mr.sigma(E2, S, p2); }, mr_dim},
      {"mr tangent 2D", [&] { mr.grad_sigma(E2, T2, p2); }, mr_dim},
      {"plane strain 3D", [&] { svk_2d.strain_energy(E3, p2); }, ps_dim},
      {"plane strain tangent 3D", [&] { cg_2d.grad_sigma(E3, T3, p3); }, ps_dim},
      {"stress of another size", [&] { svk.sigma(E2, wrong, p2); }, "dimensions mismatch"},
      {"tangent of order 2", [&] { svk.grad_sigma(E3, order2, p2); }, "Bad tensor order"},
      {"tangent too small", [&] { svk.grad_sigma(E3, T2, p2); }, "index out of range"},
      {"mr singular G", [&] { mr.sigma(square(3, {-0.5, 0, 0, 0, -0.5, 0, 0, 0, -0.5}), S3, p2); },
       "non invertible matrix"},
      {"cg singular G", [&] { cg.grad_sigma(square(3, {-0.5, 0, 0, 0, 0, 0, 0, 0, 0}), T3, p3); },
       "non invertible matrix"},
      {"cg parameter not a number", [&] { cg.sigma(E3, S3, {1, nan, 1}); },
       "Ciarlet Geymonat hyperelastic law: the parameters should be finite numbers"},
  });
  // With det G <= 0 the energy is not finite, without an error.
  EXPECT_FALSE(std::isfinite(cg.strain_energy(square(3, {-0.5, 0, 0, 0, 0, 0, 0, 0, 0}), p3)));
}

// The rows mix full names, short names, capitals and an underscore. The kind column is the short
// name that, looked up in dimension 3, must return the very object the row's law is or wraps.
TEST(LawLookup, NamesGiveSharedLawsAndTheirPlaneStrainWrappers) {
  struct {
    const char *name;
    unsigned N;
    const char *kind;
    bool wrapped;
  } cases[] = {
      {"SaintVenant Kirchhoff", 3, "svk", false}, {"svk", 2, "svk", true},  {"SVK", 2, "svk", true},
      {"Mooney Rivlin", 3, "mr", false},          {"mr", 2, "mr", true},    {"Ciarlet_Geymonat", 3, "cg", false},
      {"cg", 2, "cg", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const abstract_hyperelastic_law *law = velmorint::hyperelastic_law_from_name(c.name, c.N);
    ASSERT_NE(law, nullptr);
    EXPECT_EQ(law, velmorint::hyperelastic_law_from_name(c.name, c.N)); // one shared object
    EXPECT_EQ(law->wrapped_law != nullptr, c.wrapped);
    const abstract_hyperelastic_law *base = c.wrapped ? law->wrapped_law : law;
    EXPECT_EQ(base, velmorint::hyperelastic_law_from_name(c.kind, 3));
    EXPECT_EQ(law->param_count, std::string(c.kind) == "cg" ? 3u : 2u);
    const std::string kind = c.kind;
    // The pointer comparison above would also pass if two names were swapped consistently, so the
    // class of the base law is checked on its own.
    const bool right_class =
        kind == "svk"  ? dynamic_cast<const SaintVenant_Kirchhoff_hyperelastic_law *>(base) != nullptr
        : kind == "mr" ? dynamic_cast<const Mooney_Rivlin_hyperelastic_law *>(base) != nullptr
                       : dynamic_cast<const Ciarlet_Geymonat_hyperelastic_law *>(base) != nullptr;
    EXPECT_TRUE(right_class);
  }
  EXPECT_EQ(message_of([] { velmorint::hyperelastic_law_from_name("neo hookean", 3); }),
            "neo hookean is not the name of a known hyperelastic law. \\Valid names are: SaintVenant Kirchhoff, "
            "Mooney Rivlin or Ciarlet Geymonat");
  // One extra letter after a valid short name is refused, so a lookup cannot succeed on a matching
  // beginning alone.
  EXPECT_THROW(velmorint::hyperelastic_law_from_name("svkx", 3), velmorint::velmorint_bad_arg);
}

TEST(LawLookup, ConstraintsProjectionByName) {
  const auto *vm = velmorint::constraints_projection_from_name("Von Mises");
  ASSERT_NE(vm, nullptr);
  // Pointer equality shows that all spellings lead to one shared projection object.
  EXPECT_EQ(vm, velmorint::constraints_projection_from_name("VM"));
  EXPECT_EQ(vm, velmorint::constraints_projection_from_name("von_mises"));
  EXPECT_EQ(vm->calculation_hypothesis, 0);
  EXPECT_EQ(message_of([] { velmorint::constraints_projection_from_name("Tresca"); }),
            "Tresca is not the name of a known constraints projection. \\Valid names are: Von mises or VM");
  EXPECT_THROW(velmorint::constraints_projection_from_name("V"), velmorint::velmorint_bad_arg);
}

} // namespace
