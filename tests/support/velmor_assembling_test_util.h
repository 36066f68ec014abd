// The unit square fixture and small helpers shared by the tests of the assembly procedures.
#ifndef VELMOR_ASSEMBLING_TEST_UTIL_H
#define VELMOR_ASSEMBLING_TEST_UTIL_H

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "core/core_error.h"
#include "lavo/lavo_wsvector.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "velmor_space_test_util.h"

namespace asm_test {

using namespace velmor;

typedef std::vector<double> vec;
typedef std::complex<double> cplx;
typedef std::vector<cplx> cvec;
typedef lavo::col_matrix<lavo::wsvector<double>> rmat;
typedef lavo::col_matrix<lavo::wsvector<cplx>> cmat;

// The unit square in n x n cells of two triangles, a Lagrange space of degree k, its outer
// faces and an integration method exact for the products below.
struct square {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  mesh_region boundary;
  explicit square(short_type k, size_type n = 2) {
    space_test::unit_mesh(m, {n, n});
    mf.set_classical_element(k);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), boundary);
  }
  size_type n() const { return mf.nb_dof(); }
  vec nodal(const std::function<double(double, double)> &f) const {
    vec u(n());
    for (size_type i = 0; i < n(); ++i) {
      const auto p = mf.point_of_dof(i);
      u[i] = f(p[0], p[1]);
    }
    return u;
  }
};

/// x' K y for a real matrix.
inline double form(const rmat &K, const vec &a, const vec &b) {
  double s = 0;
  for (size_type j = 0; j < K.ncols(); ++j)
    for (size_type i = 0; i < K.nrows(); ++i) s += a[i] * K.read(i, j) * b[j];
  return s;
}

template <class M, class V> V times(const M &K, const V &x) {
  V y(K.nrows(), typename V::value_type(0));
  for (size_type j = 0; j < K.ncols(); ++j)
    for (size_type i = 0; i < K.nrows(); ++i) y[i] += K.read(i, j) * x[j];
  return y;
}
inline double dot(const vec &a, const vec &b) {
  double s = 0;
  for (size_type i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}
// The whole text of a library error: "Error in <file>, line <n> : \n<message>".
inline std::string error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const lavo::lavo_error &e) {
    return e.what();
  }
  return "<no error>";
}
inline std::string message_part(const std::string &w) { return w.substr(w.find('\n') + 1); }

} // namespace asm_test

#endif
