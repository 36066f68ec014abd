// Newton-Cotes rules on simplices by the moment system, and the names rewritten into
// products: Newton-Cotes on parallelepipeds and prisms, Gauss on parallelepipeds.
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "lavo/lavo_dense.h"
#include "core/core_error.h"
#include "lavo/lavo_lu.h"
#include "geometry/bgeot_convex_ref.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_integration_builders.h"

namespace velmor {

namespace {

// The moment system is dense: beyond this many unknowns its solve costs minutes and
// gigabytes (IM_NC(3,150) would need 585,276 unknowns).
constexpr std::uint64_t max_nc_unknowns = 2000;

// binomial(n + k, n), or max_nc_unknowns + 1 as soon as it exceeds the bound.
std::uint64_t capped_monomial_count(unsigned n, unsigned k) {
  std::uint64_t c = 1;
  for (unsigned i = 1; i <= n; ++i) {
    c = c * (k + i) / i; // exact: c * (k + i) is divisible by i at each step
    if (c > max_nc_unknowns) return max_nc_unknowns + 1;
  }
  return c;
}

// A product rule of dimension n holds each of its points with n coordinates and a weight:
// checked before the products on the way are made.
void check_product_rule(double points, int n) { bgeot::check_descriptor_values(points * (n + 1), "the integration method"); }

std::string two_int_name(const char *kind, int a, int b) {
  std::ostringstream s;
  s << kind << "(" << a << "," << b << ")";
  return s.str();
}

// The two integer parameters of the Newton-Cotes and Gauss names.
void dim_degree_params(im_params &p, int nmin, int &n, int &k) {
  im_check_count(p, 2);
  if (p[0].type() != 0 || p[1].type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
  n = im_integer_param(p[0], nmin, 99);
  k = im_integer_param(p[1], 0, 150);
}

} // namespace

approx_integration *lattice_approx_integration(dim_type n, short_type k) {
  std::unique_ptr<approx_integration> ai(new approx_integration(bgeot::simplex_of_reference(n)));
  if (n == 0) {
    ai->add_point(base_node(0), 1.0);
    ai->freeze();
    return ai.release();
  }
  const size_type R = size_type(capped_monomial_count(n, k));
  const pintegration_method exact = integration_method_from_name("IM_EXACT_SIMPLEX(" + std::to_string(n) + ")");
  std::vector<base_node> nodes(R, base_node(n));
  std::vector<double> F(R);
  lavo::dense_matrix<double> M(R, R);
  base_node x(n);
  if (k == 0)
    for (unsigned i = 0; i < n; ++i) x[i] = 1.0 / (n + 1);
  unsigned s = 0;
  std::vector<bgeot::monomial_index> monomials;
  monomials.reserve(R);
  bgeot::monomial_index mi(n);
  for (size_type r = 0; r < R; ++r, ++mi) {
    nodes[r] = x;
    monomials.push_back(mi);
    F[r] = exact->exact_part().monomial_integral(mi);
    if (k != 0) {
      // The odometer over multiples of 1/k with sum at most 1, first coordinate fastest.
      unsigned l = 0;
      x[0] += 1.0 / k;
      ++s;
      while (s > k) {
        s -= unsigned(std::floor(x[l] * k + 0.5));
        x[l] = 0;
        if (++l == n) break;
        x[l] += 1.0 / k;
        ++s;
      }
    }
  }
  for (size_type r = 0; r < R; ++r)
    for (size_type q = 0; q < R; ++q) {
      const bgeot::monomial_index &mr = monomials[r];
      double v = 1.0;
      for (unsigned i = 0; i < n; ++i)
        for (unsigned e = 0; e < mr[short_type(i)]; ++e) v *= nodes[q][i];
      M(r, q) = v;
    }
  std::vector<double> U(R);
  lavo::dense_lu_solve(M, U, F);
  for (size_type q = 0; q < R; ++q) ai->add_point(nodes[q], U[q]);
  const pintegration_method face = integration_method_from_name(two_int_name("IM_NC", n - 1, k));
  for (short_type f = 0; f < ai->ref_convex()->structure()->nb_faces(); ++f) ai->set_face_method(f, face);
  ai->freeze();
  return ai.release();
}

pintegration_method nc_im_builder(im_params &p, im_deps &deps) {
  int n, k;
  dim_degree_params(p, 0, n, k);
  if (capped_monomial_count(unsigned(n), unsigned(k)) > max_nc_unknowns) LAVO_THROW_ERROR("Bad parameters");
  pintegration_method pim(new integration_method(lattice_approx_integration(dim_type(n), short_type(k))));
  deps.push_back(pim->approx_part().ref_convex());
  deps.push_back(pim->approx_part().points());
  return pim;
}

pintegration_method nc_parallelepiped_im_builder(im_params &p, im_deps &) {
  int n, k;
  dim_degree_params(p, 1, n, k);
  check_product_rule(std::pow(k + 1.0, n), n);
  if (n == 1) return integration_method_from_name(two_int_name("IM_NC", 1, k));
  return integration_method_from_name("IM_PRODUCT(" + two_int_name("IM_NC_PARALLELEPIPED", n - 1, k) + "," +
                                      two_int_name("IM_NC", 1, k) + ")");
}

pintegration_method nc_prism_im_builder(im_params &p, im_deps &) {
  int n, k;
  dim_degree_params(p, 2, n, k);
  check_product_rule(double(capped_monomial_count(unsigned(n - 1), unsigned(k))) * (k + 1), n);
  return integration_method_from_name("IM_PRODUCT(" + two_int_name("IM_NC", n - 1, k) + "," +
                                      two_int_name("IM_NC", 1, k) + ")");
}

pintegration_method gauss_parallelepiped_im_builder(im_params &p, im_deps &) {
  int n, k;
  dim_degree_params(p, 1, n, k);
  check_product_rule(std::pow(k / 2 + 1.0, n), n);
  const std::string g = "IM_GAUSS1D(" + std::to_string(k) + ")";
  if (n == 1) return integration_method_from_name(g);
  return integration_method_from_name("IM_PRODUCT(" + two_int_name("IM_GAUSS_PARALLELEPIPED", n - 1, k) + "," + g +
                                      ")");
}

} // namespace velmor
