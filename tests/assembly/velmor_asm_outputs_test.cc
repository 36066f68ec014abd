/*
 * Assembles texts over a mesh of two triangles into vectors and sparse matrices, and compares them
 * with references summed by hand from the dofs of each convex. The fixtures own the mesh, the
 * space and often the arrays; a test registers these with generic_assembly, runs it, then reads
 * the results from its own vector or matrix, which the outputs write into. The earlier tests drive
 * exec_convex directly, while the AsmAssemble tests let assemble choose the convexes and faces
 * from a region. For reduced spaces the references also apply the extension matrix E, which maps
 * reduced dofs to unreduced ones.
 */
#include <gtest/gtest.h>

#include "bgeot_test_util.h"
#include "lavo/lavo_dense.h"
#include "assembly/velmor_asm_outputs.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "velmor_asm_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

typedef std::vector<double> vec;

// Two P1 triangles (4 dofs); data d on the dofs. Runs a text over both convexes.
struct two_triangles_run {
  mesh m;
  // Built from m, so m must stay declared above it.
  mesh_fem mf{m};
  two_triangles_run() {
    space_test::two_triangles(m);
    // The element is set only after the mesh has been filled, so that both triangles receive it.
    mf.set_classical_element(1);
  }
  void run(generic_assembly &ga) {
    ga.parse();
    for (size_type cv : {0u, 1u}) ga.exec_convex(cv, 255);
  }
  // Reference: sum over the convexes of d(i) d(j) at the convex's dofs (unreduced).
  lavo::dense_matrix<double> outer(const vec &u) const {
    lavo::dense_matrix<double> a(4, 4);
    // Each triangle has 3 of the 4 dofs, so two dofs are shared. A pair of shared dofs is added
    // twice, and the pair of opposite corners, which have no common convex, stays 0.
    for (size_type cv : {0u, 1u}) {
      const dof_span d = mf.dofs_of_convex(cv);
      for (size_type i : d)
        for (size_type j : d) a(i, j) += u[i] * u[j];
    }
    return a;
  }
};

template <class M> lavo::dense_matrix<double> dense_of(const M &m) {
  lavo::dense_matrix<double> a(m.nrows(), m.ncols());
  for (size_type i = 0; i < m.nrows(); ++i)
    for (size_type j = 0; j < m.ncols(); ++j) a(i, j) = m.read(i, j);
  return a;
}

// The general template has no body: calling it for a storage without a specialization compiles but
// fails to link.
template <class M> size_type stored_entries(const M &m);
template <> size_type stored_entries(const asm_col_ws_matrix &m) {
  size_type n = 0;
  for (size_type j = 0; j < m.ncols(); ++j) n += size_type(m.col(j).nnz());
  return n;
}

} // namespace

TEST(AsmOutputs, VectorAddsAtTheConvexDofs) {
  two_triangles_run f;
  const vec d = {1, 2, 3, 4};
  vec v(4, 0.0);
  generic_assembly ga("V(#1)+=data(#1)");
  ga.add_mesh_fem(f.mf);
  ga.add_data(new asm_data<vec>(d));
  ga.add_vector_output(new asm_vec<vec>(v));
  f.run(ga);
  // A shared dof collects its value from both convexes and so ends at 2 d[i], the other two at
  // d[i].
  vec expected(4, 0.0);
  for (size_type cv : {0u, 1u})
    for (size_type i : f.mf.dofs_of_convex(cv)) expected[i] += d[i];
  EXPECT_EQ(v, expected);
}

template <class M> void check_outer_product() {
  two_triangles_run f;
  // A zero value on dof 0: its row and column stay without any stored entry.
  vec d(4);
  // If the first dof of convex 0 is number 0, d becomes (0, 2, 3, 4). Distinct nonzero values make
  // a swapped or misplaced entry show up in the comparison.
  for (size_type k = 0; k < 4; ++k) d[k] = f.mf.dofs_of_convex(0)[0] == k ? 0.0 : 1.0 + k;
  M m(4, 4);
  generic_assembly ga("M(#1,#1)+=data(#1).data(#1)");
  ga.add_mesh_fem(f.mf);
  ga.add_data(new asm_data<vec>(d));
  ga.add_matrix_output(new asm_mat<M>(m));
  f.run(ga);
  const lavo::dense_matrix<double> got = dense_of(m), want = f.outer(d);
  for (size_type i = 0; i < 4; ++i)
    for (size_type j = 0; j < 4; ++j) EXPECT_EQ(got(i, j), want(i, j)) << i << "," << j;
}

TEST(AsmOutputs, MatrixEqualsDenseOuterProductsForEveryStorage) {
  check_outer_product<asm_col_ws_matrix>();
  check_outer_product<asm_col_rs_matrix>();
  check_outer_product<asm_row_rs_matrix>();
}

TEST(AsmOutputs, ZerosCreateNoEntries) {
  two_triangles_run f;
  vec d(4, 1.0);
  d[f.mf.dofs_of_convex(0)[0]] = 0;
  asm_col_ws_matrix m(4, 4);
  generic_assembly ga("M(#1,#1)+=data(#1).data(#1)");
  ga.add_mesh_fem(f.mf);
  ga.add_data(new asm_data<vec>(d));
  ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(m));
  f.run(ga);
  // Exactly the nonzero products are stored: the zero dof's row and column stay empty.
  const lavo::dense_matrix<double> want = f.outer(d);
  // A stored explicit zero would push the entry count above this number. With the zero on an
  // unshared corner the other three dofs all lie in convex 1, giving 9 products; on a shared dof
  // the two opposite corners remain apart, giving 9 - 2 = 7.
  size_type nonzero = 0;
  for (size_type i = 0; i < 4; ++i)
    for (size_type j = 0; j < 4; ++j) nonzero += want(i, j) != 0;
  EXPECT_EQ(stored_entries(m), nonzero);
}

TEST(AsmOutputs, Errors) {
  // Vector lengths are checked against the whole space, 4 dofs, but tensor shapes against one
  // convex, 3 dofs. In the last row the matrix has 2 columns, and three distinct dofs out of 0 to
  // 3 must include one past column 1.
  const struct {
    const char *text;
    size_type vector_length, matrix_cols;
    const char *message;
  } rows[] = {
      {"V(#1)+=data$1(#1)", 3, 4, "tensor error: wrong size for output vector: supplied vector size is 3 while it should be 4"},
      {"V(2)+=data$1(#1)", 2, 4,
       "tensor error: can't output a tensor of dimensions [0..3] into an output array of size [0..2]"},
      {"M(#1,#1)+=data$1(#1).data$1(#1).data$1(#1)", 4, 4, "tensor error: cannot write a 3D-tensor into a matrix!"},
      {"M(#1,#1)+=data$2(2,2)", 4, 4,
       "tensor error: size mismatch for sparse matrix output: tensor dimension is [0..2]x[0..2], while the "
       "elementary matrix for convex 0 should have 3x3 elements"},
      {"M(#1,#1)+=data$1(#1).data$1(#1)", 4, 2, "out of range"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    two_triangles_run f;
    const vec d = {1, 2, 3, 4};
    vec v(r.vector_length, 0.0);
    asm_col_ws_matrix m(4, r.matrix_cols);
    generic_assembly ga(r.text);
    ga.add_mesh_fem(f.mf);
    ga.add_data(new asm_data<vec>(d));
    // The same four values serve as data$2, which one row reads as a 2 x 2 tensor.
    ga.add_data(new asm_data<vec>(d));
    ga.add_vector_output(new asm_vec<vec>(v));
    ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(m));
    EXPECT_EQ(message_of([&] { f.run(ga); }), r.message);
  }
}

TEST(AsmOutputs, VectorLengthIsCheckedAtEveryRun) {
  two_triangles_run f;
  const vec d = {1, 2, 3, 4};
  vec v(4, 0.0);
  generic_assembly ga("V(#1)+=data(#1)");
  ga.add_mesh_fem(f.mf);
  ga.add_data(new asm_data<vec>(d));
  ga.add_vector_output(new asm_vec<vec>(v));
  f.run(ga);
  // The output refers to v itself, so it meets the new length without being registered again, and
  // the error comes from exec_convex with no second parse.
  v.resize(2);
  ga.reset_current_convexes();
  EXPECT_EQ(message_of([&] { ga.exec_convex(0, 255); }),
            "tensor error: wrong size for output vector: supplied vector size is 2 while it should be 4");
}

using asm_test::reduce;

TEST(AsmOutputs, ReducedSpacesGoThroughTheExtension) {
  two_triangles_run f;
  reduce(f.mf);
  const vec d = {2, 3};  // on the reduced dofs
  const extension_matrix_type &E = f.mf.extension_matrix();
  vec u(4, 0.0);  // unreduced data E d
  // E is walked by rows: the entries of row i lie at positions jc[i] up to but excluding jc[i +
  // 1], with the column in ir and the value in pr.
  for (size_type i = 0; i < 4; ++i)
    for (size_type q = E.jc[i]; q < E.jc[i + 1]; ++q) u[i] += E.pr[q] * d[E.ir[q]];

  vec v(2, 0.0);
  asm_col_ws_matrix m(2, 2);
  generic_assembly ga("V(#1)+=data(#1); M(#1,#1)+=data(#1).data(#1)");
  ga.add_mesh_fem(f.mf);
  ga.add_data(new asm_data<vec>(d));
  ga.add_vector_output(new asm_vec<vec>(v));
  ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(m));
  f.run(ga);

  // V = E^T (sum over convexes of u at their dofs); M = E^T A E.
  vec vu(4, 0.0);
  for (size_type cv : {0u, 1u})
    for (size_type i : f.mf.dofs_of_convex(cv)) vu[i] += u[i];
  // The reference matrix is built from the unreduced u; E is applied to it on both sides below.
  const lavo::dense_matrix<double> A = f.outer(u);
  lavo::dense_matrix<double> dense_E(4, 2);
  for (size_type i = 0; i < 4; ++i)
    for (size_type q = E.jc[i]; q < E.jc[i + 1]; ++q) dense_E(i, E.ir[q]) = E.pr[q];
  for (size_type a = 0; a < 2; ++a) {
    double s = 0;
    for (size_type i = 0; i < 4; ++i) s += dense_E(i, a) * vu[i];
    // The reference adds the products in another order than the assembly may, so a few units of
    // rounding are allowed.
    EXPECT_DOUBLE_EQ(v[a], s);
    for (size_type b = 0; b < 2; ++b) {
      double t = 0;
      for (size_type i = 0; i < 4; ++i)
        for (size_type j = 0; j < 4; ++j) t += dense_E(i, a) * A(i, j) * dense_E(j, b);
      EXPECT_DOUBLE_EQ(m.read(a, b), t);
    }
  }
}

TEST(AsmOutputs, ReducedOutputWithAFurtherDimensionIsRefusedBeforeWriting) {
  two_triangles_run f;
  reduce(f.mf);
  // Four values fit data(2,#1), 2 components times 2 reduced dofs, and v has the matching length
  // 4. The extra dimension is therefore what gets refused, not a size.
  const vec d = {1, 1, 1, 1};
  vec v(4, 0.0);
  generic_assembly ga("V(2,#1)+=data(2,#1)");
  ga.add_mesh_fem(f.mf);
  ga.add_data(new asm_data<vec>(d));
  ga.add_vector_output(new asm_vec<vec>(v));
  EXPECT_EQ(message_of([&] { f.run(ga); }), "To be verified ... ");
  // The error must come before the first write, or v would be left partly filled.
  EXPECT_EQ(v, vec(4, 0.0));
}

TEST(AsmOutputs, FactoriesMakeAndShareOutputs) {
  two_triangles_run f;
  const vec d = {1, 2, 3, 4};
  // The factories are declared outside the block so that the vector and matrix they made can be
  // read after the assembly is gone.
  vec_factory<vec> vf;
  mat_factory<asm_col_ws_matrix> mf;
  {
    // Both statements name V$2, so they must add into one vector: one vector in the factory,
    // holding twice the usual sum. Its position there is 0, whatever number the text gives it.
    generic_assembly ga("V$2(#1)+=data(#1); V$2(#1)+=data(#1); M(#1,#1)+=data(#1).data(#1)");
    ga.add_mesh_fem(f.mf);
    ga.add_data(new asm_data<vec>(d));
    ga.set_vector_factory(vf);
    ga.set_matrix_factory(mf);
    f.run(ga);
  }
  // An assertion that stops the test, since vector(0) and matrix(0) are read below.
  ASSERT_EQ(vf.size(), 1u);
  ASSERT_EQ(mf.size(), 1u);
  vec expected(4, 0.0);
  for (size_type cv : {0u, 1u})
    for (size_type i : f.mf.dofs_of_convex(cv)) expected[i] += 2 * d[i];
  EXPECT_EQ(vf.vector(0), expected);
  EXPECT_EQ(mf.matrix(0).nrows(), 4u);
  EXPECT_EQ(dense_of(mf.matrix(0))(1, 1), f.outer(d)(1, 1));

  generic_assembly bad("V(0,2)+=data(#1)");
  bad.add_mesh_fem(f.mf);
  bad.add_data(new asm_data<vec>(d));
  bad.set_vector_factory(vf);
  // The zero size is refused while parsing, so no convex has to be run.
  EXPECT_EQ(message_of([&] { bad.parse(); }), "tensor error: can't create a vector of size [0..0]x[0..2]");
}

TEST(AsmOutputs, ReducedDataWithAFurtherIndexGoesThroughTheExtensionAlongItsSpace) {
  two_triangles_run f;
  reduce(f.mf);
  // w(c, k): 2 components times 2 reduced dofs, first index fastest.
  const vec w = {1, 10, 2, 20};
  vec v(2, 0.0);
  // The sum over i uses up the space index, which leaves only the 2 components. The output has no
  // reduced dimension, so E acts on the data alone.
  generic_assembly ga("V(2)+=data(2,#1)(:,i)");
  ga.add_mesh_fem(f.mf);
  ga.add_data(new asm_data<vec>(w));
  ga.add_vector_output(new asm_vec<vec>(v));
  f.run(ga);
  const extension_matrix_type &E = f.mf.extension_matrix();
  // Component c of reduced dof k is w[c + 2k]: component 0 reads 1 and 2, component 1 reads 10 and
  // 20.
  vec expected(2, 0.0);
  for (size_type cv : {0u, 1u})
    for (size_type dof : f.mf.dofs_of_convex(cv))
      for (size_type c = 0; c < 2; ++c)
        for (size_type q = E.jc[dof]; q < E.jc[dof + 1]; ++q) expected[c] += E.pr[q] * w[c + 2 * E.ir[q]];
  EXPECT_EQ(v, expected);
}

namespace {
// V(#1) += data(#1) over a region of the two triangles, with one integration method.
struct region_run {
  // Member order matters: mim is built from f.m, and ga comes last, so it is destroyed before the
  // arrays, space and methods registered with it.
  two_triangles_run f;
  mesh_im mim{f.m};
  const vec d = {1, 2, 3, 4};
  vec v = vec(4, 0.0);
  generic_assembly ga{"V(#1)+=data(#1)"};
  region_run() {
    // The text contains no integral; the method is there because assemble refuses to work without
    // a mesh_im.
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(1)"));
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(f.mf);
    ga.add_data(new asm_data<vec>(d));
    ga.add_vector_output(new asm_vec<vec>(v));
  }
  // What one run over (cv, times) adds.
  vec contribution(std::vector<std::pair<size_type, int>> runs) const {
    // Each pair is a convex and its number of runs: {1, 2} adds 2 d[i] at the three dofs of convex
    // 1.
    vec e(4, 0.0);
    for (auto &r : runs)
      for (size_type i : f.mf.dofs_of_convex(r.first)) e[i] += r.second * d[i];
    return e;
  }
};
} // namespace

TEST(AsmAssemble, RegionsFacesAndRepeatedRuns) {
  {
    region_run r;
    r.ga.assemble(mesh_region::all_convexes());
    EXPECT_EQ(r.v, r.contribution({{0, 1}, {1, 1}}));
  }
  {
    // The same one-convex region twice: the second run starts on the pair the nodes
    // last ran on and must still add.
    region_run r;
    // A region made from an empty bit_vector starts with no convexes, so it holds just what is
    // added next.
    mesh_region one{dal::bit_vector()};
    one.add(0);
    r.ga.assemble(one);
    r.ga.assemble(one);
    EXPECT_EQ(r.v, r.contribution({{0, 2}}));
  }
  {
    // Two faces of convex 1: one run per face, none for the convex itself.
    region_run r;
    mesh_region faces{dal::bit_vector()};
    faces.add(1, 0);
    faces.add(1, 2);
    r.ga.assemble(faces);
    // The text does not depend on the face, so each face run adds the full d at the dofs of convex
    // 1. An extra run for the convex itself would give 3 times d instead of 2.
    EXPECT_EQ(r.v, r.contribution({{1, 2}}));
  }
}

TEST(AsmAssemble, Errors) {
  {
    region_run r;
    mesh_region far{dal::bit_vector()};
    far.add(7);
    EXPECT_EQ(message_of([&] { r.ga.assemble(far); }), "error: the convex 7 is not part of the mesh");
  }
  {
    generic_assembly ga("V(#1)+=data(#1)");
    EXPECT_EQ(message_of([&] { ga.assemble(mesh_region::all_convexes()); }),
              "error: no mesh_im (integration methods) given for assembly!");
  }
  {
    region_run r;
    // This mesh has the same triangles but is another object, and that alone must trigger the
    // error. The text uses only #1, so a registered space counts even when no statement names it.
    two_triangles_run other;
    r.ga.add_mesh_fem(other.mf);
    EXPECT_EQ(message_of([&] { r.ga.assemble(mesh_region::all_convexes()); }),
              "error: the mesh_fem/mesh_im live on different meshes!");
  }
}
