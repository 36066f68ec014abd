/*
 * Checks that assembling a text into asm_compressed_matrix gives the same matrix as assembling it
 * into asm_col_ws_matrix, and that the planned contraction agrees with the general reduction of
 * the same integral. The comparisons register the same method, spaces and data in one
 * generic_assembly per side, run them over the same region and then compare entries. A compressed
 * result is taken out with a release call, which is expected to leave the source empty, so it
 * comes after the last run that should count. Where both sides add the same terms in the same
 * order the values must match bit for bit; where the sums are formed differently a tolerance is
 * used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
#include "velmor/velmor_asm_compressed.h"
#include "velmor/velmor_integration.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_im.h"
#include "velmor/velmor_mesh_region.h"
#include "velmor/velmor_regular_meshes.h"
#include "velmor_asm_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

typedef std::vector<double> vec;

// Stricter than ==: it tells 0.0 from -0.0, and a result one rounding away from the reference
// fails.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The compressed matrix holds exactly the entries of the entry-by-entry one, bit for bit,
// and no exact zero.
void expect_same(const asm_col_ws_matrix &ref, const lavo::csc_matrix<double> &A) {
  // The size checks are fatal because the loops below index ref with positions taken from A; a
  // failure here returns from this helper only, and the calling test goes on.
  ASSERT_EQ(A.nrows(), ref.nrows());
  ASSERT_EQ(A.ncols(), ref.ncols());
  // Equal counts close the comparison: the loop shows that the entries of A are nonzero, at
  // distinct places and equal to those of ref, so with the same count ref can hold no entry that A
  // lacks.
  EXPECT_EQ(A.nnz(), ref.nnz());
  for (size_type c = 0; c < A.ncols(); ++c)
    for (size_type p = A.jc[c]; p < A.jc[c + 1]; ++p) {
      EXPECT_NE(A.pr[p], 0.0);
      // Rows must increase strictly within a column, which rejects duplicates as well as unsorted
      // entries.
      if (p > A.jc[c]) {
        EXPECT_LT(A.ir[p - 1], A.ir[p]);
      }
      const double r = ref.col(c).r(A.ir[p]);
      EXPECT_TRUE(same_bits(A.pr[p], r)) << "(" << A.ir[p] << ", " << c << "): " << A.pr[p] << " vs " << r;
    }
}

// A square of 3 x 3 cells, spaces of degree 1 and 2, exact integration.
struct square {
  // The mesh comes first because members are built in declaration order and the spaces and the
  // method below are constructed on it.
  mesh m;
  mesh_fem p1{m}, p2{m};
  mesh_im mim{m};
  // One value per P1 dof, so a text can contract it only with a P1 space, as data$1(#2) does when
  // #2 is p1.
  vec data;
  square() {
    space_test::unit_mesh(m, {3, 3});
    p1.set_classical_element(1);
    p2.set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    // Runs after p1 has its element, since nb_dof() depends on it. The 3 x 3 cells have 4 x 4 = 16
    // vertices, so the values go from 1.0 to 1.0 + 0.37 * 15 = 6.55, all different, and a mixed-up
    // index changes the result.
    for (size_type i = 0; i < p1.nb_dof(); ++i) data.push_back(1.0 + 0.37 * i);
  }
  // The order of the calls numbers the arguments: a becomes #1, b becomes #2 and the data becomes
  // data$1. Both spaces and the data are registered even for texts that do not use them.
  void setup(generic_assembly &ga, const mesh_fem &a, const mesh_fem &b) {
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(a);
    ga.add_mesh_fem(b);
    ga.add_data(new asm_data<vec>(data));
  }
};

struct fast_case {
  const char *what, *text;
  int rows, cols;  // degrees of #1 and #2
  bool faces;      // the outer faces instead of the convexes
};

TEST(AsmCompressed, EqualsTheEntryByEntryPathBitForBit) {
  // The degrees must fit the text: "data" needs cols = 1 because the data has P1 size, and its
  // matrix is then 49 x 16 (7 x 7 P2 dofs by 4 x 4 P1 dofs). The cases with several terms or
  // statements add to entries already written, and "exact cancellation" checks that entries which
  // end at zero are not stored.
  const fast_case cases[] = {
      {"P1 stiffness", "M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))", 1, 1, false},
      {"P2 stiffness", "M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))", 2, 2, false},
      {"P2 mass", "M(#1,#1)+=sym(comp(Base(#1).Base(#1)))", 2, 2, false},
      {"P2 mass without sym", "M(#1,#1)+=comp(Base(#1).Base(#1))", 2, 2, false},
      {"face region", "M(#1,#1)+=comp(Base(#1).Base(#1))", 2, 2, true},
      {"data", "M(#1,#2)+=comp(Base(#1).Base(#2).Base(#2))(:,:,i).data$1(#2)(i)", 2, 1, false},
      {"sum of terms", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)+2.5*comp(Base(#1).Base(#1))", 1, 1, false},
      {"slice", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,2,:,1)", 2, 2, false},
      {"permutation", "M(#1,#2)+=comp(Base(#2).Grad(#1))(:,:,1){2,1}", 2, 1, false},
      {"rectangular", "M(#1,#2)+=comp(Base(#1).Base(#2))", 1, 2, false},
      {"two statements, one matrix", "M$1(#1,#1)+=comp(Base(#1).Base(#1)); M$1(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)",
       1, 1, false},
      {"exact cancellation", "M$1(#1,#1)+=comp(Base(#1).Base(#1)); M$1(#1,#1)+=-comp(Base(#1).Base(#1))", 2, 2,
       false},
      {"antisymmetric part", "M(#1,#1)+=comp(Base(#1).Grad(#1))(:,:,1)-comp(Grad(#1).Base(#1))(:,1,:)", 1, 1, false},
  };
  square s;
  mesh_region outer;
  outer_faces_of_mesh(s.m, mesh_region::all_convexes().from_mesh(s.m), outer);
  for (const fast_case &c : cases) {
    SCOPED_TRACE(c.what);
    const mesh_fem &a = c.rows == 1 ? s.p1 : s.p2, &b = c.cols == 1 ? s.p1 : s.p2;
    const mesh_region region = c.faces ? outer : mesh_region::all_convexes();
    // The reference has its own assembly object, so the two paths share only the text, the spaces,
    // the method, the data and the region.
    asm_col_ws_matrix ref(a.nb_dof(), b.nb_dof());
    generic_assembly g1(c.text);
    s.setup(g1, a, b);
    g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
    g1.assemble(region);

    asm_compressed_matrix K(a.nb_dof(), b.nb_dof());
    generic_assembly g2(c.text);
    s.setup(g2, a, b);
    g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
    g2.assemble(region);
    lavo::csc_matrix<double> A;
    K.release_csc(A);
    expect_same(ref, A);
    EXPECT_EQ(K.nnz(), 0u);  // handed over
  }
}

TEST(AsmCompressed, RunsAddUpAndEveryHandOverAgrees) {
  // Two runs (faces, then convexes) into the same matrix: the second pattern keeps the
  // first run's entries; the three hand-overs give the same matrix.
  square s;
  mesh_region outer;
  outer_faces_of_mesh(s.m, mesh_region::all_convexes().from_mesh(s.m), outer);
  const char *text = "M(#1,#1)+=comp(Base(#1).Base(#1))";
  // The matrices are P2 by P2, 49 x 49.
  asm_col_ws_matrix ref(s.p2.nb_dof(), s.p2.nb_dof());
  asm_compressed_matrix K1(s.p2.nb_dof(), s.p2.nb_dof()), K2(s.p2.nb_dof(), s.p2.nb_dof()),
      K3(s.p2.nb_dof(), s.p2.nb_dof());
  generic_assembly g1(text), g2(text);
  s.setup(g1, s.p2, s.p2);
  s.setup(g2, s.p2, s.p2);
  g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
  g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K1));
  g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K2));  // $2: unused by the text
  // The faces go first so that the second run has to enlarge the pattern: faces couple only dofs
  // on the boundary, while the convexes also bring in the interior ones.
  for (const mesh_region &r : {outer, mesh_region::all_convexes()}) {
    g1.assemble(r);
    g2.assemble(r);
  }
  lavo::csc_matrix<double> A;
  K1.release_csc(A);
  expect_same(ref, A);

  // A hand-over takes the entries away, so the column-matrix form is checked on K3, filled by its
  // own two runs in the same order.
  generic_assembly g3(text);
  s.setup(g3, s.p2, s.p2);
  g3.add_matrix_output(new asm_mat<asm_compressed_matrix>(K3));
  g3.assemble(outer);
  g3.assemble(mesh_region::all_convexes());
  // Starts at the wrong size on purpose: the release must resize it to 49 x 49, or the size checks
  // in expect_same fail.
  asm_col_ws_matrix W(1, 1);
  K3.release_col_matrix(W);
  lavo::csc_matrix<double> B(W);
  expect_same(ref, B);

  // K2 was registered but never written. A still holds the full matrix from K1, so the release has
  // to replace its content with an empty matrix that keeps the dimensions of K2.
  K2.release_csc(A);
  EXPECT_EQ(A.nnz(), 0u);
  EXPECT_EQ(A.nrows(), s.p2.nb_dof());
}

TEST(AsmCompressed, CompressedRowsHoldTheSameEntries) {
  square s;
  // Rectangular (16 x 49) and not symmetric, so exchanging rows and columns would show.
  const char *text = "M(#1,#2)+=comp(Base(#1).Grad(#2))(:,:,2)";
  asm_col_ws_matrix ref(s.p1.nb_dof(), s.p2.nb_dof());
  asm_compressed_matrix K(s.p1.nb_dof(), s.p2.nb_dof());
  generic_assembly g1(text), g2(text);
  s.setup(g1, s.p1, s.p2);
  s.setup(g2, s.p1, s.p2);
  g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
  g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
  g1.assemble(mesh_region::all_convexes());
  g2.assemble(mesh_region::all_convexes());
  lavo::csr_matrix<double> R;
  K.release_csr(R);
  EXPECT_EQ(R.nnz(), ref.nnz());
  // In this form jc is indexed by row and ir holds column numbers, hence the reversed lookup
  // ref.col(ir[p]).r(i).
  for (size_type i = 0; i < R.nrows(); ++i)
    for (size_type p = R.jc[i]; p < R.jc[i + 1]; ++p) EXPECT_TRUE(same_bits(R.pr[p], ref.col(R.ir[p]).r(i)));
}

TEST(AsmCompressed, ReducedSpacesAddEntryByEntry) {
  // 4 unreduced dofs of two triangles onto 2 reduced ones: E^T A E, as the entry path.
  mesh m;
  space_test::two_triangles(m);
  mesh_fem mf(m), plain(m);
  mf.set_classical_element(1);
  plain.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  asm_test::reduce(mf);
  for (const char *text : {"M(#1,#1)+=comp(Base(#1).Base(#1))", "M(#1,#2)+=comp(Base(#1).Base(#2))",
                           "M(#2,#1)+=comp(Base(#2).Base(#1))"}) {
    SCOPED_TRACE(text);
    const mesh_fem &r = text[2] == '1' ? static_cast<const mesh_fem &>(mf) : plain;
    const mesh_fem &c = text[5] == '1' ? static_cast<const mesh_fem &>(mf) : plain;
    asm_col_ws_matrix ref(r.nb_dof(), c.nb_dof());
    asm_compressed_matrix K(r.nb_dof(), c.nb_dof());
    generic_assembly g1(text), g2(text);
    // The reduced space is #1 and the plain one #2 for all three texts, which therefore reduce
    // both sides, the rows only and the columns only.
    for (generic_assembly *g : {&g1, &g2}) {
      g->add_mesh_im(mim);
      g->add_mesh_fem(mf);
      g->add_mesh_fem(plain);
    }
    g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
    g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
    g1.assemble(mesh_region::all_convexes());
    g2.assemble(mesh_region::all_convexes());
    g2.assemble(mesh_region::all_convexes());  // a second run adds to the first
    g1.assemble(mesh_region::all_convexes());
    lavo::csc_matrix<double> A;
    K.release_csc(A);
    expect_same(ref, A);
  }
}

TEST(AsmCompressed, FactoryOutputsAccumulateAndErrorsStayClear) {
  square s;
  mat_factory<asm_compressed_matrix> f;
  generic_assembly ga("M$1(#1,#1)+=comp(Base(#1).Base(#1)); M$1(#1,#1)+=comp(Base(#1).Base(#1))");
  s.setup(ga, s.p1, s.p1);
  ga.set_matrix_factory(f);
  ga.assemble(mesh_region::all_convexes());
  // Both statements name M$1, so the factory must make one matrix and add the second statement to
  // it. The check is fatal because f.matrix(0) is read below.
  ASSERT_EQ(f.size(), 1u);
  asm_col_ws_matrix ref(s.p1.nb_dof(), s.p1.nb_dof());
  generic_assembly g1("M(#1,#1)+=2*comp(Base(#1).Base(#1))");
  s.setup(g1, s.p1, s.p1);
  g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
  g1.assemble(mesh_region::all_convexes());
  lavo::csc_matrix<double> A;
  f.matrix(0).release_csc(A);
  EXPECT_EQ(A.nnz(), ref.nnz());
  // Here the values are compared up to a few units in the last place: adding the same term twice
  // rounds differently from adding its double once, as the reference does.
  for (size_type c = 0; c < A.ncols(); ++c)
    for (size_type p = A.jc[c]; p < A.jc[c + 1]; ++p) EXPECT_DOUBLE_EQ(A.pr[p], ref.col(c).r(A.ir[p]));

  // The checks of the entry path hold, and filling outside a run is refused.
  asm_compressed_matrix K(s.p1.nb_dof(), s.p1.nb_dof());
  // Three factors with no index contracted leave a tensor of order 3, which has no place in a
  // matrix.
  generic_assembly bad("M(#1,#1)+=comp(Base(#1).Base(#1).Base(#1))");
  s.setup(bad, s.p1, s.p1);
  bad.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
  EXPECT_EQ(message_of([&] { bad.assemble(mesh_region::all_convexes()); }),
            "tensor error: cannot write a 3D-tensor into a matrix!");
  asm_compressed_matrix K2(s.p1.nb_dof(), s.p1.nb_dof());
  generic_assembly outside("M(#1,#1)+=comp(Base(#1).Base(#1))");
  s.setup(outside, s.p1, s.p1);
  outside.add_matrix_output(new asm_mat<asm_compressed_matrix>(K2));
  // Parsing prepares the text without starting a run, so the direct exec_convex call below reaches
  // the output outside of one.
  outside.parse();
  EXPECT_NE(message_of([&] { outside.exec_convex(0, 255); }).find("out of range"), std::string::npos);
}

} // namespace

namespace {

// The planned contraction (metric on affine convexes, identity on faces) against the
// general reduction of the same integral: a third factor Base(#2) contracted with data
// equal to 1 (a partition of unity) keeps the term out of the planned form.
TEST(AsmPlannedContraction, AgreesWithTheGeneralReduction) {
  // Two texts for the same integral: planned can take the short path, general is written so that
  // it cannot.
  struct plan_case {
    const char *what, *planned, *general;
    int dim, degree;
    bool faces;
  };
  const plan_case cases[] = {
      {"stiffness 2-D P1", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)",
       "M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).data$1(#2)(j)", 2, 1, false},
      {"stiffness 2-D P2, sym", "M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))",
       "M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).data$1(#2)(j)", 2, 2, false},
      {"stiffness 3-D P2", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)",
       "M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).data$1(#2)(j)", 3, 2, false},
      {"kept gradients reduced outside", "t=comp(Grad(#1).Grad(#1)); M(#1,#1)+=t(:,i,:,i)",
       "M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).data$1(#2)(j)", 3, 1, false},
      {"one kept gradient", "M(#1,#1)+=comp(Base(#1).Grad(#1))(:,:,2)",
       "M(#1,#1)+=comp(Base(#1).Grad(#1).Base(#2))(:,:,2,j).data$1(#2)(j)", 2, 2, false},
      {"two contracted pairs", "M(#1,#1)+=comp(Grad(#1).Grad(#1).Grad(#2).Grad(#2))(:,i,:,i,k,j,l,j).data$1(#2)(k).data$1(#2)(l)",
       "t=comp(Grad(#1).Grad(#1).Grad(#2).Grad(#2)); M(#1,#1)+=t(:,i,:,i,k,j,l,j).data$1(#2)(k).data$1(#2)(l)", 2, 1,
       false},
      {"mass", "M(#1,#1)+=comp(Base(#1).Base(#1))", "M(#1,#1)+=comp(Base(#1).Base(#1).Base(#2))(:,:,j).data$1(#2)(j)",
       3, 1, false},
      {"faces", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)",
       "M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).data$1(#2)(j)", 2, 2, true},
  };
  for (const plan_case &c : cases) {
    SCOPED_TRACE(c.what);
    mesh m;
    // One count of 3 per direction: {3, 3} in 2-D, {3, 3, 3} in 3-D.
    const std::vector<size_type> counts(c.dim, 3);
    space_test::unit_mesh(m, counts);
    noise_unit_mesh(m, counts);  // no two cells alike
    mesh_fem mf(m), p1(m);
    mf.set_classical_element(short_type(c.degree));
    p1.set_classical_element(1);
    mesh_im mim(m);
    mim.assign_method(integration_method_from_name(c.dim == 2 ? "IM_TRIANGLE(6)" : "IM_TETRAHEDRON(6)"));
    const vec ones(p1.nb_dof(), 1.0);
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    const mesh_region region = c.faces ? outer : mesh_region::all_convexes();
    asm_col_ws_matrix A(mf.nb_dof(), mf.nb_dof()), B(mf.nb_dof(), mf.nb_dof());
    // The first pass fills A from the planned text and the second fills B from the general one;
    // everything else is identical, so a difference comes from the contraction.
    for (int k = 0; k < 2; ++k) {
      generic_assembly ga(k == 0 ? c.planned : c.general);
      ga.add_mesh_im(mim);
      ga.add_mesh_fem(mf);
      ga.add_mesh_fem(p1);
      ga.add_data(new asm_data<vec>(ones));
      ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(k == 0 ? A : B));
      ga.assemble(region);
    }
    // The largest magnitude in B makes the tolerance relative: with a scale of 4, entries may
    // differ by 4e-12. Bit equality cannot be asked because the two paths sum in different orders.
    double scale = 0;
    for (size_type j = 0; j < B.ncols(); ++j)
      for (size_type i = 0; i < B.nrows(); ++i) scale = std::max(scale, std::fabs(B.col(j).r(i)));
    // With a zero reference the tolerance would be zero and the comparison would say nothing about
    // the contraction.
    ASSERT_GT(scale, 0.0);
    for (size_type j = 0; j < B.ncols(); ++j)
      for (size_type i = 0; i < B.nrows(); ++i) EXPECT_NEAR(A.col(j).r(i), B.col(j).r(i), 1e-12 * scale);
  }
}

TEST(AsmPlannedContraction, DegenerateConvexIsAnError) {
  mesh m;
  bgeot::base_node p(2);
  // The points (0,0), (1,1) and (2,2) lie on one line, so the edge vectors (1,1) and (2,2) have
  // determinant 1 * 2 - 2 * 1 = 0.
  for (double x : {0.0, 1.0, 2.0}) {
    p[0] = x;
    p[1] = x;
    m.add_point(p);
  }
  m.add_triangle(0, 1, 2);  // flat
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  asm_compressed_matrix K(mf.nb_dof(), mf.nb_dof());
  // Gradients on the real element need the inverse of the element's Jacobian, so this text must
  // fail on the flat triangle instead of storing infinities.
  generic_assembly ga("M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)");
  ga.add_mesh_im(mim);
  ga.add_mesh_fem(mf);
  ga.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
  EXPECT_EQ(message_of([&] { ga.assemble(mesh_region::all_convexes()); }), "non invertible matrix");
}

} // namespace
