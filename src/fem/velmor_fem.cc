/*
 * Keeps the nodes and dofs of a reference element, evaluates its shape functions and their
 * derivatives, and builds the Lagrange element of degree k on a simplex. Adding a node extends the
 * point set, the dof list and the face structure together and drops the cached point table. The
 * fem template evaluates lists of functions at a point; the gradient and Hessian lists are derived
 * from the base list at the first request and kept. A constructor such as that of PK_fem_ sets the
 * reference convex, resets the node structure, adds the nodes, then appends the functions in node
 * order.
 */
#include "fem/velmor_fem.h"

#include <cmath>

#include "core/core_error.h"
#include "mesh/bgeot_poly_composite.h"
#include "fem/velmor_fem_context.h"

namespace velmor {

// ---------------------------------------------------------------- virtual_fem

virtual_fem::virtual_fem() : node_structure_(new bgeot::convex_structure()) {
  node_set_ = bgeot::base_convex(node_structure_, std::vector<base_node>());
}

virtual_fem::virtual_fem(const virtual_fem &o)
    : dal::static_stored_object(), dof_list_(o.dof_list_),
      // Nodes added to the copy must never show in the element copied from.
      node_structure_(new bgeot::convex_structure(*o.node_structure_)), reference_convex_(o.reference_convex_),
      target_dim_(o.target_dim_), dim_(o.dim_), is_equivalent_(o.is_equivalent_), is_lagrange_(o.is_lagrange_),
      is_polynomial_(o.is_polynomial_), is_polynomial_composite_(o.is_polynomial_composite_),
      is_real_element_only_(o.is_real_element_only_), estimated_degree_(o.estimated_degree_),
      hierarchical_level_(o.hierarchical_level_), component_transform_(o.component_transform_),
      canonical_name_(o.canonical_name_) {
  // The points are copied but tied to the new structure, not to that of o. The cached point table
  // is not carried over.
  node_set_ = bgeot::base_convex(node_structure_, o.node_set_.points());
}

virtual_fem::~virtual_fem() = default;

// The element number is ignored here and in the accessors below: one reference element answers for
// every cv unless a derived class overrides them.
size_type virtual_fem::nb_dof(size_type) const { return size_type(dof_list_.size()); }

size_type virtual_fem::nb_base_functions(size_type cv) const { return nb_dof(cv); }

pconvex_ref virtual_fem::reference_convex(size_type) const { return reference_convex_; }

const bgeot::base_convex &virtual_fem::nodes(size_type) const { return node_set_; }

pstored_point_tab virtual_fem::node_point_table(size_type) const {
  // Built at the first request after a change; reset_node_structure and append_node clear the
  // flag.
  if (!node_table_valid_) {
    node_table_ = bgeot::store_point_tab(node_set_.points());
    node_table_valid_ = true;
  }
  return node_table_;
}

// The base class has no matrix to give; an element that needs one must override this.
void virtual_fem::transformation_matrix(base_matrix &, const base_matrix &, const pgeometric_trans &) const {
  LAVO_THROW_ERROR("This function should not be called.");
}

// By default the context fills t, as in the gradient and Hessian versions below; an override can
// compute on the real element instead.
void virtual_fem::real_element_base_value(const element_eval_context &c, base_tensor &t, bool withM) const {
  c.base_value(t, withM);
}

void virtual_fem::real_element_grad_base_value(const element_eval_context &c, base_tensor &t, bool withM) const {
  c.grad_base_value(t, withM);
}

void virtual_fem::real_element_hess_base_value(const element_eval_context &c, base_tensor &t, bool withM) const {
  c.hess_base_value(t, withM);
}

size_type virtual_fem::global_dof_index(size_type, size_type) const { LAVO_THROW_ERROR("internal error."); }

// Needs reference_convex_ to be set and must run before the first add_dof_node, which takes the
// number of faces to test from node_structure_.
void virtual_fem::reset_node_structure() {
  node_structure_->reset_for_adaptative(reference_convex_->structure());
  node_set_ = bgeot::base_convex(node_structure_, std::vector<base_node>());
  node_table_valid_ = false;
}

void virtual_fem::add_dof_node(dof_description_ref d, const base_node &pt) {
  std::vector<short_type> faces;
  const short_type nf = node_structure_->nb_faces();
  // The tolerance absorbs rounding in the node coordinates. A node may get several faces, as a
  // triangle's vertex gets two, or none when it is interior.
  for (short_type f = 0; f < nf; ++f)
    if (d->all_faces || std::fabs(reference_convex_->is_in_face(f, pt)) < 1e-7) faces.push_back(f);
  append_node(d, pt, faces);
}

// The caller names the faces, so neither the position of pt nor all_faces is looked at.
void virtual_fem::add_dof_node(dof_description_ref d, const base_node &pt, const std::vector<short_type> &faces) {
  append_node(d, pt, faces);
}

void virtual_fem::append_node(dof_description_ref d, const base_node &pt, const std::vector<short_type> &faces) {
  // Read before anything is added, so the count of points is the index of the new one. Points and
  // dofs are appended in step and share that index.
  const short_type i = node_structure_->nb_points();
  node_set_.points().push_back(pt);
  dof_list_.push_back(d);
  node_structure_->add_point_adaptative(i, short_type(-1));
  for (short_type f : faces) node_structure_->add_point_adaptative(i, f);
  node_table_valid_ = false;
}

// ---------------------------------------------------------------- fem<FUNC>

namespace {

inline double eval_function(const base_poly &p, const base_node &x) { return p.eval_ptr(x.begin()); }

inline double eval_function(const bgeot::polynomial_composite &p, const base_node &x) {
  const dim_type d = p.precomposite().dim();
  // A point with more coordinates than the function's dimension is cut to the first ones: with d =
  // 2, (x, y, z) is evaluated at (x, y).
  if (x.size() == d) return p.eval(x);
  base_node y(d);
  for (size_type k = 0; k < d && k < x.size(); ++k) y[k] = x[k];
  return p.eval(y);
}

// Gives t the sizes when it does not have them already, so that a reused tensor costs
// no allocation.
void ensure_sizes(base_tensor &t, std::initializer_list<unsigned> s) {
  const bgeot::multi_index &cur = t.sizes();
  bool same = cur.size() == s.size() && !t.empty();
  if (same) {
    auto it = s.begin();
    for (std::size_t k = 0; k < cur.size(); ++k, ++it)
      if (cur[k] != *it) {
        same = false;
        break;
      }
  }
  if (!same) {
    bgeot::multi_index m;
    for (unsigned v : s) m.push_back(std::uint16_t(v));
    t.adjust_sizes(m);
  }
}

} // namespace

// The functions vary fastest and the direction slowest: the derivative of function k along d is at
// k + d * n. With n = 6, function 3 along direction 1 is entry 9.
template <class FUNC> void fem<FUNC>::build_gradients() const {
  const size_type n = size_type(base_.size());
  std::vector<FUNC> g;
  g.reserve(std::size_t(n) * dim_);
  for (dim_type d = 0; d < dim_; ++d)
    for (size_type k = 0; k < n; ++k) {
      g.push_back(base_[k]);
      g.back().derivative(d);
    }
  // Swapped in once complete, so a throw while building leaves grad_ as it was and the size test
  // in the callers asks for a new build.
  grad_.swap(g);
}

template <class FUNC> void fem<FUNC>::build_hessians() const {
  // The size serves as the "already built" mark. It cannot notice a function replaced by another,
  // so base_ must be final before derivatives are first requested.
  if (grad_.size() != base_.size() * dim_) build_gradients();
  const size_type n = size_type(base_.size());
  std::vector<FUNC> h;
  h.reserve(std::size_t(n) * dim_ * dim_);
  for (dim_type d1 = 0; d1 < dim_; ++d1)
    for (dim_type d2 = 0; d2 < dim_; ++d2)
      for (size_type k = 0; k < n; ++k) {
        // Differentiates the entry for d2 once more along d1, which lands at k + n * (d2 + dim_ *
        // d1). With n = 3 and dim_ = 2, k = 2, d2 = 0, d1 = 1 gives entry 8.
        h.push_back(grad_[k + std::size_t(d2) * n]);
        h.back().derivative(d1);
      }
  hess_.swap(h);
}

namespace {
void check_point(const base_node &x, dim_type dim) {
  // The functions read dim coordinates; a shorter point would be read past its end.
  if (x.size() < dim) LAVO_THROW_ERROR("dimensions mismatch");
}
// The tensor is sized from nb_base_functions and filled from the function list: an
// element whose two disagree would write past the tensor's end.
void check_function_count(std::size_t nb_functions, size_type R, dim_type Q) {
  if (nb_functions != std::size_t(R) * Q) LAVO_THROW_ERROR("internal error");
}
} // namespace

template <class FUNC> void fem<FUNC>::base_value(const base_node &x, base_tensor &t) const {
  check_point(x, dim_);
  const size_type R = nb_base_functions(0);
  check_function_count(base_.size(), R, target_dim_);
  ensure_sizes(t, {unsigned(R), unsigned(target_dim_)});
  double *out = t.data();
  // A flat copy: the order of base_ must be the storage order of the tensor. The gradient and
  // Hessian versions rely on the same match for their longer lists.
  for (std::size_t k = 0; k < base_.size(); ++k) out[k] = eval_function(base_[k], x);
}

template <class FUNC> void fem<FUNC>::grad_base_value(const base_node &x, base_tensor &t) const {
  check_point(x, dim_);
  if (grad_.size() != base_.size() * dim_) build_gradients();
  const size_type R = nb_base_functions(0);
  check_function_count(base_.size(), R, target_dim_);
  ensure_sizes(t, {unsigned(R), unsigned(target_dim_), unsigned(dim_)});
  double *out = t.data();
  for (std::size_t k = 0; k < grad_.size(); ++k) out[k] = eval_function(grad_[k], x);
}

template <class FUNC> void fem<FUNC>::hess_base_value(const base_node &x, base_tensor &t) const {
  check_point(x, dim_);
  if (hess_.size() != base_.size() * dim_ * dim_) build_hessians();
  const size_type R = nb_base_functions(0);
  check_function_count(base_.size(), R, target_dim_);
  ensure_sizes(t, {unsigned(R), unsigned(target_dim_), unsigned(dim_), unsigned(dim_)});
  double *out = t.data();
  for (std::size_t k = 0; k < hess_.size(); ++k) out[k] = eval_function(hess_[k], x);
}

// The member templates are defined in this source file, so a further function type needs its own
// instantiation here.
template class fem<base_poly>;
template class fem<bgeot::polynomial_composite>;

// ---------------------------------------------------------------- PK

base_poly constant_one_polynomial(short_type n) {
  base_poly p(n, 0);
  p[0] = 1.0;
  return p;
}

base_poly polynomial_from_text(short_type n, const std::string &text) { return bgeot::polynomial_read(n, text); }

PK_fem_::PK_fem_(dim_type n, short_type k) {
  reference_convex_ = bgeot::simplex_of_reference(n);
  dim_ = reference_convex_->structure()->dim();
  is_equivalent_ = is_lagrange_ = is_polynomial_ = true;
  estimated_degree_ = k;
  reset_node_structure();

  const std::vector<base_node> &pts = bgeot::simplex_of_reference(n, k)->points();
  // Degree 0 has a single node that must belong to all faces and link to no neighbour, hence its
  // own description.
  dof_description_ref d = k ? lagrange_dof_description(n) : lagrange_degree0_dof_description(n);
  for (const base_node &p : pts) add_dof_node(d, p);

  // Barycentric coordinates: lambda_0 = 1 - x_1 - ... - x_n, lambda_m = x_m.
  std::vector<base_poly> lambda(n + 1u);
  lambda[0] = constant_one_polynomial(n);
  for (short_type m = 1; m <= n; ++m) {
    lambda[m] = base_poly(n, 1, short_type(m - 1));
    lambda[0] -= lambda[m];
  }
  base_.reserve(pts.size());
  std::vector<int> w(n + 1u);
  // Same order as the nodes added above, so function i belongs to dof i.
  for (const base_node &p : pts) {
    base_poly f = constant_one_polynomial(n);
    if (k) {
      int sum = 0;
      for (short_type m = 1; m <= n; ++m) {
        // k times a lattice coordinate is a whole number up to rounding; adding 0.5 before floor
        // picks the nearest, so 0.9999999 gives 1 and not 0.
        w[m] = int(std::floor(0.5 + k * p[m - 1]));
        sum += w[m];
      }
      // The weights add up to k. For k = 2 in the plane, node (0.5, 0) has w = (1, 1, 0) and the
      // function 4 lambda_0 lambda_1, which is 1 there.
      w[0] = k - sum;
      // At its own node lambda_m is w[m] / k, so the factors are (w[m] - j) / (j + 1) and multiply
      // to 1. Any other node has a smaller weight for some m, since the sums are equal, and one
      // factor vanishes there.
      for (short_type m = 0; m <= n; ++m)
        for (int j = 0; j < w[m]; ++j) {
          // (k lambda_m - j) / (j + 1): zero on the lattice hyperplanes below this node.
          base_poly factor = lambda[m] * (double(k) / (j + 1));
          factor -= constant_one_polynomial(n) * (double(j) / (j + 1));
          f *= factor;
        }
    }
    // For k = 0 no factor was applied and f is the constant 1.
    base_.push_back(f);
  }
}

} // namespace velmor
