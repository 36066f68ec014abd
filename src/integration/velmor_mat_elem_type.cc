/*
 * Builds the descriptors of elementary terms and keeps one shared copy of each in the registry.
 * The builders make a one-factor list with its size template, or join two stored lists, and pass
 * the result to store_mat_elem_type, which returns the stored type with an equal list or stores a
 * copy. Equality rests on the order of the factors, in which elements and nonlinear terms count by
 * address. Later, sizes() walks list and template in step, so both must stay in the same order.
 */
#include "integration/velmor_mat_elem_type.h"

#include <algorithm>
#include <functional>

#include "core/core_error.h"

namespace velmor {

// Terms and elements are compared with std::less because the built-in < gives no guaranteed order
// for unrelated pointers. Two elements with the same content but different addresses are therefore
// different factors.
bool constituant::operator<(const constituant &o) const {
  if (kind != o.kind) return kind < o.kind;
  std::less<const void *> less;
  if (kind == NONLINEAR) {
    if (nonlinear_term != o.nonlinear_term) return less(nonlinear_term, o.nonlinear_term);
    if (part_number != o.part_number) return part_number < o.part_number;
  }
  return less(element.get(), o.element.get());
}

// j is the template position of the current factor's first index, and each case must advance it by
// exactly the entries its builder wrote. For a GRAD factor with Q = 2, P = 3 and 6 functions on
// cv, the entries (1, 2, 3) become (6, 2, 3) and j moves by 3.
void mat_elem_type::sizes(size_type cv, bgeot::multi_index &s) const {
  s = size_template;
  std::size_t j = 0;
  for (const constituant &c : *this) {
    switch (c.kind) {
    case BASE:
      s[j] = std::uint16_t(c.element->nb_base_functions(cv));
      j += c.is_vector() ? 2 : 1;
      break;
    case GRAD:
    case HESSIAN:
      s[j] = std::uint16_t(c.element->nb_base_functions(cv));
      j += c.is_vector() ? 3 : 2;
      break;
    case NONLINEAR: j += c.part_number ? 1 : c.nonlinear_term->sizes().size(); break;
    case NORMAL: j += 1; break;
    case GRAD_GEOTRANS:
    case GRAD_GEOTRANS_INV: j += 2; break;
    }
  }
}

bgeot::multi_index mat_elem_type::sizes(size_type cv) const {
  bgeot::multi_index s;
  sizes(cv, s);
  return s;
}

bool mat_elem_type_key::compare(const dal::static_stored_object_key &other) const {
  const mat_elem_type &a = *type_, &b = *static_cast<const mat_elem_type_key &>(other).type_;
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

nonlinear_elem_term::~nonlinear_elem_term() {
  // The types (and the computations built on them) must not outlive the term they point to.
  std::vector<dal::pstatic_stored_object> gone;
  // Types that have already left the registry are skipped; gone holds references to the others, so
  // they stay alive when types_ is cleared.
  for (const pmat_elem_type &t : types_)
    if (dal::exists_stored_object(t)) gone.push_back(t);
  types_.clear();
  try {
    if (!gone.empty()) dal::del_stored_objects(gone, true);
  } catch (...) {
    // A destructor must not throw; the registry refuses only the deletion of permanent
    // objects, which no type ever is.
  }
}

void nonlinear_elem_term::prepare(const element_eval_context &, size_type) {}

term_type_handle store_mat_elem_type(const mat_elem_type &candidate) {
  // The probe points to the caller's candidate and serves the search only. The stored key must
  // point to the copy, since the candidate is often a local of a builder.
  mat_elem_type_key probe(&candidate);
  if (dal::pstatic_stored_object o = dal::search_stored_object(probe)) return dal::stored_cast<mat_elem_type>(o);
  boost::intrusive_ptr<mat_elem_type> t(new mat_elem_type(candidate));
  dal::add_stored_object(new mat_elem_type_key(t.get()), t, dal::AUTODELETE_STATIC_OBJECT);
  // An element built outside the registry cannot be deleted from it: nothing to follow.
  for (const constituant &c : *t)
    if (c.element && dal::exists_stored_object(c.element)) dal::add_dependency(t, c.element);
  for (const constituant &c : *t)
    if (c.kind == NONLINEAR && c.part_number == 0) c.nonlinear_term->register_mat_elem(t);
  return t;
}

namespace {

term_type_handle single(constituant_kind kind, const pfem &pf, bgeot::multi_index tmpl) {
  mat_elem_type t;
  constituant c;
  c.kind = kind;
  c.element = pf;
  t.push_back(c);
  t.size_template = std::move(tmpl);
  return store_mat_elem_type(t);
}

// Template of an element factor: the function index, the component index of vector
// elements, then `extra` when not 0.
bgeot::multi_index element_template(const pfem &pf, std::uint16_t extra) {
  if (!pf) LAVO_THROW_ERROR("no element given for an elementary term");
  bgeot::multi_index m{1};
  // This is the same test as is_vector(), on which sizes() relies to step over the component
  // index.
  if (pf->target_dim() > 1) m.push_back(pf->target_dim());
  if (extra) m.push_back(extra);
  return m;
}

} // namespace

term_type_handle elementary_term_base(const pfem &pf) { return single(BASE, pf, element_template(pf, 0)); }

term_type_handle elementary_term_grad(const pfem &pf) {
  // The test on pf lets a null element reach the error in element_template instead of being
  // dereferenced here.
  return single(GRAD, pf, element_template(pf, pf ? pf->dim() : 0));
}

term_type_handle elementary_term_hessian(const pfem &pf) {
  return single(HESSIAN, pf, element_template(pf, pf ? std::uint16_t(pf->dim() * pf->dim()) : 0));
}

term_type_handle elementary_term_unit_normal() { return single(NORMAL, pfem(), {1}); }

term_type_handle elementary_term_grad_geotrans(bool inverted) {
  return single(inverted ? GRAD_GEOTRANS_INV : GRAD_GEOTRANS, pfem(), {1, 1});
}

term_type_handle elementary_term_nonlinear_factor(nonlinear_elem_term *term, const pfem &pf,
                                                   std::uint32_t part_number) {
  if (!term) LAVO_THROW_ERROR("no nonlinear term given");
  mat_elem_type t;
  constituant c;
  c.kind = NONLINEAR;
  c.element = pf;
  c.part_number = part_number;
  c.nonlinear_term = term;
  t.push_back(c);
  if (part_number) t.size_template = {1};
  else t.size_template = term->sizes();
  return store_mat_elem_type(t);
}

term_type_handle mat_elem_nonlinear(nonlinear_elem_term *term, const std::vector<pfem> &elements) {
  if (elements.empty()) LAVO_THROW_ERROR("mat_elem_nonlinear with no pfem!");
  term_type_handle r = elementary_term_nonlinear_factor(term, elements[0], 0);
  // Each new factor goes in front: with three elements the list grows from part 0 to 1, 0 and then
  // 2, 1, 0. Every intermediate product is stored as a type too.
  for (std::uint32_t i = 1; i < elements.size(); ++i)
    r = elementary_term_product(elementary_term_nonlinear_factor(term, elements[i], i), r);
  return r;
}

term_type_handle elementary_term_product(const term_type_handle &a, const term_type_handle &b) {
  mat_elem_type t;
  t.reserve(a->size() + b->size());
  t.insert(t.end(), a->begin(), a->end());
  t.insert(t.end(), b->begin(), b->end());
  // Templates are joined in the order of the factors: (1, 2) and (1, 3) give (1, 2, 1, 3).
  t.size_template = a->size_template;
  t.size_template.insert(t.size_template.end(), b->size_template.begin(), b->size_template.end());
  return store_mat_elem_type(t);
}

term_type_handle elementary_term_empty() { return store_mat_elem_type(mat_elem_type()); }

} // namespace velmor
