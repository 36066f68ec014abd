/*
 * Checks that assembly gives the same result whichever storage or evaluation route receives it.
 * Typically a program text is run into an entry-by-entry reference and again into a compressed
 * matrix, a view or a rewritten form, and the entries are compared. Spaces, data and outputs are
 * numbered by the order in which they are added, so #1, #2, $1 and $2 in a text depend on the
 * set-up calls. Patterns of compressed matrices are cached beyond a single matrix, and the tests
 * that follow the stages of that cache clear it first. Other cases pin the error messages for
 * malformed terms, flat convexes and wrongly sized outputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <functional>
#include <cstring>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
#include "assembly/velmor_asm_compressed.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "mesh/velmor_regular_meshes.h"
#include "velmor_asm_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

typedef std::vector<double> vec;

// Comparing bytes tells 0.0 from -0.0, which == does not, and leaves no room for a difference in
// the last bit.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The compressed matrix holds exactly the entries of the entry-by-entry one, bit for bit,
// and no exact zero.
void expect_same(const asm_col_ws_matrix &ref, const lavo::csc_matrix<double> &A) {
  // A failed ASSERT leaves this helper only, not the test that called it. Equal counts matter as
  // much as equal values: the loop visits the entries of A, so an entry present in ref alone shows
  // up just as a difference in nnz.
  ASSERT_EQ(A.nrows(), ref.nrows());
  ASSERT_EQ(A.ncols(), ref.ncols());
  EXPECT_EQ(A.nnz(), ref.nnz());
  for (size_type c = 0; c < A.ncols(); ++c)
    for (size_type p = A.jc[c]; p < A.jc[c + 1]; ++p) {
      EXPECT_NE(A.pr[p], 0.0);
      if (p > A.jc[c]) {
        EXPECT_LT(A.ir[p - 1], A.ir[p]);
      }
      const double r = ref.col(c).r(A.ir[p]);
      EXPECT_TRUE(same_bits(A.pr[p], r)) << "(" << A.ir[p] << ", " << c << "): " << A.pr[p] << " vs " << r;
    }
}

// A square of 3 x 3 cells, spaces of degree 1 and 2, exact integration.
struct square {
  // The spaces and the integration method are built from m, and members are initialised in
  // declaration order, so m has to stay first.
  mesh m;
  mesh_fem p1{m}, p2{m}, p10{m};  // P10: more rows per convex than a short search takes
  mesh_im mim{m};
  vec data;
  square() {
    space_test::unit_mesh(m, {3, 3});
    p1.set_classical_element(1);
    p2.set_classical_element(2);
    p10.set_classical_element(10);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    // One value per P1 dof, 1, 1.37, 1.74 and so on, unequal so that a coefficient read from the
    // wrong dof changes the result. A text using data$1(#2) therefore needs P1 as #2.
    for (size_type i = 0; i < p1.nb_dof(); ++i) data.push_back(1.0 + 0.37 * i);
  }
  // The order of the calls gives the numbers used in the texts: a becomes #1, b becomes #2 and the
  // data $1. Passing the same space twice is allowed.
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
  // The texts vary what decides where and how values are added: terms, slices, index order,
  // regions, statement count. The permutation case computes with #2 first and swaps the indexes by
  // {2,1}, so rows still belong to #1. In the cancellation case the contributions sum to exact
  // zeros, which expect_same refuses to find stored. The P10 case has 11 * 12 / 2 = 66 functions
  // on a triangle.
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
      {"66 rows per convex", "M(#1,#2)+=comp(Base(#1).Base(#2))", 10, 1, false},
  };
  square s;
  mesh_region outer;
  outer_faces_of_mesh(s.m, mesh_region::all_convexes().from_mesh(s.m), outer);
  for (const fast_case &c : cases) {
    SCOPED_TRACE(c.what);
    auto space = [&](int degree) -> const mesh_fem & { return degree == 1 ? s.p1 : degree == 2 ? s.p2 : s.p10; };
    const mesh_fem &a = space(c.rows), &b = space(c.cols);
    const mesh_region region = c.faces ? outer : mesh_region::all_convexes();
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
  asm_col_ws_matrix ref(s.p2.nb_dof(), s.p2.nb_dof());
  asm_compressed_matrix K1(s.p2.nb_dof(), s.p2.nb_dof()), K2(s.p2.nb_dof(), s.p2.nb_dof()),
      K3(s.p2.nb_dof(), s.p2.nb_dof());
  generic_assembly g1(text), g2(text);
  s.setup(g1, s.p2, s.p2);
  s.setup(g2, s.p2, s.p2);
  g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
  g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K1));
  // K2 is bound as $2, which the text does not write; it must still come out with the right
  // dimensions and no entries, as checked further down.
  g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K2));  // $2: unused by the text
  // Both programs take the regions in the same order. Floating-point sums depend on the order of
  // additions, so swapping the regions for one of them could break the bitwise comparison.
  for (const mesh_region &r : {outer, mesh_region::all_convexes()}) {
    g1.assemble(r);
    g2.assemble(r);
  }
  lavo::csc_matrix<double> A;
  K1.release_csc(A);
  expect_same(ref, A);

  generic_assembly g3(text);
  s.setup(g3, s.p2, s.p2);
  g3.add_matrix_output(new asm_mat<asm_compressed_matrix>(K3));
  g3.assemble(outer);
  g3.assemble(mesh_region::all_convexes());
  // W starts at 1 x 1, so the hand-over has to give it the size of K3 for the comparison with ref
  // to pass.
  asm_col_ws_matrix W(1, 1);
  K3.release_col_matrix(W);
  lavo::csc_matrix<double> B(W);
  expect_same(ref, B);

  // A still holds the entries of K1 here, so this also shows that a hand-over replaces the old
  // content of its target.
  K2.release_csc(A);
  EXPECT_EQ(A.nnz(), 0u);
  EXPECT_EQ(A.nrows(), s.p2.nb_dof());

  // C blocks for a C owner: the same entries, and blocks to free even when empty.
  asm_compressed_matrix K4(s.p2.nb_dof(), s.p2.nb_dof()), K5(s.p2.nb_dof(), s.p2.nb_dof());
  generic_assembly g4(text);
  s.setup(g4, s.p2, s.p2);
  g4.add_matrix_output(new asm_mat<asm_compressed_matrix>(K4));
  g4.add_matrix_output(new asm_mat<asm_compressed_matrix>(K5));  // $2: unused by the text
  g4.assemble(outer);
  g4.assemble(mesh_region::all_convexes());
  for (asm_compressed_matrix *K : {&K4, &K5}) {
    std::vector<size_type> jc;
    size_type *ir = nullptr;
    double *pr = nullptr;
    // The caller receives ir and pr as raw blocks and releases them with std::free, so they have
    // to come from the C allocator. The column pointers have one more element than there are
    // columns, and the last equals the returned count.
    const size_type nnz = K->release_c_blocks(jc, ir, pr);
    ASSERT_TRUE(ir && pr);
    ASSERT_EQ(jc.size(), std::size_t(s.p2.nb_dof()) + 1);
    ASSERT_EQ(jc.back(), nnz);
    lavo::csc_matrix<double> C(s.p2.nb_dof(), s.p2.nb_dof());
    C.jc = jc;
    C.ir.assign(ir, ir + nnz);
    C.pr.assign(pr, pr + nnz);
    std::free(ir);
    std::free(pr);
    if (K == &K4)
      expect_same(ref, C);
    else
      EXPECT_EQ(nnz, 0u);
    EXPECT_EQ(K->nnz(), 0u);  // handed over: the matrix is left empty
  }
}

TEST(AsmCompressed, AMatrixOutlivesTheAssembliesThatFilledIt) {
  // The first run's space and program are gone when the second run starts: only the
  // statements of the running program make the pattern.
  square s;
  const char *text = "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)";
  asm_compressed_matrix K(s.p1.nb_dof(), s.p1.nb_dof());
  asm_col_ws_matrix ref(s.p1.nb_dof(), s.p1.nb_dof());
  {
    // Same mesh and degree as s.p1, so the dofs are numbered alike and both runs add to the same
    // entries. The space and the program end with this block while K lives on.
    mesh_fem gone(s.m);
    gone.set_classical_element(1);
    generic_assembly g(text);
    s.setup(g, gone, gone);
    g.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
    g.assemble(mesh_region::all_convexes());
  }
  generic_assembly g2(text), g1(text);
  s.setup(g2, s.p1, s.p1);
  s.setup(g1, s.p1, s.p1);
  g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
  g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
  g2.assemble(mesh_region::all_convexes());
  // Two runs, to match the one inside the block and the one just made into K.
  g1.assemble(mesh_region::all_convexes());
  g1.assemble(mesh_region::all_convexes());
  lavo::csc_matrix<double> A;
  K.release_csc(A);
  expect_same(ref, A);
}

// A first run adds at the places recorded while its columns are built; the same run met
// again adds through a table of searched places, and a third starts from the kept
// pattern. All three, and a second run into the matrix still holding the first one's
// entries, give the entry-by-entry matrix bit for bit, also where the places cannot be
// recorded (a column or a convex past what a byte counts).
TEST(AsmCompressed, RecordedPlacesAgreeWithSearchedOnes) {
  // The loop below calls make first, since spaces and region both look at the finished mesh.
  struct layout {
    const char *what;
    std::function<void(mesh &)> make;
    std::function<void(mesh_fem &, mesh_fem &)> spaces;
    std::function<mesh_region(const mesh &)> region;
    const char *text;
  };
  // M$1 receives three blocks of different shapes, (#1,#1), (#2,#2) and (#1,#2), so one pattern
  // has to hold the union of their places. M$2 has #2 as rows.
  const char *all_kinds =
      "M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i)); M$1(#2,#2)+=comp(Base(#2).Base(#2));"
      "M$1(#1,#2)+=comp(Base(#1).Base(#2)); M$2(#2,#1)+=comp(Base(#2).Grad(#1))(:,:,1)";
  const layout layouts[] = {
      {"mixed degrees, every other convex of the region, two spaces",
       [](mesh &m) { space_test::unit_mesh(m, {4, 3}); },
       [](mesh_fem &a, mesh_fem &b) {
         // Degrees vary with the convex number, by a separate rule for each space: convex 3 gets 2
         // and 1, convex 4 gets 1 and 3, convex 6 gets 2 and 3. The number of dofs thus changes
         // from convex to convex.
         for (size_type cv : a.linked_mesh().convex_index()) {
           a.set_classical_element(cv, short_type(cv % 3 == 0 ? 2 : 1));
           b.set_classical_element(cv, short_type(cv % 2 == 0 ? 3 : 1));
         }
       },
       [](const mesh &m) {
         mesh_region r;
         for (size_type cv : m.convex_index())
           if (cv % 2 == 1 || cv == 4) r.add(cv);
         return r;
       },
       all_kinds},
      {"a point shared by 300 triangles: its column outgrows a byte",
       [](mesh &m) {
         // With P1 the column of the centre holds its own row and the 300 rim rows, 301 in all,
         // past the 255 a byte can count.
         const size_type n = 300;
         const size_type centre = m.add_point(base_node(0.0, 0.0));
         std::vector<size_type> rim;
         for (size_type k = 0; k < n; ++k) {
           const double t = 2 * M_PI * double(k) / double(n);
           rim.push_back(m.add_point(base_node(std::cos(t), std::sin(t))));
         }
         // The modulo closes the fan: for k = 299 the last vertex is rim[0].
         for (size_type k = 0; k < n; ++k) m.add_triangle(centre, rim[k], rim[(k + 1) % n]);
       },
       [](mesh_fem &a, mesh_fem &b) {
         a.set_classical_element(1);
         b.set_classical_element(2);
       },
       [](const mesh &) { return mesh_region::all_convexes(); }, all_kinds},
      {"286 rows on one convex",
       [](mesh &m) { space_test::unit_mesh(m, {1, 1, 1}); },
       [](mesh_fem &a, mesh_fem &b) {
         // The order matters: the first call sets degree 1 everywhere, the second raises convex 0
         // alone to 10, which gives 11 * 12 * 13 / 6 = 286 functions on that tetrahedron. The
         // other way round, the general call would undo it.
         a.set_classical_element(1);
         a.set_classical_element(0, 10);
         b.set_classical_element(1);
       },
       [](const mesh &) { return mesh_region::all_convexes(); },
       "M$1(#1,#2)+=comp(Base(#1).Base(#2)); M$2(#2,#1)+=comp(Base(#2).Grad(#1))(:,:,1)"},
  };
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.what);
    mesh m;
    l.make(m);
    mesh_fem a(m), b(m);
    l.spaces(a, b);
    mesh_im mim(m);
    mim.assign_method(integration_method_from_name(m.dim() == 2 ? "IM_TRIANGLE(6)" : "IM_TETRAHEDRON(6)"));
    const mesh_region region = l.region(m);
    // Both outputs are n x n because a text may write blocks with either space as rows or columns,
    // and the larger dof count fits both.
    const size_type n = std::max(a.nb_dof(), b.nb_dof());
    // Builds a new program for each call, so whatever is reused from run to run comes from the
    // matrix or from the cached patterns, not from the program.
    auto assemble = [&](base_asm_mat *m1, base_asm_mat *m2) {
      generic_assembly ga(l.text);
      ga.add_mesh_im(mim);
      ga.add_mesh_fem(a);
      ga.add_mesh_fem(b);
      ga.add_matrix_output(m1);
      ga.add_matrix_output(m2);
      ga.assemble(region);
    };
    asm_col_ws_matrix ref1(n, n), ref2(n, n);
    // Compares with the references as they stand at the time of the call, since they are captured
    // by reference. The caller must have run them as often as `runs` says.
    auto expect_runs = [&](int runs) {  // `runs` runs into fresh matrices, against ref1 and ref2
      asm_compressed_matrix K1(n, n), K2(n, n);
      for (int run = 0; run < runs; ++run)
        assemble(new asm_mat<asm_compressed_matrix>(K1), new asm_mat<asm_compressed_matrix>(K2));
      lavo::csc_matrix<double> A1, A2;
      K1.release_csc(A1);
      K2.release_csc(A2);
      expect_same(ref1, A1);
      expect_same(ref2, A2);
    };
    assemble(new asm_mat<asm_col_ws_matrix>(ref1), new asm_mat<asm_col_ws_matrix>(ref2));
    // Without this, patterns kept from earlier tests or layouts could make the first of the three
    // runs start from a later stage.
    asm_compressed_matrix::forget_cached_patterns();
    for (int run = 0; run < 3; ++run) {  // recorded, searched, kept
      SCOPED_TRACE(run);
      expect_runs(1);
    }
    // A second run adds to the entries of the first, in the same pattern.
    asm_compressed_matrix::forget_cached_patterns();
    // The references already hold one run, so this one makes two, the number passed to
    // expect_runs.
    assemble(new asm_mat<asm_col_ws_matrix>(ref1), new asm_mat<asm_col_ws_matrix>(ref2));
    expect_runs(2);
  }
}

TEST(AsmCompressed, CompressedRowsHoldTheSameEntries) {
  square s;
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
  // In the row form jc delimits rows and ir holds column numbers, so the lookup in the column-wise
  // reference swaps the roles: entry p of row i is found in column ir[p], at row i.
  for (size_type i = 0; i < R.nrows(); ++i)
    for (size_type p = R.jc[i]; p < R.jc[i + 1]; ++p) EXPECT_TRUE(same_bits(R.pr[p], ref.col(R.ir[p]).r(i)));
}

TEST(AsmCompressed, ReducedSpacesAddEntryByEntry) {
  // 4 unreduced dofs of two triangles onto 2 reduced ones: E^T A E, as the entry path.
  mesh m;
  space_test::two_triangles(m);
  mesh_fem mf(m), plain(m);
  mf.set_classical_element(1);
  // #1 is the reduced space and #2 this plain one, so the three texts put the reduction on both
  // sides, on the rows alone and on the columns alone.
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
    // The two programs run in a different order but twice each, so the sums to compare hold the
    // same contributions.
    g1.assemble(mesh_region::all_convexes());
    lavo::csc_matrix<double> A;
    K.release_csc(A);
    expect_same(ref, A);
  }
}

TEST(AsmCompressed, KeptPatternFollowsChangesOfSpaceMeshAndRegion) {
  // Each step assembles into a new matrix (the pattern kept from the step before when
  // nothing changed) and into the entry-by-entry storage: they agree after every change.
  asm_compressed_matrix::forget_cached_patterns();
  square s;
  mesh_fem mf(s.m);
  mf.set_classical_element(1);
  const char *text = "M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))+comp(Base(#1).Base(#1))";
  mesh_region some, fewer;
  // Convex 4 belongs to the first region and not to the second. It is removed from the mesh later,
  // and the steps after that use only the region without it or the whole mesh.
  for (size_type cv : {1u, 4u, 5u, 9u}) some.add(cv);
  for (size_type cv : {1u, 5u, 9u}) fewer.add(cv);
  const mesh_region all = mesh_region::all_convexes();
  // The two triangles of the middle cell: their vertices are all shared, so a partition
  // of its own for either doubles three nodes, and the space keeps as many dofs.
  std::vector<size_type> middle;
  for (size_type cv : s.m.convex_index()) {
    // c is the sum of the three vertices, not their mean, so the middle third of the unit square
    // becomes the range 1 to 2. A triangle with x = 1/3, 2/3, 2/3 gives 5/3 and passes; one with x
    // = 0, 1/3, 1/3 gives 2/3 and does not.
    base_node c(2);
    for (const base_node &p : s.m.points_of_convex(cv)) c += p;
    if (c[0] > 1.0 && c[0] < 2.0 && c[1] > 1.0 && c[1] < 2.0) middle.push_back(cv);
  }
  ASSERT_EQ(middle.size(), 2u);
  // runs > 1: one program run again into one matrix adds in the same layout.
  auto agree = [&](const mesh_region &region, int runs) {
    // Matrices and programs are made afresh on each call and sized from the present dofs of mf,
    // which the steps change. What carries over from step to step is the cached pattern.
    asm_col_ws_matrix ref(mf.nb_dof(), mf.nb_dof());
    asm_compressed_matrix K(mf.nb_dof(), mf.nb_dof());
    generic_assembly g1(text), g2(text);
    s.setup(g1, mf, mf);
    s.setup(g2, mf, mf);
    g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
    g2.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
    for (int k = 0; k < runs; ++k) {
      g1.assemble(region);
      g2.assemble(region);
    }
    lavo::csc_matrix<double> A;
    K.release_csc(A);
    expect_same(ref, A);
  };
  struct step {
    const char *what;
    std::function<void()> change;
    const mesh_region *region;
  };
  // The steps act on the same space and mesh one after another, so their order is part of the
  // test. Repeated steps let the pattern be searched, tabulated and then reused before the next
  // change has to invalidate it.
  const step steps[] = {
      {"first (places searched)", [] {}, &all},
      {"unchanged (the table made)", [] {}, &all},
      {"unchanged again (the kept table)", [] {}, &all},
      {"a convex of its own partition", [&] { mf.set_dof_partition(middle[0], 1); }, &all},
      {"the same partition again", [] {}, &all},
      {"the other convex instead, as many dofs",
       [&] {
         // The dof count stays the same while the dofs of the two convexes change, so a cached
         // pattern recognised by size alone would be wrong here.
         mf.set_dof_partition(middle[0], 0);
         mf.set_dof_partition(middle[1], 1);
       },
       &all},
      {"one partition again", [&] { mf.set_dof_partition(middle[1], 0); }, &all},
      {"other degree on the same space", [&] { mf.set_classical_element(2); }, &all},
      {"a region", [] {}, &some},
      {"the region again", [] {}, &some},
      {"the region a third time", [] {}, &some},
      {"a smaller region", [] {}, &fewer},
      {"a convex removed from the mesh", [&] { s.m.sup_convex(4); }, &all},
      {"a region after the removal", [] {}, &fewer},
      {"back to degree 1", [&] { mf.set_classical_element(1); }, &all},
  };
  for (const step &st : steps) {
    SCOPED_TRACE(st.what);
    st.change();
    agree(*st.region, 1);
  }
  agree(all, 2);
}

TEST(AsmCompressed, FactoryOutputsAccumulateAndErrorsStayClear) {
  square s;
  mat_factory<asm_compressed_matrix> f;
  // Both statements name $1, so the factory must create a single matrix and the two contributions
  // add up to twice the mass matrix.
  generic_assembly ga("M$1(#1,#1)+=comp(Base(#1).Base(#1)); M$1(#1,#1)+=comp(Base(#1).Base(#1))");
  s.setup(ga, s.p1, s.p1);
  ga.set_matrix_factory(f);
  ga.assemble(mesh_region::all_convexes());
  ASSERT_EQ(f.size(), 1u);
  asm_col_ws_matrix ref(s.p1.nb_dof(), s.p1.nb_dof());
  generic_assembly g1("M(#1,#1)+=2*comp(Base(#1).Base(#1))");
  s.setup(g1, s.p1, s.p1);
  g1.add_matrix_output(new asm_mat<asm_col_ws_matrix>(ref));
  g1.assemble(mesh_region::all_convexes());
  lavo::csc_matrix<double> A;
  f.matrix(0).release_csc(A);
  EXPECT_EQ(A.nnz(), ref.nnz());
  // The comparison allows a few units in the last place: adding a term twice and adding its double
  // once can round differently when several convexes share an entry.
  for (size_type c = 0; c < A.ncols(); ++c)
    for (size_type p = A.jc[c]; p < A.jc[c + 1]; ++p) EXPECT_DOUBLE_EQ(A.pr[p], ref.col(c).r(A.ir[p]));

  // The checks of the entry path hold, and filling outside a run is refused.
  asm_compressed_matrix K(s.p1.nb_dof(), s.p1.nb_dof());
  // Three factors leave a tensor with three free indexes, which has no place in a matrix.
  generic_assembly bad("M(#1,#1)+=comp(Base(#1).Base(#1).Base(#1))");
  s.setup(bad, s.p1, s.p1);
  bad.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
  EXPECT_EQ(message_of([&] { bad.assemble(mesh_region::all_convexes()); }),
            "tensor error: cannot write a 3D-tensor into a matrix!");
  asm_compressed_matrix K2(s.p1.nb_dof(), s.p1.nb_dof());
  generic_assembly outside("M(#1,#1)+=comp(Base(#1).Base(#1))");
  s.setup(outside, s.p1, s.p1);
  outside.add_matrix_output(new asm_mat<asm_compressed_matrix>(K2));
  // Parsing alone does not start a run, so calling exec_convex directly meets a matrix that is not
  // ready to be filled.
  outside.parse();
  EXPECT_NE(message_of([&] { outside.exec_convex(0, 255); }).find("out of range"), std::string::npos);
}

} // namespace

namespace {

// The planned contraction (metric on affine convexes, identity on faces) against the
// general reduction of the same integral: a third factor Base(#2) summed over its
// functions (a partition of unity) keeps the term out of the planned form. Data equal to
// 1 stand for a coefficient; a term read by name is contracted by the general reduction.
TEST(AsmPlannedContraction, AgreesWithTheGeneralReduction) {
  struct plan_case {
    const char *what, *planned, *general;
    int dim, degree;
    bool faces;
  };
  const char *general_stiffness = "M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j)";
  const plan_case cases[] = {
      {"stiffness 2-D P1", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)", general_stiffness, 2, 1, false},
      {"stiffness 2-D P2, sym", "M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))", general_stiffness, 2, 2, false},
      {"stiffness 3-D P2", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)", general_stiffness, 3, 2, false},
      {"letters on the items", "M(#1,#1)+=comp(Grad(#1)(:,i).Grad(#1)(:,i))", general_stiffness, 2, 2, false},
      {"kept gradients reduced outside", "t=comp(Grad(#1).Grad(#1)); M(#1,#1)+=t(:,i,:,i)", general_stiffness, 3, 1,
       false},
      {"coefficient as a second operand", "M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).data$1(#2)(j)",
       general_stiffness, 2, 2, false},
      {"one kept gradient", "M(#1,#1)+=comp(Base(#1).Grad(#1))(:,:,2)",
       "M(#1,#1)+=comp(Base(#1).Grad(#1).Base(#2))(:,:,2,j)", 2, 2, false},
      {"two contracted pairs",
       "M(#1,#1)+=comp(Grad(#1).Grad(#1).Grad(#2).Grad(#2))(:,i,:,i,k,j,l,j).data$2(#2)(k).data$2(#2)(l)",
       "t=comp(Grad(#1).Grad(#1).Grad(#2).Grad(#2)); M(#1,#1)+=t(:,i,:,i,k,j,l,j).data$2(#2)(k).data$2(#2)(l)", 2, 1,
       false},
      {"mass", "M(#1,#1)+=comp(Base(#1).Base(#1))", "M(#1,#1)+=comp(Base(#1).Base(#1).Base(#2))(:,:,j)", 3, 1,
       false},
      {"faces", "M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)", general_stiffness, 2, 2, true},
  };
  for (const plan_case &c : cases) {
    SCOPED_TRACE(c.what);
    mesh m;
    const std::vector<size_type> counts(c.dim, 3);
    space_test::unit_mesh(m, counts);
    noise_unit_mesh(m, counts);  // no two cells alike
    mesh_fem mf(m), p1(m);
    mf.set_classical_element(short_type(c.degree));
    p1.set_classical_element(1);
    mesh_im mim(m);
    mim.assign_method(integration_method_from_name(c.dim == 2 ? "IM_TRIANGLE(6)" : "IM_TETRAHEDRON(6)"));
    const vec ones(p1.nb_dof(), 1.0);
    vec varying(p1.nb_dof());
    // Cycles through 1, 1.37, 1.74, 2.11 and 2.48. It is data$2, used in the case with two
    // contracted pairs, while data$1 is the constant 1.
    for (size_type i = 0; i < varying.size(); ++i) varying[i] = 1.0 + 0.37 * double(i % 5);
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    const mesh_region region = c.faces ? outer : mesh_region::all_convexes();
    asm_col_ws_matrix A(mf.nb_dof(), mf.nb_dof()), B(mf.nb_dof(), mf.nb_dof());
    // Pass 0 runs the planned text into A, pass 1 the general text into B, with identical spaces
    // and data.
    for (int k = 0; k < 2; ++k) {
      generic_assembly ga(k == 0 ? c.planned : c.general);
      ga.add_mesh_im(mim);
      ga.add_mesh_fem(mf);
      ga.add_mesh_fem(p1);
      ga.add_data(new asm_data<vec>(ones));
      ga.add_data(new asm_data<vec>(varying));
      ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(k == 0 ? A : B));
      ga.assemble(region);
    }
    // The tolerance follows the largest entry of B: with a scale of 4 it is 4e-12 for each entry,
    // so entries that are zero up to rounding need no relative accuracy. A positive scale also
    // rules out two empty matrices passing as equal.
    double scale = 0;
    for (size_type j = 0; j < B.ncols(); ++j)
      for (size_type i = 0; i < B.nrows(); ++i) scale = std::max(scale, std::fabs(B.col(j).r(i)));
    ASSERT_GT(scale, 0.0);
    for (size_type j = 0; j < B.ncols(); ++j)
      for (size_type i = 0; i < B.nrows(); ++i) EXPECT_NEAR(A.col(j).r(i), B.col(j).r(i), 1e-12 * scale);
  }
}

TEST(AsmPlannedContraction, DegenerateConvexIsAnError) {
  mesh m;
  bgeot::base_node p(2);
  // The points (0,0), (1,1) and (2,2) lie on one line, so the Jacobian of the triangle is singular
  // and the gradients, which need its inverse, cannot be formed.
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
  generic_assembly ga("M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)");
  ga.add_mesh_im(mim);
  ga.add_mesh_fem(mf);
  ga.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));
  EXPECT_EQ(message_of([&] { ga.assemble(mesh_region::all_convexes()); }), "non invertible matrix");
}

} // namespace

namespace {

typedef std::complex<double> cplx;

// The mass matrix and the integrals of the base functions of P1 on two triangles, through
// an output of any storage.
struct views_fixture {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  asm_col_ws_matrix ref{4, 4};
  vec ref_v = vec(4, 0.0);
  views_fixture() {
    space_test::two_triangles(m);
    mf.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
    run(new asm_mat<asm_col_ws_matrix>(ref), new asm_vec<vec>(ref_v));
  }
  // Without data V is the integral of each base function; with data it is the mass matrix applied
  // to D, the sum over i of mass(i, j) * D(i). Contributions are added to what the targets already
  // hold.
  void run(base_asm_mat *M, base_asm_vec *V, base_asm_data *D = nullptr) {
    generic_assembly ga(D ? "M(#1,#1)+=comp(Base(#1).Base(#1)); V(#1)+=comp(Base(#1).Base(#1))(i,:).data$1(#1)(i)"
                          : "M(#1,#1)+=comp(Base(#1).Base(#1)); V(#1)+=comp(Base(#1))");
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf);
    if (D) ga.add_data(D);
    ga.add_matrix_output(M);
    ga.add_vector_output(V);
    ga.assemble(region);
  }
  // Declared after the constructor yet initialised before its body, so the reference run there
  // already covers the whole mesh. A test may replace it before a later run.
  mesh_region region = mesh_region::all_convexes();
  double at(size_type i, size_type j) const { return ref.col(j).r(i); }
};

TEST(AsmOutputViews, ComplexStorageTakesThePartItIsGiven) {
  // Each target starts with 7 + 5i at (0, 0) and 7 + 5i at entry 0: the assembly changes
  // one part (the real one when no part is named) and keeps the other.
  views_fixture f;
  struct part_case {
    const char *what;
    bool imaginary;
    std::function<cplx(size_type, size_type)> run;  // assembles, then reads (i, j)
  };
  asm_col_rs_cmatrix cr(4, 4);
  asm_row_rs_cmatrix rr(4, 4);
  asm_col_ws_cmatrix cw(4, 4);
  auto start = [](auto &M) { M.add_at(0, 0, cplx(7, 5)); };
  // The callbacks only read an element and capture the matrices by reference; the three assemblies
  // below must come before the loop that calls them.
  std::vector<part_case> cases = {
      {"complex columns", false,
       [&](size_type i, size_type j) { return cr.col(j).read_element(i); }},
      {"complex rows", false, [&](size_type i, size_type j) { return rr.row(i).read_element(j); }},
      {"complex tree columns", false, [&](size_type i, size_type j) { return cw.col(j).read_element(i); }},
  };
  start(cr);
  start(rr);
  start(cw);
  vec unused(4, 0.0);
  f.run(new asm_mat<asm_col_rs_cmatrix>(cr), new asm_vec<vec>(unused));
  f.run(new asm_mat<asm_row_rs_cmatrix>(rr), new asm_vec<vec>(unused));
  f.run(new asm_mat<asm_col_ws_cmatrix>(cw), new asm_vec<vec>(unused));
  for (const part_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (size_type i = 0; i < 4; ++i)
      for (size_type j = 0; j < 4; ++j) {
        const cplx start_value = i == 0 && j == 0 ? cplx(7, 5) : cplx(0, 0);
        EXPECT_EQ(c.run(i, j), start_value + cplx(f.at(i, j), 0));
      }
  }

  // Part views of each complex storage and of a complex vector.
  for (int imaginary = 0; imaginary < 2; ++imaginary) {
    SCOPED_TRACE(imaginary ? "imaginary part" : "real part");
    asm_col_rs_cmatrix a(4, 4);
    asm_row_rs_cmatrix b(4, 4);
    asm_col_ws_cmatrix c(4, 4);
    start(a);
    start(b);
    start(c);
    asm_complex_vector v(4, cplx(0, 0));
    v[0] = cplx(7, 5);
    // part makes a view of its argument, and writing through the view changes the storage behind
    // it, which the checks then read directly. v is passed in the first run only and so receives
    // the vector once.
    auto assemble_parts = [&](auto part) {
      auto pa = part(a);
      auto pb = part(b);
      auto pc = part(c);
      auto pv = part(v);
      f.run(new asm_mat<decltype(pa)>(pa), new asm_vec<decltype(pv)>(pv));
      f.run(new asm_mat<decltype(pb)>(pb), new asm_vec<vec>(unused));
      f.run(new asm_mat<decltype(pc)>(pc), new asm_vec<vec>(unused));
    };
    if (imaginary)
      assemble_parts([](auto &x) { return lavo::imag_part(x); });
    else
      assemble_parts([](auto &x) { return lavo::real_part(x); });
    for (size_type i = 0; i < 4; ++i) {
      const cplx s0 = i == 0 ? cplx(7, 5) : cplx(0, 0);
      const cplx dv = imaginary ? cplx(0, f.ref_v[i]) : cplx(f.ref_v[i], 0);
      EXPECT_EQ(v[i], s0 + dv);
      for (size_type j = 0; j < 4; ++j) {
        const cplx s = i == 0 && j == 0 ? cplx(7, 5) : cplx(0, 0);
        const cplx d = imaginary ? cplx(0, f.at(i, j)) : cplx(f.at(i, j), 0);
        EXPECT_EQ(a.col(j).read_element(i), s + d);
        EXPECT_EQ(b.row(i).read_element(j), s + d);
        EXPECT_EQ(c.col(j).read_element(i), s + d);
      }
    }
  }
}

TEST(AsmOutputViews, PartThatCancelsRemovesTheEntryOnlyWhenBothPartsAreZero) {
  // On one triangle every entry receives one contribution: a stored value of its
  // opposite cancels it exactly.
  views_fixture f;
  // Restricting the region to convex 0 leaves ref as computed on both triangles, so the
  // one-triangle matrix is assembled separately into `one`.
  f.region = mesh_region();
  f.region.add(0);
  asm_col_ws_matrix one(4, 4);
  vec unused(4, 0.0);
  f.run(new asm_mat<asm_col_ws_matrix>(one), new asm_vec<vec>(unused));
  const dof_span d = f.mf.dofs_of_convex(0);
  const size_type i = d[0], j = d[1];
  asm_col_rs_cmatrix a(4, 4);
  a.add_at(i, i, cplx(-one.col(i).r(i), 0));  // the real part cancels: the entry goes
  a.add_at(j, j, cplx(-one.col(j).r(j), 2));  // the imaginary part stays: the entry stays
  auto pa = lavo::real_part(a);
  f.run(new asm_mat<asm_real_part_col_rs>(pa), new asm_vec<vec>(unused));
  size_type stored = 0;
  for (size_type c = 0; c < 4; ++c) stored += a.col(c).nnz();
  // A P1 mass matrix on one triangle has 3 * 3 = 9 entries; losing (i, i) leaves 8, while (j, j)
  // survives through its imaginary part 2.
  EXPECT_EQ(stored, one.nnz() - 1);
  EXPECT_EQ(a.col(i).read_element(i), cplx(0, 0));
  EXPECT_EQ(a.col(j).read_element(j), cplx(0, 2));
}

TEST(AsmOutputViews, BlocksAndTransposesLandAtTheirOffsets) {
  views_fixture f;
  struct block_case {
    const char *what;
    size_type row0, col0;
    bool transposed;
  };
  const block_case cases[] = {{"block", 2, 3, false},
                              {"block of a block", 2, 3, false},
                              {"transposed block", 2, 3, true},
                              {"transposed block of a block", 2, 3, true}};
  for (size_type k = 0; k < 4; ++k) {
    const block_case &c = cases[k];
    SCOPED_TRACE(c.what);
    asm_col_rs_matrix big(8, 9);
    vec unused(4, 0.0);
    const lavo::sub_interval rows(2, 6), cols(3, 7);
    // The inner intervals count from the start of the outer block: rows 1 + 1 = 2 and columns 1 +
    // 2 = 3, the same place as the direct block. Upper bounds are exclusive, so rows 2 to 6 span 4
    // rows.
    const lavo::sub_interval outer_rows(1, 8), outer_cols(1, 9), inner_rows(1, 5), inner_cols(2, 6);
    auto block = lavo::sub_matrix(big, rows, cols);
    auto outer = lavo::sub_matrix(big, outer_rows, outer_cols);
    auto inner = lavo::sub_matrix(outer, inner_rows, inner_cols);  // rows 2.., columns 3..
    auto tblock = lavo::transposed(block);
    auto tinner = lavo::transposed(inner);
    base_asm_mat *M = k == 0   ? static_cast<base_asm_mat *>(new asm_mat<asm_sub_col_matrix>(block))
                      : k == 1 ? new asm_mat<asm_sub_sub_col_matrix>(inner)
                      : k == 2 ? static_cast<base_asm_mat *>(new asm_mat<asm_transposed_sub_matrix>(tblock))
                               : new asm_mat<asm_transposed_sub_sub_matrix>(tinner);
    f.run(M, new asm_vec<vec>(unused));
    // Equal counts show that nothing was written outside the block, which the element checks below
    // do not visit.
    size_type stored = 0;
    for (size_type j = 0; j < 9; ++j) stored += big.col(j).nnz();
    EXPECT_EQ(stored, f.ref.nnz());
    for (size_type i = 0; i < 4; ++i)
      for (size_type j = 0; j < 4; ++j) {
        const double x = c.transposed ? f.at(j, i) : f.at(i, j);
        EXPECT_EQ(big.col(c.col0 + j).read_element(c.row0 + i), x);
      }
  }
}

TEST(AsmOutputViews, SlicesAndPartsAsOutputsAndData) {
  // V(#1) into entries 3..6 of a longer vector, with data read from a slice and from the
  // parts of a complex vector: u = (1, 2, 3, 4).
  views_fixture f;
  const vec u = {1, 2, 3, 4};
  vec expected(4, 0.0);
  {
    asm_col_ws_matrix unused(4, 4);
    // Uses the plain storages to get the mass matrix applied to u, the vector the three sources
    // must reproduce up to sign.
    f.run(new asm_mat<asm_col_ws_matrix>(unused), new asm_vec<vec>(expected), new asm_data<vec>(u));
  }
  const vec longer = {9, 9, 1, 2, 3, 4, 9};
  asm_complex_vector cu(4);
  // The real part is u and the imaginary part -u, which is why the last source expects the
  // opposite sign.
  for (size_type i = 0; i < 4; ++i) cu[i] = cplx(u[i], -u[i]);
  for (int source = 0; source < 3; ++source) {
    SCOPED_TRACE(source);
    vec big(10, 0.5);
    auto slice = lavo::sub_vector(big, lavo::sub_interval(3, 7));
    const auto data_slice = lavo::sub_vector(longer, lavo::sub_interval(2, 6));
    const auto re = lavo::real_part(static_cast<const asm_complex_vector &>(cu));
    const auto im = lavo::imag_part(static_cast<const asm_complex_vector &>(cu));
    base_asm_data *D = source == 0   ? static_cast<base_asm_data *>(new asm_data<asm_const_vector_slice>(data_slice))
                       : source == 1 ? static_cast<base_asm_data *>(new asm_data<asm_const_real_part_vector>(re))
                                     : new asm_data<asm_const_imag_part_vector>(im);
    asm_col_ws_matrix unused(4, 4);
    f.run(new asm_mat<asm_col_ws_matrix>(unused), new asm_vec<asm_vector_slice>(slice), D);
    const double sign = source == 2 ? -1 : 1;
    // Entries 3 to 6 go from 0.5 to 0.5 plus or minus the expected value, so big[4] takes
    // expected[1]; the others must keep 0.5.
    for (size_type i = 0; i < 10; ++i)
      EXPECT_DOUBLE_EQ(big[i], i >= 3 && i < 7 ? 0.5 + sign * expected[i - 3] : 0.5);
  }
  // A slice of the wrong length is refused as any vector.
  vec big(10, 0.0);
  auto short_slice = lavo::sub_vector(big, lavo::sub_interval(3, 6));
  asm_col_ws_matrix unused(4, 4);
  EXPECT_EQ(message_of([&] { f.run(new asm_mat<asm_col_ws_matrix>(unused), new asm_vec<asm_vector_slice>(short_slice)); }),
            "tensor error: wrong size for output vector: supplied vector size is 3 while it should be 4");
}

} // namespace

namespace {

// A comp() term contracting its own letters keeps the reduction's checks and messages.
TEST(AsmPlannedContraction, FusedLettersKeepTheReductionMessages) {
  // Ranges in the messages exclude the upper bound: a P1 triangle has 3 functions and 2 gradient
  // components. The product of two gradients therefore has four indexes and the first text gives
  // three; the second asks for a diagonal between sizes 2 and 3; the third gives two indexes for a
  // term with three.
  const struct {
    const char *text, *message;
  } cases[] = {
      {"M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:)",
       "tensor error: wrong number of indexes for the 1th argument of the reduction comp(Grad(#1).Grad(#1))(:,i,:) "
       "(ranges=[0..3]x[0..2]x[0..3]x[0..2])"},
      {"V(#1)+=comp(Grad(#1).Base(#1))(:,i,i)",
       "tensor error: can't reduce the diagonal of a tensor of size [0..3]x[0..2]x[0..3] with ' ii'"},
      {"V(#1)+=comp(Grad(#1).Base(#1))(:,j).data$1(#1)(j)",
       "tensor error: wrong number of indexes for the 1th argument of the reduction "
       "comp(Grad(#1).Base(#1))(:,j).data$1(#1)(j) (ranges=[0..3]x[0..2]x[0..3])"},
  };
  mesh m;
  space_test::two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mesh_im mim(m);
  mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
  const vec d(4, 1.0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    asm_col_ws_matrix M(4, 4);
    vec V(4, 0.0);
    generic_assembly ga(c.text);
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf);
    ga.add_data(new asm_data<vec>(d));
    ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(M));
    ga.add_vector_output(new asm_vec<vec>(V));
    EXPECT_EQ(message_of([&] { ga.assemble(mesh_region::all_convexes()); }), c.message);
  }
}

} // namespace
