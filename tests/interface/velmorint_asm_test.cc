#include <gtest/gtest.h>

#include "bgeot_test_util.h"
#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_asm.h"
#include "velmor_space_test_util.h"
#include "interface/core/vmi_array.h"
#include "vmi_test_records.h"

using namespace velmor;
using namespace velmorint;
using bgeot_test::message_of;

namespace {

std::vector<uint32_t> dims_of(const vmi_array *r) {
  return std::vector<uint32_t>(vmi_array_get_dim(r), vmi_array_get_dim(r) + vmi_array_get_ndim(r));
}

// Two P1 triangles; data$1 on the dofs, data$2 a plain 2-vector, both interface arrays.
// The text makes a matrix and two vectors through the factories.
struct generic_run {
  testrec::records rec;
  mesh m;
  mesh_fem mf{m};
  vec_factory<darray_with_vmi_array> vf;
  mat_factory<asm_col_ws_matrix> mfac;
  darray d1, d2;
  generic_run() {
    space_test::two_triangles(m);
    mf.set_classical_element(1);
    d1 = darray(rec.dbl({4, 1}, {1, 2, 3, 4}));
    d2 = darray(rec.dbl({2, 1}, {5, 6}));
  }
  void run(generic_assembly &ga) {
    ga.add_mesh_fem(mf);
    ga.add_data(new asm_data<darray>(d1));
    ga.add_data(new asm_data<darray>(d2));
    ga.set_vector_factory(vf);
    ga.set_matrix_factory(mfac);
    ga.parse();
    for (size_type cv : {0u, 1u}) ga.exec_convex(cv, 255);
  }
};

const char *const program = "V$2(2)+=data$2(2); M(#1,#1)+=data(#1).data(#1); V(#1)+=data(#1)";

} // namespace

TEST(AsmInterface, OutputsComeMatricesFirstThenVectorsByNumber) {
  for (int nargout : {1, 2, 3}) {
    SCOPED_TRACE(nargout);
    generic_run r;
    generic_assembly ga(program);
    r.run(ga);
    mexargs_out out(nargout);
    hand_out_outputs(ga, out);
    const std::deque<vmi_array *> &res = out.output_buffer();
    ASSERT_EQ(res.size(), size_t(nargout));
    // The matrix: all 16 couplings but the two between the dofs the triangles do not share.
    EXPECT_EQ(vmi_array_nb_of_elements(res[0]), 14u);
    if (nargout > 1) {
      EXPECT_EQ(dims_of(res[1]), std::vector<uint32_t>{4});  // V$1 over #1
      std::vector<double> expected(4, 0.0);
      for (size_type cv : {0u, 1u})
        for (size_type i : r.mf.dofs_of_convex(cv)) expected[i] += r.d1[i];
      EXPECT_EQ(std::vector<double>(vmi_double_get_data(res[1]), vmi_double_get_data(res[1]) + 4), expected);
    }
    if (nargout > 2) {
      EXPECT_EQ(dims_of(res[2]), std::vector<uint32_t>{2});  // V$2
      EXPECT_EQ(vmi_double_get_data(res[2])[0], 2 * 5.0);    // added on both convexes
      EXPECT_EQ(vmi_double_get_data(res[2])[1], 2 * 6.0);
    }
  }
}

TEST(AsmInterface, FactoryRefusesEmptyShapesAndFreesWhatItKeeps) {
  generic_run r;
  generic_assembly ga("V(#1)+=data(#1); V$2(2,0)+=data$2(2)");
  EXPECT_EQ(message_of([&] { r.run(ga); }), "tensor error: can't create a vector of size [0..2]x[0..0]");
  // The first vector was made and never handed out: the factory frees it (the leak
  // checker of the sanitizer build watches this).
  EXPECT_EQ(r.vf.size(), 1u);
}

// The parts of an interface complex array as data and as outputs: each pass reads one
// part of D and adds it into the same part of V; the other part of V keeps its value.
TEST(AsmInterface, PartsOfComplexArraysAreDataAndOutputs) {
  testrec::records rec;
  mesh m;
  space_test::two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  const carray D(rec.cplx({4, 1}, {{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
  carray V(4);
  for (size_type i = 0; i < 4; ++i) V[i] = {0.5, -0.5};
  const carray_real_part d_re = lavo::real_part(D);
  const carray_imag_part d_im = lavo::imag_part(D);
  carray_real_part v_re = lavo::real_part(V);
  carray_imag_part v_im = lavo::imag_part(V);
  auto pass = [&](base_asm_data *d, base_asm_vec *v) {
    generic_assembly ga("V(#1)+=data(#1)");
    ga.add_mesh_fem(mf);
    ga.add_data(d);
    ga.add_vector_output(v);
    ga.parse();
    for (size_type cv : {0u, 1u}) ga.exec_convex(cv, 255);
  };
  std::vector<std::complex<double>> expected(4, {0.5, -0.5});
  for (size_type cv : {0u, 1u})
    for (size_type i : mf.dofs_of_convex(cv)) expected[i] += std::complex<double>(D[i].real(), 0);
  pass(new asm_data<carray_real_part>(d_re), new asm_vec<carray_real_part>(v_re));
  for (size_type i = 0; i < 4; ++i) EXPECT_EQ(V[i], expected[i]) << i;
  for (size_type cv : {0u, 1u})
    for (size_type i : mf.dofs_of_convex(cv)) expected[i] += std::complex<double>(0, D[i].imag());
  pass(new asm_data<carray_imag_part>(d_im), new asm_vec<carray_imag_part>(v_im));
  for (size_type i = 0; i < 4; ++i) EXPECT_EQ(V[i], expected[i]) << i;
}
