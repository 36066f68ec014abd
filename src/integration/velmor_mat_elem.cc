/*
 * Computes, for one element or one of its faces, the tensor of integrals of a product of factors:
 * base functions, their derivatives, nonlinear terms, normals and transformation gradients.
 * elementary_computation finds or creates the computation object for a term type, method and
 * transformation, and its constructor records which tensor indices must later be transformed. A
 * call then either evaluates the factors at each integration point of the real element, or scales
 * integrals prepared once on the reference convex and contracts them with the element's matrices.
 * Both routes end with the matrices of the non-equivalent elements. The scratch buffers and
 * reference tensors belong to the object and change even in const calls, so one object serves one
 * call at a time.
 */
#include "integration/velmor_mat_elem.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "lavo/lavo_blas_interface.h"
#include "core/core_error.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "fem/velmor_fem_context.h"
#include "fem/velmor_fem_precomp.h"
#include "integration/velmor_integration.h"

namespace velmor {

using bgeot::base_small_vector;
using bgeot::base_tensor;
using bgeot::multi_index;

mat_elem_integration_callback::~mat_elem_integration_callback() = default;

namespace {

// Key of a stored computation. Arguments are compared by address, not by content, so two equal
// methods held in distinct objects give two computations.
class emelem_comp_key_ : public dal::static_stored_object_key {
public:
  emelem_comp_key_(const term_type_handle &t, const pintegration_method &pim, const pgeometric_trans &pgt,
                   bool prefers_real)
      : type_(t), pim_(pim), pgt_(pgt), prefers_real_(prefers_real) {}
  // A strict order: type, then method, then transformation, then the flag with false before true.
  // std::less is used because the built-in comparison of unrelated pointers has no specified
  // result. The cast requires that the other key be of this same class.
  bool compare(const dal::static_stored_object_key &other) const override {
    const emelem_comp_key_ &o = static_cast<const emelem_comp_key_ &>(other);
    std::less<const void *> less;
    if (type_ != o.type_) return less(type_.get(), o.type_.get());
    if (pim_ != o.pim_) return less(pim_.get(), o.pim_.get());
    if (pgt_ != o.pgt_) return less(pgt_.get(), o.pgt_.get());
    return prefers_real_ < o.prefers_real_;
  }

private:
  term_type_handle type_;
  pintegration_method pim_;
  pgeometric_trans pgt_;
  bool prefers_real_;
};

/// The polynomial of a factor at one value of its own indices (exact integration).
base_poly factor_polynomial(const constituant &c, const std::vector<base_poly> &base, size_type nb, size_type i,
                            size_type q, size_type d, short_type dim) {
  // The base functions are stored component by component: function i of component q is at i + nb *
  // q, and at() throws when the element has fewer polynomials than that.
  base_poly p = base.at(i + nb * q);
  if (c.kind == GRAD) p.derivative(short_type(d));
  else if (c.kind == HESSIAN) {
    // One index d stands for a pair of directions. With dim = 3, d = 5 gives 5 % 3 = 2 and 5 / 3 =
    // 1, the mixed derivative in directions 2 and 1.
    p.derivative(short_type(d % dim));
    p.derivative(short_type(d / dim));
  }
  return p;
}

/// y += a x over n entries. Runs of the first factor are short (the base functions of
/// one element, times its components and directions): below 32 entries the call into the
/// BLAS costs more than the work, so they are added here; longer ones go to daxpy.
inline void axpy(int n, double a, const double *__restrict x, double *__restrict y) {
  if (n >= 32) {
    lavo::blas::axpy(n, a, x, y);
    return;
  }
  for (int k = 0; k < n; ++k) y[k] += a * x[k];
}

// One computation for a fixed term type, method and transformation. Its constructor settles the
// route, through on_real_element, and the index lists; later calls only fill the mutable members.
class emelem_comp_structure_ : public mat_elem_computation {
public:
  emelem_comp_structure_(const term_type_handle &type, const pintegration_method &pim, const pgeometric_trans &pgt,
                         bool prefers_real);

  void compute(base_tensor &t, const base_matrix &G, size_type elt,
               mat_elem_integration_callback *icb) const override {
    // Part 0 is the volume; face f is part f + 1. The same numbering indexes reference_tensors and
    // the method's list_ends().
    compute_part(t, G, 0, elt, icb);
  }
  void compute_on_face(base_tensor &t, const base_matrix &G, short_type f, size_type elt,
                       mat_elem_integration_callback *icb) const override {
    // An approximate method carries its own face count, so f is checked against it as well as
    // against the convex: it is used to index the lists of both.
    if (f >= nbf || (pai && f >= pai->nb_faces())) LAVO_THROW_ERROR("out of range");
    compute_part(t, G, short_type(f + 1), elt, icb);
  }
  std::size_t memsize() const override;

private:
  pintegration_method pim;
  bgeot::pgeotrans_precomp pgp;
  const poly_integration *ppi = nullptr;
  const approx_integration *pai = nullptr;
  bool exact_polynomial_mode = false;
  // Integrals on the reference convex, the volume at 0 and face f at f + 1. They are computed on
  // first use, and the vector stays empty when integration is done on the real element.
  mutable std::vector<base_tensor> reference_tensors;
  std::vector<pfem_precomp> precomputations;
  // The value of each factor at the current point, by position in the term type. A repeated factor
  // leaves its own slot unused and reads the slot given by same_as_.
  mutable std::vector<base_tensor> element_value_cache;
  short_type nbf = 0, dim = 0;
  // Positions of tensor indices, counted over the whole result, that are contracted with B, B3,
  // the element's own matrix and K respectively. A contraction may change the length of an index
  // but not the number of indices, so the positions stay valid from one contraction to the next.
  std::vector<short_type> gradient_index_list, hessian_index_list, m_index_list, k_index_list;
  std::vector<pfem> m_index_elements;
  // The reference normal of the current face and the unit normal on the real element. The second
  // is meaningful only after face_geometry has run for a face.
  mutable base_small_vector un, up;
  mutable bool faces_done = false, volume_done = false;
  bool is_linear = false, on_real_element = false, has_normal = false;

  // Scratch kept from call to call so that a warm computation does not allocate: the
  // context, the sizes, a second tensor for the reductions and the accumulation lists.
  mutable element_eval_context ctx;
  mutable multi_index sizes_, local_sizes_;
  mutable base_tensor scratch_;
  mutable std::vector<const double *> factor_data_;
  mutable std::vector<std::size_t> factor_len_, odometer_;
  mutable std::vector<double> partial_;
  mutable base_tensor one_;
  // same_as_[k]: the first constituant with the kind and element of k (k itself for the
  // first), for the element factors; k for the others.
  std::vector<std::size_t> same_as_;

  void compute_part(base_tensor &t, const base_matrix &G, short_type ir, size_type elt,
                    mat_elem_integration_callback *icb) const;
  void face_geometry(short_type ir, double &J) const;
  void prepare_reference(short_type ir) const;
  void prepare_exact(bool faces) const;
  void evaluate_point(base_tensor &T, size_type ip, double J, bool first, bool real,
                      mat_elem_integration_callback *icb) const;
  // Adds s times the product of the factors listed in factor_data_ to T, clearing T before the
  // first point. It overwrites those lists, so they must be filled again for each point.
  void accumulate(base_tensor &T, double s, bool first) const;
  void real_sizes(size_type N, multi_index &s) const;
};

emelem_comp_structure_::emelem_comp_structure_(const term_type_handle &type, const pintegration_method &pim_,
                                               const pgeometric_trans &pgt_, bool prefers_real)
    : mat_elem_computation(pgt_, type), pim(pim_) {
  if (!pim || pim->kind() == IM_NONE_KIND) LAVO_THROW_ERROR("Attempt to use IM_NONE integration method in assembly!\n");
  // A method on a convex of another dimension would evaluate the transformation at points
  // with the wrong number of coordinates.
  if (pim->dim() != pgt->dim()) LAVO_THROW_ERROR("dimensions mismatch");
  if (pim->is_exact()) {
    ppi = &pim->exact_part();
    exact_polynomial_mode = true;
  } else
    pai = &pim->approx_part();
  is_linear = pgt->is_linear();
  // With a nonlinear transformation the Jacobian and B vary from point to point, so no single
  // reference tensor can be rescaled. The caller's preference counts only for approximate methods.
  on_real_element = !is_linear || (prefers_real && !exact_polynomial_mode);
  nbf = pgt->structure()->nb_faces();
  dim = pgt->dim();

  // k is the position of the current tensor index. A vector GRAD factor in first place has its
  // base functions at 0, its component at 1 and its derivative at 2, so 2 goes to the gradient
  // list and the next factor starts at 3.
  short_type k = 0;
  bool geometric_factor = false;
  for (const constituant &c : *type) {
    const pfem &pf = c.element;
    if (pf) {
      if (pf->dim() != dim) LAVO_THROW_ERROR("dimensions mismatch");
      if (pf->is_real_element_only()) on_real_element = true;
      if (exact_polynomial_mode && (!pf->is_polynomial() || !is_linear || on_real_element))
        LAVO_THROW_ERROR("Exact integration not allowed in this context");
      if (c.kind != NONLINEAR && !pf->is_equivalent()) {
        // k is still at the base function index here. It must be recorded before the component and
        // derivative indices move it on.
        m_index_list.push_back(k);
        m_index_elements.push_back(pf);
      }
    }
    // The component index of vector elements, recorded by how it follows the element.
    auto component = [&]() {
      if (!c.is_vector()) return;
      ++k;
      switch (pf->component_transform()) {
      case PRIMAL_TRANSFORM: k_index_list.push_back(k); break;
      // These components are contracted with B just as derivatives are, so they share the gradient
      // list.
      case DUAL_TRANSFORM: gradient_index_list.push_back(k); break;
      default: break;
      }
    };
    switch (c.kind) {
    case BASE: component(); break;
    case GRAD:
      component();
      ++k;
      if (!pf->is_real_element_only()) gradient_index_list.push_back(k);
      break;
    case HESSIAN:
      component();
      ++k;
      if (!pf->is_real_element_only()) hessian_index_list.push_back(k);
      break;
    case NONLINEAR:
      if (c.part_number == 0) {
        // The first part of a nonlinear term spans all the indices of its sizes. Only size() - 1
        // are added here, as the increment after the switch counts the last one. A further part
        // takes a single index of length 1.
        k = short_type(k + c.nonlinear_term->sizes().size() - 1);
        if (exact_polynomial_mode) LAVO_THROW_ERROR("For nonlinear terms you have to use approximated integration");
        on_real_element = true;
      }
      break;
    case NORMAL:
      on_real_element = true;
      has_normal = true;
      geometric_factor = true;
      break;
    case GRAD_GEOTRANS:
    case GRAD_GEOTRANS_INV:
      ++k;
      on_real_element = true;
      geometric_factor = true;
      break;
    }
    ++k;
  }
  if (exact_polynomial_mode && geometric_factor)
    LAVO_THROW_ERROR("Normals, gradients of geotrans and non linear terms are not compatible with exact "
                     "integration, use an approximate method instead");
  // Precomputations only once the arguments are known good. Stored descriptors take them
  // along when they go.
  // Those of a method for one convex are this computation's own, gone with it.
  const bool own = pim->single_convex();
  // The method is named as a dependency of the precomputations only if it is itself in the store;
  // otherwise a null handle is passed on.
  const dal::pstatic_stored_object dep =
      dal::exists_stored_object(pim) ? dal::pstatic_stored_object(pim) : dal::pstatic_stored_object();
  pgp = own ? bgeot::pgeotrans_precomp(new bgeot::geotrans_precomp_(pgt, pim->points()))
            : bgeot::geotrans_precomp(pgt, pim->points(), dep);
  if (!exact_polynomial_mode) {
    precomputations.resize(type->size());
    for (std::size_t j = 0; j < type->size(); ++j) {
      const pfem &pf = (*type)[j].element;
      // Factors without an element keep a null entry, which evaluate_point tests before handing it
      // to the context.
      if (pf) precomputations[j] = own ? pfem_precomp(new fem_precomp_(pf, pai->points()))
                                       : fem_precomputation(pf, pai->points(), dep);
    }
  }
  element_value_cache.resize(type->size());
  for (std::size_t j = 0; j < type->size(); ++j) {
    const constituant &c = (*type)[j];
    same_as_.push_back(j);
    if (c.kind != BASE && c.kind != GRAD && c.kind != HESSIAN) continue;
    for (std::size_t i = 0; i < j; ++i)
      if ((*type)[i].kind == c.kind && (*type)[i].element == c.element) {
        // The scan starts at 0, so the first match is the slot that really gets evaluated. A mass
        // matrix on one element gives {0, 0}. Since same_as_[k] is never above k, that value is
        // ready when factor k is reached.
        same_as_[j] = i;
        break;
      }
  }
  // The value given to the further parts of a nonlinear term: one entry equal to 1, which leaves
  // the product unchanged.
  one_.adjust_sizes(multi_index{1});
  one_[0] = 1.0;
  if (!on_real_element) reference_tensors.resize(nbf + 1u);
}

std::size_t emelem_comp_structure_::memsize() const {
  // Counts the object, its index lists and the reference tensors, so the result grows once those
  // tensors are filled. The precomputations and scratch buffers are not included.
  std::size_t s = sizeof(*this) + reference_tensors.capacity() * sizeof(base_tensor) +
                  2 * (gradient_index_list.size() + hessian_index_list.size() + m_index_list.size() +
                       k_index_list.size()) +
                  4 * m_index_elements.size();
  for (const base_tensor &t : reference_tensors)
    s += t.capacity() * sizeof(double) + 2 * (t.sizes().capacity() + t.strides().capacity());
  return s;
}

void emelem_comp_structure_::face_geometry(short_type ir, double &J) const {
  // For the volume, J and the normal are left alone. For a face, un must be set and up must have N
  // entries beforehand, which compute_part sees to.
  if (ir == 0) return;
  // The face's measure element: J times the length of B times the reference normal.
  const base_matrix &B = ctx.B();
  const base_small_vector &un_ = un;
  const size_type N = B.nrows(), P = B.ncols();
  double n2 = 0;
  for (size_type i = 0; i < N; ++i) {
    double v = 0;
    for (size_type j = 0; j < P; ++j) v += B(i, j) * un_[j];
    up[i] = v;
    n2 += v * v;
  }
  const double norm = std::sqrt(n2);
  // For a square stretched by 2 and 3, J = 6 and B = diag(1/2, 1/3). The normal (1, 0) becomes
  // (1/2, 0) of length 1/2, so J becomes 3, the length of that side, and up becomes (1, 0).
  J *= norm;
  for (size_type i = 0; i < N; ++i) up[i] /= norm;
}

void emelem_comp_structure_::compute_part(base_tensor &t, const base_matrix &G, short_type ir, size_type elt,
                                          mat_elem_integration_callback *icb) const {
  if (G.ncols() != pgt->nb_points()) LAVO_THROW_ERROR("dimensions mismatch");
  if (has_normal && ir == 0) LAVO_THROW_ERROR("The unit normal is only defined on faces: use compute_on_face");
  // The context starts at point 0. The reference route never moves it, which is enough because its
  // transformation is linear and J, B and K are constant. For the volume the face number wraps to
  // short_type(-1).
  ctx.change(pgp, 0, G, elt, short_type(ir - 1));
  const size_type N = G.nrows();
  if (ir) {
    if (up.size() != N) up = base_small_vector(N);
    un = pgt->normals()[ir - 1u];
  }

  const base_tensor *result = &t;
  if (on_real_element) {
    term_type->sizes(elt, sizes_);
    // Points are stored with the volume first, then face after face, and list_ends() holds where
    // each group stops. With ends {3, 4, 5} the volume has points 0 to 2 and face 1 (ir = 2) has
    // point 4 alone.
    size_type first = 0, last = pai->list_ends()[0];
    if (ir) {
      first = pai->list_ends()[ir - 1u];
      last = pai->list_ends()[ir];
    }
    if (first == last && !icb) {
      // No point on the convex or face: the integral is zero, at the sizes that the
      // evaluation would have given.
      real_sizes(N, local_sizes_);
      t.adjust_sizes(local_sizes_);
      std::fill(t.begin(), t.end(), 0.0);
    }
    for (size_type ip = first; ip < last; ++ip) {
      // The context must be moved to the point before J is read. J is then a fresh copy that
      // face_geometry turns into the measure of the face.
      ctx.set_ii(ip);
      double J = ctx.J();
      face_geometry(ir, J);
      evaluate_point(t, ip, J, ip == first, true, icb);
    }
  } else {
    prepare_reference(ir);
    double J = ctx.J();
    face_geometry(ir, J);
    const base_tensor &ref = reference_tensors[ir];
    // The assignment only gives t the right sizes; its entries are overwritten on the next line. A
    // tensor that already has these sizes is reused without a copy.
    if (!t.same_sizes(ref) || t.size() != ref.size()) t = ref;
    for (std::size_t k = 0; k < ref.size(); ++k) t[k] = J * ref[k];
    // A contraction cannot be done in place, so the result alternates between t and scratch_, and
    // src names the one holding the latest values.
    base_tensor *src = &t, *dst = &scratch_;
    auto reduce = [&](const base_matrix &A, short_type k) {
      dst->mat_reduction(*src, A, k);
      std::swap(src, dst);
    };
    // B turns derivatives along the P reference directions into derivatives along the N real ones.
    // For second derivatives the single contraction with B3 suffices because the transformation is
    // linear here.
    for (short_type k : gradient_index_list) reduce(ctx.B(), k);
    for (short_type k : k_index_list) reduce(ctx.K(), k);
    for (short_type k : hessian_index_list) reduce(ctx.B3(), k);
    result = src;
  }
  if (!icb && !m_index_list.empty()) {
    // The constness can be cast away because result points either to the caller's t or to
    // scratch_, both writable. The target is whichever of the two does not hold the values.
    base_tensor *src = const_cast<base_tensor *>(result), *dst = src == &t ? &scratch_ : &t;
    for (std::size_t j = 0; j < m_index_list.size(); ++j) {
      // The matrix depends on the element, so the element must be set before the matrix is asked
      // for, even when consecutive factors share it.
      ctx.set_element(m_index_elements[j]);
      dst->mat_reduction(*src, ctx.transformation_matrix(), m_index_list[j]);
      std::swap(src, dst);
    }
    result = src;
  }
  // A copy is needed only when the values ended in scratch_, that is after an odd number of
  // contractions in all.
  if (result != &t) t = *result;
}

// Gives the sizes evaluate_point would have produced, without evaluating. Its walk over the
// factors must advance index by index as the constructor and evaluate_point do; with N = 3 a
// Hessian index gets length 9.
void emelem_comp_structure_::real_sizes(size_type N, multi_index &s) const {
  s = sizes_;
  const std::uint16_t n = std::uint16_t(N), p = std::uint16_t(dim);
  std::size_t j = 0;
  for (const constituant &c : *term_type) {
    switch (c.kind) {
    case BASE:
    case GRAD:
    case HESSIAN: {
      ++j;
      if (c.is_vector()) {
        if (c.element->component_transform() != NO_COMPONENT_TRANSFORM) s[j] = n;
        ++j;
      }
      if (c.kind == GRAD) s[j++] = n;
      if (c.kind == HESSIAN) s[j++] = std::uint16_t(n * n);
      break;
    }
    case NONLINEAR: j += c.part_number ? 1 : c.nonlinear_term->sizes().size(); break;
    case NORMAL: s[j++] = n; break;
    case GRAD_GEOTRANS:
      s[j++] = n;
      s[j++] = p;
      break;
    case GRAD_GEOTRANS_INV:
      s[j++] = p;
      s[j++] = n;
      break;
    }
  }
}

void emelem_comp_structure_::prepare_reference(short_type ir) const {
  const bool faces = ir != 0;
  // Volume and faces are prepared separately, but the first call for one face prepares all the
  // faces together.
  if (faces ? faces_done : volume_done) return;
  term_type->sizes(0, sizes_);
  double count = 1;
  // Slightly above the product of the sizes: (10, 10) gives 1, 11, 111. Passing the limit only
  // issues a warning and the computation goes on.
  for (std::uint16_t s : sizes_) count = count * s + 1;
  if (count > 1000000.0) {
    std::stringstream sz;
    sz << "(";
    for (std::size_t j = 0; j < sizes_.size(); ++j) sz << (j ? ", " : "") << sizes_[j];
    sz << ")";
    LAVO_WARNING(2, "Warning, very large elementary computations.\n"
                        << "Be sure you need to compute this elementary matrix.\n"
                        << "(sizes = " << sz.str() << " )\n");
  }
  // Every tensor starts at zero with its final sizes, so a face without integration points already
  // holds its right value.
  base_tensor zero(sizes_);
  std::fill(zero.begin(), zero.end(), 0.0);
  if (faces)
    for (short_type f = 0; f < nbf; ++f) reference_tensors[f + 1u] = zero;
  else
    reference_tensors[0] = zero;

  if (zero.empty()) {
    // An element without base functions: nothing to integrate.
  } else if (exact_polynomial_mode)
    prepare_exact(faces);
  else {
    bool first = true;
    const std::vector<size_type> &ends = pai->list_ends();
    for (short_type part = faces ? 1 : 0; part <= (faces ? nbf : 0); ++part) {
      const size_type b = part ? ends[part - 1u] : 0, e = ends[part];
      for (size_type ip = b; ip < e; ++ip) {
        evaluate_point(reference_tensors[part], ip, 1.0, first, false, nullptr);
        // Since all the tensors were cleared above, only the very first point needs the flag that
        // sizes and clears its target. J is passed as 1 because compute_part applies the element's
        // own J later.
        first = false;
      }
    }
  }
  // Set once the tensors are complete, so that an error on the way leaves them to be
  // prepared again.
  (faces ? faces_done : volume_done) = true;
}

void emelem_comp_structure_::prepare_exact(bool faces) const {
  const mat_elem_type &type = *term_type;
  const std::size_t m = type.size();
  // Each factor as the list of its polynomials over its own indices, first fastest.
  std::vector<std::vector<base_poly>> polys(m);
  std::size_t pos = 0;
  for (std::size_t c = 0; c < m; ++c) {
    const constituant &f = type[c];
    const poly_fem *pf = dynamic_cast<const poly_fem *>(f.element.get());
    if (!pf) LAVO_THROW_ERROR("Exact integration not allowed in this context");
    const size_type nb = sizes_[pos];
    const size_type Q = f.is_vector() ? sizes_[pos + 1] : 1;
    const size_type D = f.kind == BASE ? 1 : sizes_[pos + (f.is_vector() ? 2 : 1)];
    // The base function runs fastest, then the component, then the derivative. This is the storage
    // order of the result, so the entries can be written one after the other.
    for (size_type d = 0; d < D; ++d)
      for (size_type q = 0; q < Q; ++q)
        for (size_type i = 0; i < nb; ++i)
          polys[c].push_back(factor_polynomial(f, pf->base_functions(), nb, i, q, d, dim));
    // Moves past the indices of this factor: one for a scalar BASE, three for a vector GRAD.
    pos += (f.is_vector() ? 2 : 1) + (f.kind == BASE ? 0 : 1);
  }
  auto integrate = [&](const base_poly &R, std::size_t entry) {
    if (faces)
      for (short_type fc = 0; fc < nbf; ++fc) reference_tensors[fc + 1u][entry] = ppi->poly_face_integral(R, fc);
    else
      reference_tensors[0][entry] = ppi->poly_integral(R);
  };
  // Without factors the integrand is 1, and the single entry is the measure of the convex or of
  // each face.
  if (m == 0) {
    integrate(constant_one_polynomial(dim), 0);
    return;
  }
  // Odometer over the factors after the first; their product P is formed once per step.
  std::vector<std::size_t> idx(m, 0);
  std::size_t entry = 0;
  for (;;) {
    base_poly P = constant_one_polynomial(dim);
    for (std::size_t c = 1; c < m; ++c) P *= polys[c][idx[c]];
    // The first factor is not part of the odometer, so idx[0] stays 0. Two factors of 3
    // polynomials give 3 steps of 3 integrals, entries 0 to 8; with one factor the loop runs once
    // with P = 1.
    for (const base_poly &Q : polys[0]) integrate(P * Q, entry++);
    std::size_t c = 1;
    while (c < m && ++idx[c] == polys[c].size()) idx[c++] = 0;
    if (c == m) break;
  }
}

void emelem_comp_structure_::evaluate_point(base_tensor &T, size_type ip, double J, bool first, bool real,
                                            mat_elem_integration_callback *icb) const {
  const mat_elem_type &type = *term_type;
  // Marks each nonlinear term as not yet computed at this point. Without this reset the values of
  // the previous point would be reused.
  for (const constituant &c : type)
    if (c.kind == NONLINEAR) c.nonlinear_term->computed_position = size_type(-1);
  local_sizes_ = sizes_;
  factor_data_.clear();
  factor_len_.clear();
  if (icb) icb->factor_tensors.clear();
  const size_type N = real ? ctx.N() : 0;
  // w is the position of the next index in local_sizes_. Each case must advance it by exactly the
  // number of indices of its factor, even where the sizes are kept, or later factors would write
  // theirs in the wrong place.
  std::size_t w = 0;
  for (std::size_t k = 0; k < type.size(); ++k) {
    const constituant &c = type[k];
    base_tensor &cache = element_value_cache[k];
    const base_tensor *value = &cache;
    if (real && precomputations[k] && same_as_[k] == k) ctx.set_precomputation(precomputations[k]);
    switch (c.kind) {
    case BASE:
    case GRAD:
    case HESSIAN: {
      const virtual_fem &pf = *c.element;
      if (real && same_as_[k] != k) {
        // A repeated factor (the two sides of a mass or stiffness matrix) is evaluated once.
        value = &element_value_cache[same_as_[k]];
        const multi_index &s = value->sizes();
        for (std::size_t j = 0; j < s.size(); ++j)
          if (j != 1 || c.is_vector()) local_sizes_[w++] = s[j];
      } else if (real) {
        if (c.kind == BASE) pf.real_element_base_value(ctx, cache, icb != nullptr);
        else if (c.kind == GRAD) pf.real_element_grad_base_value(ctx, cache, icb != nullptr);
        else pf.real_element_hess_base_value(ctx, cache, icb != nullptr);
        // The sizes of the real values (index 1 is the component, absent from the
        // indices of a scalar element).
        const multi_index &s = cache.sizes();
        for (std::size_t j = 0; j < s.size(); ++j)
          if (j != 1 || c.is_vector()) local_sizes_[w++] = s[j];
      } else {
        const fem_precomp_ &pc = *precomputations[k];
        if (c.kind == BASE) value = &pc.value(ip);
        else if (c.kind == GRAD) value = &pc.gradient(ip);
        else value = &pc.hessian(ip); // the merged pair has the same storage
        w += (c.is_vector() ? 2 : 1) + (c.kind == BASE ? 0 : 1);
      }
      break;
    }
    case NONLINEAR: {
      nonlinear_elem_term &term = *c.nonlinear_term;
      if (c.part_number) {
        // A further part lets the term prepare itself, but only while its value is not computed.
        // Such a part therefore has an effect only when it stands before part 0 in the term type.
        if (term.computed_position == size_type(-1)) term.prepare(ctx, c.part_number);
        value = &one_;
        w += 1;
      } else {
        // A term that appears again at this point takes the tensor of the factor where it was
        // first computed.
        if (term.computed_position != size_type(-1)) value = &element_value_cache[term.computed_position];
        else {
          cache.adjust_sizes(term.sizes());
          term.compute(ctx, cache);
          term.computed_position = k;
        }
        w += term.sizes().size();
      }
      break;
    }
    case NORMAL:
      cache.adjust_sizes(multi_index{std::uint16_t(N)});
      std::copy(up.begin(), up.end(), cache.begin());
      local_sizes_[w++] = std::uint16_t(N);
      break;
    case GRAD_GEOTRANS:
    case GRAD_GEOTRANS_INV: {
      const base_matrix &K = ctx.K();
      const size_type P = K.ncols();
      if (c.kind == GRAD_GEOTRANS) {
        cache.adjust_sizes(multi_index{std::uint16_t(N), std::uint16_t(P)});
        std::copy(K.data(), K.data() + std::size_t(N) * P, cache.begin());
      } else {
        const base_matrix &B = ctx.B();
        cache.adjust_sizes(multi_index{std::uint16_t(P), std::uint16_t(N)});
        // B is stored transposed, N by P, so the P by N gradient of the inverse is filled entry by
        // entry, the reference direction fastest.
        for (size_type j = 0; j < N; ++j)
          for (size_type i = 0; i < P; ++i) cache[i + P * j] = B(j, i);
      }
      local_sizes_[w++] = cache.sizes()[0];
      local_sizes_[w++] = cache.sizes()[1];
      break;
    }
    }
    if (icb) {
      // The callback receives pointers to the caches or precomputed values, not copies; the caches
      // are overwritten at the next point.
      if (!(c.kind == NONLINEAR && c.part_number)) icb->factor_tensors.push_back(value);
    } else {
      factor_data_.push_back(value->data());
      factor_len_.push_back(value->size());
    }
  }
  const double s = J * pai->weight(ip);
  if (icb) {
    // The callback forms T itself, sizes included, from the factor tensors. The flag marks the
    // first point and s is the weight times J.
    icb->exec(T, first, s);
    return;
  }
  if (first) T.adjust_sizes(local_sizes_); // nothing to do when T already has them
  accumulate(T, s, first);
}

void emelem_comp_structure_::accumulate(base_tensor &T, double s, bool first) const {
  if (first) std::fill(T.begin(), T.end(), 0.0);
  // Factors of one entry only scale; the others are multiplied out, the first fastest.
  std::size_t m = 0, total = 1;
  for (std::size_t k = 0; k < factor_data_.size(); ++k) {
    if (factor_len_[k] == 1) s *= factor_data_[k][0];
    else {
      // The lists are compacted in place, which is possible because m never passes k. Lengths 3,
      // 1, 4 leave two factors and total = 12, the middle one having been multiplied into s.
      factor_data_[m] = factor_data_[k];
      factor_len_[m++] = factor_len_[k];
      total *= factor_len_[k];
    }
  }
  // The loops below write exactly total entries through a raw pointer, so this must match the size
  // of T before they start.
  if (total != T.size()) LAVO_THROW_ERROR("Internal error");
  if (total == 0) return;
  if (m == 0) {
    T[0] += s;
    return;
  }
  const int n0 = int(factor_len_[0]);
  const double *f0 = factor_data_[0];
  double *out = T.data();
  if (m == 1) {
    axpy(n0, s, f0, out);
    return;
  }
  if (m == 2) {
    // Two factors (every matrix): no odometer needed.
    const double *f1 = factor_data_[1];
    // Column j of T receives s * f1[j] times the first factor.
    for (std::size_t j = 0; j < factor_len_[1]; ++j, out += n0) axpy(n0, s * f1[j], f0, out);
    return;
  }
  // partial_[j]: s times the current entries of factors j .. m-1.
  odometer_.assign(m, 0);
  partial_.resize(m + 1);
  partial_[m] = s;
  for (std::size_t j = m - 1; j >= 1; --j) partial_[j] = partial_[j + 1] * factor_data_[j][0];
  for (;;) {
    axpy(n0, partial_[1], f0, out);
    out += n0;
    std::size_t j = 1;
    while (j < m && ++odometer_[j] == factor_len_[j]) odometer_[j++] = 0;
    if (j == m) break;
    // Only the partial products up to the digit that moved have changed, and each needs the one
    // above it, hence the descending order. With lengths 4, 2, 3 there are 6 runs of 4 entries;
    // when digit 1 wraps, partial_[2] is renewed before partial_[1].
    for (std::size_t l = j; l >= 1; --l) partial_[l] = partial_[l + 1] * factor_data_[l][odometer_[l]];
  }
}

} // namespace

computation_handle elementary_computation(const term_type_handle &type, const pintegration_method &pim,
                                          const pgeometric_trans &pgt, bool prefers_real_element) {
  // Used on its one convex and dropped by its holder when it moves on to the next.
  if (pim && pim->single_convex())
    return computation_handle(new emelem_comp_structure_(type, pim, pgt, prefers_real_element));
  // A key on the stack is enough for the search; a separate one is allocated for the store when
  // nothing is found.
  emelem_comp_key_ probe(type, pim, pgt, prefers_real_element);
  if (dal::pstatic_stored_object o = dal::search_stored_object(probe))
    return dal::stored_cast<mat_elem_computation>(o);
  // The constructor checks the arguments and throws on bad ones, a null method included, so
  // nothing is stored for them.
  computation_handle p(new emelem_comp_structure_(type, pim, pgt, prefers_real_element));
  dal::add_stored_object(new emelem_comp_key_(type, pim, pgt, prefers_real_element), p,
                         dal::STANDARD_STATIC_OBJECT);
  // Ties the stored computation to the type, method and transformation it was built from, leaving
  // out those that are not in the store themselves.
  for (const dal::pstatic_stored_object &d :
       {dal::pstatic_stored_object(type), dal::pstatic_stored_object(pim), dal::pstatic_stored_object(pgt)})
    if (dal::exists_stored_object(d)) dal::add_dependency(p, d);
  return p;
}

} // namespace velmor
