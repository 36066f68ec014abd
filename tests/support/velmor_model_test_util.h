// Bricks for the tests of the model: fixed terms given as dense blocks, and a nonlinear
// brick on one variable, u³ + u = b componentwise, and u² = λ for the continuation.
#ifndef VELMOR_MODEL_TEST_UTIL_H
#define VELMOR_MODEL_TEST_UTIL_H

#include <cmath>
#include <complex>
#include <vector>

#include "core/core_error.h"
#include "model/velmor_models.h"

namespace model_test {

using velmor::size_type;

/// Terms whose matrices and vectors are given (dense, column-major), copied at every call;
/// counts its calls and remembers the last version bits.
struct fixed_brick : public velmor::virtual_brick {
  std::vector<std::vector<double>> mats; // one per term (empty for a vector term)
  std::vector<std::vector<double>> vecs; // one per term
  std::vector<std::vector<double>> sym_vecs;
  mutable int calls = 0;
  mutable unsigned last_version = 0;

  fixed_brick(bool linear = true, bool real = true, bool complex = false, bool symmetric = true) {
    set_flags("fixed", linear, symmetric, true, real, complex);
  }

  template <typename MATL, typename VECL>
  void fill(const velmor::model &md, const velmor::varnamelist &vl, MATL &matl, VECL &vecl, VECL &syml,
            unsigned version) const {
    ++calls;
    last_version = version;
    (void)md;
    (void)vl;
    for (size_t j = 0; j < vecs.size(); ++j) {
      if (j < mats.size() && !mats[j].empty()) {
        auto &K = matl[j];
        K.clear_columns();
        const size_type m = K.nrows();
        for (size_type c = 0; c < K.ncols(); ++c)
          for (size_type r = 0; r < m; ++r)
            if (mats[j][r + m * c] != 0.0) K.col(c).write_element(r, mats[j][r + m * c]);
      }
      for (size_t i = 0; i < vecs[j].size() && i < vecl[j].size(); ++i) vecl[j][i] = vecs[j][i];
      if (j < sym_vecs.size())
        for (size_t i = 0; i < sym_vecs[j].size() && i < syml[j].size(); ++i) syml[j][i] = sym_vecs[j][i];
    }
  }
  void asm_real_tangent_terms(const velmor::model &md, size_type, const velmor::varnamelist &vl,
                              const velmor::varnamelist &, const velmor::mimlist &, velmor::real_matlist &matl,
                              velmor::real_veclist &vecl, velmor::real_veclist &syml, size_type,
                              unsigned version) const override {
    fill(md, vl, matl, vecl, syml, version);
  }
  void asm_complex_tangent_terms(const velmor::model &md, size_type, const velmor::varnamelist &vl,
                                 const velmor::varnamelist &, const velmor::mimlist &,
                                 velmor::complex_matlist &matl, velmor::complex_veclist &vecl,
                                 velmor::complex_veclist &syml, size_type, unsigned version) const override {
    fill(md, vl, matl, vecl, syml, version);
  }
};

/// u³ + u = b on a fixed-size variable (data b): tangent 3u² + 1, right-hand side
/// b - u³ - u. Pseudo potential: sum u⁴/4 + u²/2 - b u.
struct cubic_brick : public velmor::virtual_brick {
  mutable int calls = 0;
  cubic_brick() { set_flags("cubic", false, true, true, true, false); }
  void asm_real_tangent_terms(const velmor::model &md, size_type, const velmor::varnamelist &vl,
                              const velmor::varnamelist &dl, const velmor::mimlist &, velmor::real_matlist &matl,
                              velmor::real_veclist &vecl, velmor::real_veclist &, size_type,
                              unsigned version) const override {
    ++calls;
    const std::vector<double> &u = md.real_variable(vl[0]);
    const std::vector<double> &b = md.real_variable(dl[0]);
    for (size_t i = 0; i < u.size(); ++i) {
      if (version & velmor::assembly_matrix) matl[0].col(size_type(i)).write_element(size_type(i), 3 * u[i] * u[i] + 1);
      if (version & velmor::assembly_rhs) vecl[0][i] = b[i] - u[i] * u[i] * u[i] - u[i];
    }
  }
  double asm_real_pseudo_potential(const velmor::model &md, size_type, const velmor::varnamelist &vl,
                                   const velmor::varnamelist &dl, const velmor::mimlist &, velmor::real_matlist &,
                                   velmor::real_veclist &, velmor::real_veclist &, size_type) const override {
    const std::vector<double> &u = md.real_variable(vl[0]);
    const std::vector<double> &b = md.real_variable(dl[0]);
    double e = 0;
    for (size_t i = 0; i < u.size(); ++i) e += std::pow(u[i], 4) / 4 + u[i] * u[i] / 2 - b[i] * u[i];
    return e;
  }
};

// u² = λ on one unknown, λ the first value of the data "lambda".
/// u² = λ on one unknown, λ the first value of the data named first.
struct parabola_brick : public velmor::virtual_brick {
  parabola_brick() { set_flags("parabola", false, true, false, true, false); }
  void asm_real_tangent_terms(const velmor::model &md, size_type, const velmor::varnamelist &vl, const velmor::varnamelist &dl,
                              const velmor::mimlist &, velmor::real_matlist &matl, velmor::real_veclist &vecl, velmor::real_veclist &, size_type,
                              unsigned) const override {
    const double u = md.real_variable(vl[0])[0], l = md.real_variable(dl[0])[0];
    matl[0].col(0).write_element(0, 2 * u);
    vecl[0][0] = l - u * u;
  }
};

/// Lowers the warning level for its lifetime: SuperLU warns that systems of one or two
/// unknowns look dense.
struct quiet_superlu {
  int saved = lavo::warning_level();
  quiet_superlu() { lavo::set_warning_level(1); }
  ~quiet_superlu() { lavo::set_warning_level(saved); }
};

/// Dense copy of a column matrix.
template <typename M> std::vector<typename M::value_type> dense(const M &K) {
  std::vector<typename M::value_type> d(size_t(K.nrows()) * K.ncols());
  for (size_type c = 0; c < K.ncols(); ++c)
    for (auto it = K.col(c).begin(); it != K.col(c).end(); ++it) d[it.index() + size_t(K.nrows()) * c] = it.value();
  return d;
}

} // namespace model_test

#endif
