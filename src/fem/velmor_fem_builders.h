// The builders of the "FEM" naming table and the checks they share. Each builder gets
// the parsed parameters of a name and the dependency list to fill, and returns the
// element; the table (velmor_fem_naming.cc) registers them under their suffixes.
#ifndef VELMOR_FEM_BUILDERS_H
#define VELMOR_FEM_BUILDERS_H

#include <string>
#include <vector>

#include "core/dal_naming_system.h"
#include "fem/velmor_fem.h"

namespace velmor {

typedef dal::naming_system<virtual_fem> fem_naming_base;
typedef fem_naming_base::param_list fem_param_list;
typedef std::vector<dal::pstatic_stored_object> fem_dependency_list;

/// Registers (or replaces) the builder of the name FEM_<suffix>. The layers above this one
/// add the elements they build (the composite elements made on finite element spaces)
/// when the library is loaded, before any name is looked up.
void add_fem_name(const std::string &suffix, fem_naming_base::pfunction builder);

namespace fem_builder {

/// The integer a number parameter stands for (its value + 0.01, truncated), or -1 for
/// values no builder accepts, which also keeps huge values out of the conversion.
long integer_part(double v);
/// "Bad number of parameters : N should be TEXT." unless there are `expected`.
void check_count(const fem_param_list &params, std::size_t expected, const char *text = nullptr);
/// "Bad type of parameters" unless every parameter is a number.
void check_numbers(const fem_param_list &params);
/// "Bad type of parameters" unless every parameter is an element.
void check_elements(const fem_param_list &params);
/// True when parameter i is exactly the integer v (the value read by integer_part).
bool is_exactly(const fem_param_list &params, std::size_t i, long v);
/// binomial(n + k, n) in floating point: the coefficients of one polynomial of degree k
/// in n variables.
double monomial_count(long n, long k);
/// True when the Lagrange simplex element of dimension n and degree k is beyond the
/// degree cap or the coefficient bound.
bool lagrange_too_large(long n, long k);
/// The point of n coordinates all equal to v.
base_node filled_node(dim_type n, double v);
/// Appends the element's reference convex, then its node point table.
pfem with_dependencies(const pfem &pf, fem_dependency_list &deps);
/// ",%g" of alpha, the suffix the discontinuous rewrites append to every name.
std::string alpha_suffix(double alpha);

} // namespace fem_builder

pfem pk_fem_builder(fem_param_list &params, fem_dependency_list &deps);

// Tensor products, hierarchical elements and the names rewritten into them.
pfem product_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem gen_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem pk_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem qk_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem pk_prism_hierarchical_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem qk_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem qk_discontinuous_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem pk_prism_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem pk_prism_discontinuous_fem_builder(fem_param_list &params, fem_dependency_list &deps);

// Variants of the Lagrange elements.
pfem q2_incomplete_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem p1_nonconforming_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem p1_bubble_face_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem p1_bubble_face_lag_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem pk_discontinuous_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem pk_with_cubic_bubble_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem pk_gausslobatto1d_fem_builder(fem_param_list &params, fem_dependency_list &deps);
/// The k + 1 Gauss-Lobatto nodes of [0, 1], increasing, symmetric about 0.5 (the roots of
/// the derivative of the Legendre polynomial of degree k, and both ends).
std::vector<double> gauss_lobatto_nodes(unsigned k);

// Vector elements.
pfem rt0_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem rt0q_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem nedelec_fem_builder(fem_param_list &params, fem_dependency_list &deps);

// Elements with derivative dofs.
pfem hermite_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem argyris_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem morley_fem_builder(fem_param_list &params, fem_dependency_list &deps);

// C1 composite elements.
pfem hct_triangle_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem reduced_hct_triangle_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem quadc1_composite_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem reduced_quadc1_composite_fem_builder(fem_param_list &params, fem_dependency_list &deps);
pfem p1_piecewise_linear_bubble_fem_builder(fem_param_list &params, fem_dependency_list &deps);

} // namespace velmor

#endif
