// The nonlinear elasticity and incompressibility terms through the assembly language,
// with the texts of the assembly procedures: at rest the tangent is the matrix of linear
// elasticity (or incompressibility), and away from rest each assembled tangent is the
// derivative of the assembled residual, itself the derivative of the assembled energy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "assembly/velmor_asm_outputs.h"
#include "assembly/velmor_assembling_tensors.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "velmor_space_test_util.h"

namespace {

using namespace velmor;
typedef std::vector<double> vec;

// In these texts #n is the n-th space and $n the n-th term, data or output, numbered in the order
// run() adds them. A colon leaves a dof index free and repeated letters are summed, so this
// contracts the fourth-order term with the gradients of two shape functions. The field variant
// also names #2, the space carrying the parameters.
const char *const tangent_text = "M(#1,#1)+=sym(comp(NonLin$1(#1)(i,j,k,l).vGrad(#1)(:,i,j).vGrad(#1)(:,k,l)))";
const char *const tangent_text_field =
    "M(#1,#1)+=sym(comp(NonLin$1(#1,#2)(i,j,k,l).vGrad(#1)(:,i,j).vGrad(#1)(:,k,l)))";
// Contracts the second-order term with the gradient of each test function, leaving one free index:
// the residual vector.
const char *const rhs_text = "t=comp(NonLin(#1).vGrad(#1)); V(#1) += t(i,j,:,i,j)";
const char *const rhs_text_field = "t=comp(NonLin(#1,#2).vGrad(#1)); V(#1) += t(i,j,:,i,j)";
const char *const energy_text = "V() += comp(NonLin(#1))(i)";
const char *const energy_text_field = "V() += comp(NonLin(#1,#2))(i)";
// The three products are mu grad u : grad v, mu grad u : (grad v)^T and lambda div u div v. The
// data are numbered, so lambda has to be added before mu.
const char *const linear_elasticity_text =
    "lambda=data$1(1); mu=data$2(1);t=comp(vGrad(#1).vGrad(#1));M(#1,#1)+= sym(t(:,i,j,:,i,j).mu(1)+ "
    "t(:,j,i,:,i,j).mu(1)+ t(:,i,i,:,j,j).lambda(1))";
// M$2 couples displacement to pressure and M$1 is the displacement block. There w1 is the trace of
// a product and w2 the product of two traces, both weighted by the pressure: their difference has
// the form of the second derivative of -det F. The terms must be added in the order $1, $2.
const char *const incomp_tangent_text =
    "P=data(#2);t=comp(NonLin$1(#1).vGrad(#1).Base(#2));M$2(#1,#2)+= "
    "t(i,j,:,i,j,:);w1=comp(vGrad(#1)(:,j,k).NonLin$2(#1)(j,i).vGrad(#1)(:,m,i).NonLin$2(#1)(m,k).Base(#2)(p).P(p));"
    "w2=comp(vGrad(#1)(:,j,i).NonLin$2(#1)(j,i).vGrad(#1)(:,m,l).NonLin$2(#1)(m,l).Base(#2)(p).P(p));M$1(#1,#1)+= "
    "w1-w2";
const char *const incomp_rhs_text =
    "P=data(#2); t=comp(NonLin$1(#1).vGrad(#1).Base(#2));V$1(#1) += t(i,j,:,i,j,k).P(k);w=comp(NonLin$2(#1).Base(#2)); "
    "V$2(#2) += w(1,:)";

/// A unit mesh with the displacement space (P2, Qdim = dimension), a scalar P1 space
/// (parameters or pressure) and an integration method.
struct body {
  // The mesh is declared first because the spaces and the integration method are constructed on
  // it, and members are initialised in order of declaration.
  mesh m;
  mesh_fem mf_u, mf_s;
  mesh_im mim;
  body(size_type N, const char *im) : mf_u(m, dim_type(N)), mf_s(m, 1), mim(m) {
    // The mesh is filled before elements and integration method are set, since these are assigned
    // to its convexes. Two dimensions use 2 x 2 cells, three dimensions a single cell to keep the
    // repeated assemblies cheap.
    space_test::unit_mesh(m, N == 2 ? std::vector<size_type>{2, 2} : std::vector<size_type>{1, 1, 1});
    mf_u.set_classical_element(2);
    mf_s.set_classical_element(1);
    mim.assign_method(integration_method_from_name(im));
  }
  size_type n() const { return mf_u.nb_dof(); }
  vec displacement(double scale) const {
    vec U(n());
    for (size_type d = 0; d < n(); ++d) {
      const base_node x = mf_u.point_of_dof(d);
      // A smooth field with no symmetry, different for each component through the last coordinate,
      // so that swapped indices do not cancel out. At the origin the value is scale * sin(1),
      // about 0.042 for scale = 0.05.
      U[d] = scale * std::sin(1.0 + 2.0 * x[0] - x[1] + double(mf_u.component_of_dof(d)) * x[x.size() - 1]);
    }
    return U;
  }
};

/// Runs one text with the spaces, data, terms and outputs given, in this order.
void run(const std::string &text, const body &b, const std::vector<const mesh_fem *> &mfs,
         const std::vector<const vec *> &data, const std::vector<nonlinear_elem_term *> &terms,
         const std::vector<vec *> &vectors, const std::vector<asm_col_ws_matrix *> &matrices) {
  // The order within each list fixes the numbers used in the text. The texts add to their outputs,
  // so callers pass storage that is already sized and zeroed, and the terms, held by the caller,
  // must live until assemble() returns.
  generic_assembly ga(text);
  ga.add_mesh_im(b.mim);
  for (const mesh_fem *mf : mfs) ga.add_mesh_fem(*mf);
  for (nonlinear_elem_term *t : terms) ga.add_nonlinear_term(*t);
  for (const vec *d : data) ga.add_data(new asm_data<vec>(*d));
  for (vec *v : vectors) ga.add_vector_output(new asm_vec<vec>(*v));
  for (asm_col_ws_matrix *M : matrices) ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(*M));
  ga.assemble(mesh_region::all_convexes());
}

/// Tangent, residual and energy of a law at U, with constant parameters or parameters
/// on the scalar space.
struct hyperelastic_forms {
  // K is the derivative of R and R the derivative of W with respect to the displacement dofs,
  // which is what the consistency test checks.
  asm_col_ws_matrix K;
  vec R;
  double W;
};

hyperelastic_forms forms(const body &b, const vec &U, const abstract_hyperelastic_law &law, const vec &params,
                         bool on_field) {
  const size_type n = b.n();
  hyperelastic_forms f{asm_col_ws_matrix(n, n), vec(n, 0.0), 0.0};
  // A null space means constant parameters. With a field, the space is given both to the terms and
  // to the assembly as #2, and the text variant must match, hence the same flag decides all of
  // them.
  const mesh_fem *mf_p = on_field ? &b.mf_s : nullptr;
  std::vector<const mesh_fem *> mfs{&b.mf_u};
  if (on_field) mfs.push_back(&b.mf_s);
  // The last argument selects what the term computes: 0 the tangent, 1 the stress, 2 the energy
  // density.
  elasticity_nonlinear_term tangent(b.mf_u, U, mf_p, params, law, 0), stress(b.mf_u, U, mf_p, params, law, 1),
      energy(b.mf_u, U, mf_p, params, law, 2);
  run(on_field ? tangent_text_field : tangent_text, b, mfs, {}, {&tangent}, {}, {&f.K});
  run(on_field ? rhs_text_field : rhs_text, b, mfs, {}, {&stress}, {&f.R}, {});
  vec w(1, 0.0);
  run(on_field ? energy_text_field : energy_text, b, mfs, {}, {&energy}, {&w}, {});
  f.W = w[0];
  return f;
}

// Gives the scale for relative tolerances; an empty or zero matrix yields 0.
double max_abs(const asm_col_ws_matrix &A) {
  double d = 0;
  for (size_type j = 0; j < A.ncols(); ++j)
    for (size_type i = 0; i < A.nrows(); ++i) d = std::max(d, std::fabs(A.read(i, j)));
  return d;
}

TEST(NonlinearElasticityAssembly, AtRestTheTangentIsLinearElasticity) {
  const SaintVenant_Kirchhoff_hyperelastic_law svk;
  const Ciarlet_Geymonat_hyperelastic_law cg;
  const plane_strain_hyperelastic_law cg_2d(cg);
  struct {
    const char *name;
    size_type N;
    const abstract_hyperelastic_law *law;
    vec params;
    double lambda, mu;
  } cases[] = {
      {"Saint-Venant Kirchhoff", 2, &svk, {1.5, 0.7}, 1.5, 0.7},
      {"Ciarlet-Geymonat in plane strain", 2, &cg_2d, {1.2, 0.5, 0.3}, 1.2, 0.5},
      {"Ciarlet-Geymonat", 3, &cg, {1.2, 0.5, 0.3}, 1.2, 0.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // At rest the law's tensor is constant and the gradients of P2 functions are linear, so the
    // integrands have degree 2 and both methods integrate them exactly.
    body b(c.N, c.N == 2 ? "IM_TRIANGLE(4)" : "IM_TETRAHEDRON(2)");
    const hyperelastic_forms f = forms(b, vec(b.n(), 0.0), *c.law, c.params, false);
    asm_col_ws_matrix L(b.n(), b.n());
    const vec lambda{c.lambda}, mu{c.mu};
    run(linear_elasticity_text, b, {&b.mf_u}, {&lambda, &mu}, {}, {}, {&L});
    double diff = 0;
    for (size_type j = 0; j < b.n(); ++j)
      for (size_type i = 0; i < b.n(); ++i) diff = std::max(diff, std::fabs(f.K.read(i, j) - L.read(i, j)));
    EXPECT_LT(diff, 1e-12 * max_abs(L));
    for (double r : f.R) EXPECT_NEAR(r, 0.0, 1e-13);
    EXPECT_NEAR(f.W, 0.0, 1e-14);
  }
}

TEST(NonlinearElasticityAssembly, TangentResidualAndEnergyAreConsistent) {
  const SaintVenant_Kirchhoff_hyperelastic_law svk;
  const Mooney_Rivlin_hyperelastic_law mr;
  const plane_strain_hyperelastic_law mr_2d(mr);
  struct {
    const char *name;
    size_type N;
    const abstract_hyperelastic_law *law;
    bool on_field;
  } cases[] = {
      {"Saint-Venant Kirchhoff, parameters on a space", 2, &svk, true},
      {"Mooney-Rivlin in plane strain", 2, &mr_2d, false},
      {"Mooney-Rivlin", 3, &mr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Mooney-Rivlin integrands are not polynomial, so quadrature is not exact. The check still
    // holds, because energy, residual and tangent use the same points and the derivative can be
    // taken point by point.
    body b(c.N, c.N == 2 ? "IM_TRIANGLE(6)" : "IM_TETRAHEDRON(5)");
    vec params{0.8, 0.3};
    if (c.on_field) {
      // Two values per scalar dof, stored next to each other: the node at (0.5, 1) gets 1.5 and
      // 1.5. Both vary in space and stay positive, so a wrong layout changes the result.
      params.assign(2 * b.mf_s.nb_dof(), 0.0);
      for (size_type d = 0; d < b.mf_s.nb_dof(); ++d) {
        const base_node x = b.mf_s.point_of_dof(d);
        params[2 * d] = 1 + x[0];
        params[2 * d + 1] = 0.5 + x[1];
      }
    }
    const vec U = b.displacement(0.05);
    const hyperelastic_forms f = forms(b, U, *c.law, params, c.on_field);
    const double h = 1e-6;
    // A few columns are enough to catch a layout or sign fault.
    for (size_type j = 0; j < b.n(); j += 7) {
      vec Up(U), Um(U);
      Up[j] += h;
      Um[j] -= h;
      const hyperelastic_forms fp = forms(b, Up, *c.law, params, c.on_field);
      const hyperelastic_forms fm = forms(b, Um, *c.law, params, c.on_field);
      EXPECT_NEAR((fp.W - fm.W) / (2 * h), f.R[j], 1e-7) << "dof " << j;
      for (size_type i = 0; i < b.n(); ++i)
        EXPECT_NEAR((fp.R[i] - fm.R[i]) / (2 * h), f.K.read(i, j), 1e-6) << "row " << i << ", column " << j;
    }
  }
}

TEST(NonlinearIncompressibilityAssembly, TermsAreConsistentAndLinearAtRest) {
  body b(2, "IM_TRIANGLE(6)");
  const size_type n = b.n(), np = b.mf_s.nb_dof();
  vec P(np);
  // The pressure varies in space, so that a mistake in pairing pressure dofs with values is not
  // hidden by a constant.
  for (size_type d = 0; d < np; ++d) P[d] = 0.3 + b.mf_s.point_of_dof(d)[0];
  struct incomp_forms {
    asm_col_ws_matrix K, B;
    vec Ru, Rp;
  };
  auto assemble = [&](const vec &U) {
    incomp_forms f{asm_col_ws_matrix(n, n), asm_col_ws_matrix(n, np), vec(n, 0.0), vec(np, 0.0)};
    // The tangent text takes options 0 and 2, the residual text 0 and 1, each as $1 and $2 in that
    // order. Option 0 serves both because the same tensor gives the coupling matrix and,
    // multiplied by the pressure, the displacement residual.
    incomp_nonlinear_term k0(b.mf_u, U, 0), k2(b.mf_u, U, 2), r0(b.mf_u, U, 0), r1(b.mf_u, U, 1);
    run(incomp_tangent_text, b, {&b.mf_u, &b.mf_s}, {&P}, {&k0, &k2}, {}, {&f.K, &f.B});
    run(incomp_rhs_text, b, {&b.mf_u, &b.mf_s}, {&P}, {&r0, &r1}, {&f.Ru, &f.Rp}, {});
    return f;
  };
  // At rest: B is minus the divergence matrix of linear incompressibility, Rp is 0.
  const incomp_forms rest = assemble(vec(n, 0.0));
  asm_col_ws_matrix D(np, n);
  run("M$1(#1,#2)+=-comp(Base(#1).vGrad(#2))(:,:,i,i);", b, {&b.mf_s, &b.mf_u}, {}, {}, {}, {&D});
  // D has pressure rows and displacement columns, the opposite of B, hence the swapped indices.
  for (size_type j = 0; j < np; ++j)
    for (size_type i = 0; i < n; ++i) EXPECT_NEAR(rest.B.read(i, j), D.read(j, i), 1e-13);
  for (double r : rest.Rp) EXPECT_NEAR(r, 0.0, 1e-14);

  // Away from rest: Ru = B P, Rp' = B^T and Ru' = K.
  const vec U = b.displacement(0.05);
  const incomp_forms f = assemble(U);
  for (size_type i = 0; i < n; ++i) {
    double BP = 0;
    for (size_type k = 0; k < np; ++k) BP += f.B.read(i, k) * P[k];
    // This is an algebraic identity, the residual being linear in the pressure, so the tolerance
    // can be far tighter than for the finite differences below.
    EXPECT_NEAR(f.Ru[i], BP, 1e-12);
  }
  const double h = 1e-6;
  for (size_type j = 0; j < n; j += 5) {
    vec Up(U), Um(U);
    Up[j] += h;
    Um[j] -= h;
    const incomp_forms fp = assemble(Up), fm = assemble(Um);
    for (size_type k = 0; k < np; ++k)
      EXPECT_NEAR((fp.Rp[k] - fm.Rp[k]) / (2 * h), f.B.read(j, k), 1e-7) << "pressure dof " << k << ", dof " << j;
    for (size_type i = 0; i < n; ++i)
      EXPECT_NEAR((fp.Ru[i] - fm.Ru[i]) / (2 * h), f.K.read(i, j), 1e-6) << "row " << i << ", column " << j;
  }
}

TEST(ElastoplasticityAssembly, ElasticStepsAreLinearElasticityAndTheTangentIsConsistent) {
  // Linear displacements and stresses: the gradients are constant per convex, so the
  // residual interpolated from the node projections is differentiated exactly by the
  // tangent text, inside and outside the criterion.
  const char *const tangent_ep =
      "lambda=data$1(1); mu=data$2(1);t=comp(NonLin(#2).vGrad(#1).vGrad(#1))(i,j,:,:,:,:,:,:,i,j);M(#1,#1)+= "
      "sym(t(k,l,:,l,k,:).mu(1)+t(k,l,:,k,l,:).mu(1)+t(k,k,:,l,l,:).lambda(1))";
  const char *const rhs_ep = "V(#1) + =comp(NonLin(#2).vGrad(#1))(i,j,:,i,j);";
  mesh m;
  space_test::unit_mesh(m, {2, 2});
  // The stress space has four components per node, the entries of a 2 x 2 tensor.
  mesh_fem mf_u(m, 2), mf_sigma(m, 4);
  mf_u.set_classical_element(1);
  mf_sigma.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(4)"));
  const size_type n = mf_u.nb_dof();
  const vec lambda{100.0}, mu{80.0}, zero_u(n, 0.0), zero_sigma(mf_sigma.nb_dof(), 0.0);
  const VM_projection vm;
  // Exactly one of K and R is given: K selects the tangent text with option 1, R the residual text
  // with option 0. Only the tangent text reads lambda and mu as data, so they are added only for
  // it. The zero vectors are the previous displacement and stress, so every call is a first step
  // from an unstressed state.
  auto assemble = [&](const vec &u, double s, asm_col_ws_matrix *K, vec *R) {
    generic_assembly ga(K ? tangent_ep : rhs_ep);
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf_u);
    ga.add_mesh_fem(mf_sigma);
    elastoplasticity_nonlinear_term term(mf_sigma, nullptr, mim, mf_u, zero_u, u, zero_sigma, nullptr, {s}, lambda, mu,
                                         vm, nullptr, K ? 1 : 0, false, false);
    if (K) {
      ga.add_data(new asm_data<vec>(lambda));
      ga.add_data(new asm_data<vec>(mu));
    }
    ga.add_nonlinear_term(term);
    if (K) ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(*K));
    if (R) ga.add_vector_output(new asm_vec<vec>(*R));
    ga.assemble(mesh_region::all_convexes());
  };
  vec u(n);
  for (size_type d = 0; d < n; ++d) {
    const base_node x = mf_u.point_of_dof(d);
    // Gradients reach about 0.03, which with mu = 80 gives stresses of order 1: far below the
    // threshold 1e9 used first and well above the 0.05 used later.
    u[d] = 0.01 * std::sin(1.0 + 3.0 * x[0] - 2.0 * x[1] + double(mf_u.component_of_dof(d)));
  }
  asm_col_ws_matrix L(n, n);
  {
    generic_assembly ga(linear_elasticity_text);
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf_u);
    ga.add_data(new asm_data<vec>(lambda));
    ga.add_data(new asm_data<vec>(mu));
    ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(L));
    ga.assemble(mesh_region::all_convexes());
  }
  // Far from the threshold: the tangent is linear elasticity and the residual L u.
  asm_col_ws_matrix K(n, n);
  vec R(n, 0.0);
  assemble(u, 1e9, &K, nullptr);
  assemble(u, 1e9, nullptr, &R);
  for (size_type i = 0; i < n; ++i) {
    double Lu = 0;
    for (size_type j = 0; j < n; ++j) {
      EXPECT_NEAR(K.read(i, j), L.read(i, j), 1e-9 * max_abs(L));
      Lu += L.read(i, j) * u[j];
    }
    EXPECT_NEAR(R[i], Lu, 1e-10 * max_abs(L));
  }
  // Plastic at every node: the tangent is the derivative of the residual.
  const double s = 0.05;
  asm_col_ws_matrix Kp(n, n);
  assemble(u, s, &Kp, nullptr);
  // Without this check the plastic part could pass while still elastic, where the tangent is
  // simply L.
  double softening = 0;
  for (size_type j = 0; j < n; ++j)
    for (size_type i = 0; i < n; ++i) softening = std::max(softening, std::fabs(Kp.read(i, j) - L.read(i, j)));
  EXPECT_GT(softening, 0.1 * max_abs(L)); // the flow does change the tangent
  // The step is tiny against the 0.01 amplitude of u, so the perturbed states stay on the same
  // side of the criterion, where the residual is smooth.
  const double h = 1e-8;
  for (size_type j = 0; j < n; j += 3) {
    vec up(u), um(u), Rp(n, 0.0), Rm(n, 0.0);
    up[j] += h;
    um[j] -= h;
    assemble(up, s, nullptr, &Rp);
    assemble(um, s, nullptr, &Rm);
    for (size_type i = 0; i < n; ++i)
      EXPECT_NEAR((Rp[i] - Rm[i]) / (2 * h), Kp.read(i, j), 1e-5 * max_abs(Kp)) << "row " << i << ", column " << j;
  }
}

} // namespace
