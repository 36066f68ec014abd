// Small probes for the assembly language tests: a data array over a std::vector and
// an output that keeps a dense copy of the tensor it receives.
#ifndef VELMOR_ASM_TEST_UTIL_H
#define VELMOR_ASM_TEST_UTIL_H

#include <deque>
#include <vector>

#include "lavo/lavo_dense.h"
#include "assembly/velmor_asm_outputs.h"
#include "space/velmor_mesh_fem.h"

namespace asm_test {

using namespace velmor;

/// Reduces a space of 4 dofs (two triangles, P1) onto 2: E = [1 0; 0 1; 1 0; .5 .5].
inline void reduce(mesh_fem &mf) {
  lavo::dense_matrix<double> E(4, 2), R(2, 4);
  E(0, 0) = 1;
  E(1, 1) = 1;
  E(2, 0) = 1;
  E(3, 0) = 0.5;
  E(3, 1) = 0.5;
  R(0, 0) = 1;
  R(1, 1) = 1;
  mf.set_reduction_matrices(R, E);
}

/// Keeps data vectors alive at stable addresses for the wrappers that read them.
struct data_store {
  std::deque<std::vector<double>> kept;
  const std::vector<double> &keep(std::vector<double> v) {
    kept.push_back(std::move(v));
    return kept.back();
  }
};

/// Keeps the child's values densely (first index fastest) after each run.
struct dense_probe : ATN {
  explicit dense_probe(ATN_tensor &c) { add_child(c); }
  void reinit_shape() override {}
  void exec_convex(size_type, dim_type) override {
    const ATN_tensor &c = *child(0);
    size_type n = 1;
    for (size_type r : c.ranges()) n *= r;
    values.assign(n, 0.0);
    ++runs;
    sparse_tensor_iterator it;
    build_iterator(it, {&c.tensor()}, true);
    if (it.nviews() == 0) return;
    it.rewind();
    do {
      size_type p = 0, s = 1;
      for (dim_type d = 0; d < c.ranges().size(); ++d) {
        p += it.index(d) * s;
        s *= c.ranges()[d];
      }
      values[p] = it.value();
    } while (it.next());
  }
  std::vector<double> values;
  int runs = 0;
};

struct probe_vec : base_asm_vec {
  ATN *create_output(ATN_tensor &c, const dim_spec_list &) override { return last = new dense_probe(c); }
  dense_probe *last = nullptr;
};

struct probe_mat : base_asm_mat {
  ATN *create_output(ATN_tensor &c, const mesh_fem &, const mesh_fem &) override { return last = new dense_probe(c); }
  dense_probe *last = nullptr;
};

} // namespace asm_test

#endif
