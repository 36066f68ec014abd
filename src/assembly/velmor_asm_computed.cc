// Computed tensors of the assembly language: comp(...) terms.
//
// The elementary computation integrates the product of the items' elementary factors;
// this node lays the node's indexes (those of the spaces) over that tensor. A scalar
// element on a space of Qdim Q serves Q consecutive dofs, so the elementary tensor holds
// each base function once and the view reaches it through masks (the other components
// are structural zeros).
//
// Index letters and data items ask for a contraction inside the integral: with an
// approximate method the computation hands the factors of every integration point to
// the node's callback, which contracts them at once (the full product is never formed);
// with an exact method the full product is integrated and contracted afterwards (the
// fallback). Both write the contracted values into the same dense storage.
#include <algorithm>
#include <utility>

#include "core/dal_large_blocks.h"
#include "core/core_error.h"
#include "assembly/velmor_asm_affine.h"
#include "assembly/velmor_assembling_tensors.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {

using bgeot::sparse_tensor_mask;
using bgeot::stride_type;
using bgeot::tensor_strides;

/// Contracts the factors of each integration point and accumulates the result.
class computed_tensor_integration_callback : public mat_elem_integration_callback {
public:
  bgeot::tensor_reduction red;
  bool called = false;
  /// Per non-data item: the first value of its factor at the current point; the item
  /// views of `red` read through these.
  std::vector<double *> bases;
  /// The accumulated integral (as many values as the reduced ranges hold).
  std::vector<double> *target = nullptr;

  void exec(bgeot::base_tensor &, bool first, scalar_type w) override {
    std::vector<double> &t = *target;
    if (first) {
      // One factor per non-data item, in order: anything else is a broken layout.
      if (factor_tensors.size() != bases.size())
        LAVO_THROW_ERROR("inline reduction: the integration gives " << factor_tensors.size()
                                                                    << " factors for " << bases.size()
                                                                    << " non-data operands");
      std::fill(t.begin(), t.end(), 0.0);
      called = true;
    }
    for (std::size_t k = 0; k < bases.size(); ++k) bases[k] = const_cast<double *>(factor_tensors[k]->data());
    red.run();
    const std::vector<double> &v = red.values();
    const std::size_t n = std::min(v.size(), t.size());
    for (std::size_t i = 0; i < n; ++i) t[i] += w * v[i];
  }
};

} // namespace

struct computed_tensor_state {
  pmat_elem_type type;
  computation_handle computation;
  pintegration_method pim;
  bgeot::pgeometric_trans pgt;
  // The elements of every item's spaces on the last shaped convex (a NonLin item counts
  // each of its spaces), and the full ranges of the items; scratch copies for the
  // comparison with the next convex.
  std::vector<pfem> elements, scratch_elements;
  tensor_ranges all_ranges, scratch_ranges;
  std::vector<size_type> item_start;    // first index of each item in all_ranges, then the total
  std::vector<size_type> item_element;  // first element of each item in elements
  std::vector<size_type> scratch_start, scratch_element;
  std::string letters;                // one per index of all_ranges
  bool inline_reduction = false;
  bool contract = false;  // some letter (of an item or of a fused reduction) sums an index
  bool empty = false;
  bool layout_pending = false;

  bgeot::base_tensor elem;   // filled by the computation
  double *elem_base = nullptr;
  size_type full_size = 0;   // values of the full elementary tensor on this shape

  // Inline reduction: the contracted values, their base, the callback and the fallback.
  std::vector<double> reduced;
  double *reduced_base = nullptr;
  computed_tensor_integration_callback icb;
  bool icb_ready = false;
  bgeot::tensor_reduction fallback;
  bool fallback_ready = false;
  std::vector<size_type> data_items;
  std::vector<double> placeholder;
  // Items of the text contract point by point with an approximate method; a coefficient
  // taken over from a reduction (fused_data) contracts after integration, as it did
  // there.
  bool pointwise = false, fused_data = false;
  // The planned data item weighing the product (see plan_contraction), or -1, and its
  // values on the current convex.
  size_type coefficient_item = size_type(-1);
  std::vector<double> coefficient;

  base_matrix G;
  // During a run: the coordinates of every point of the mesh, dim values per point number.
  dal::large_vector<double> coords;
  size_type coords_dim = 0, coords_points = 0;
  bool coords_ready = false;
  // The planned contraction (see velmor_asm_affine.h): when `planned`, the node's values
  // are `result`, made from the reference integral on affine convexes (`affine`).
  affine_contraction plan;
  bool planned = false, affine = false;
  std::vector<double> result;
  double *result_base = nullptr;
  bgeot::base_tensor reference;
  base_matrix reference_nodes;
  // A reduction node's letters taken over (fuse_reduction), and that node.
  std::string fused_letters, written_letters;
  const ATN *fused_by = nullptr;
};

namespace {

[[noreturn]] void layout_error(const char *what) { LAVO_THROW_ERROR("error: inconsistent comp() item: " << what); }

const mesh &mesh_of(const mf_comp_list &l) {
  if (!l.mim) LAVO_THROW_ERROR("error: no mesh_im (integration methods) given for assembly!");
  return l.mim->linked_mesh();
}

// Appends the item's ranges on cv (the node's indexes, before any contraction) and the
// elements of its spaces there.
void item_ranges(const mf_comp &c, const mesh &m, size_type cv, tensor_ranges &r, std::vector<pfem> &elements) {
  switch (c.op) {
  case mf_comp::BASE:
  case mf_comp::GRAD:
  case mf_comp::HESS: {
    const pfem pf = c.pmf->element_of_convex(cv);
    elements.push_back(pf);
    r.push_back(c.pmf->dof_count_of_convex(cv));
    if (c.shape_kind == 1) r.push_back(c.pmf->get_qdim());
    if (c.shape_kind == 2) {
      r.push_back(c.pmf->get_qdim_m());
      r.push_back(c.pmf->get_qdim_n());
    }
    const size_type N = size_type(c.pmf->linked_mesh().dim());
    for (int k = 1; k < int(c.op); ++k) r.push_back(N);
    break;
  }
  case mf_comp::NORMAL:
    r.push_back(size_type(m.dim()));
    break;
  case mf_comp::GRADGT:
    r.push_back(size_type(m.dim()));
    r.push_back(m.structure_of_convex(cv)->dim());
    break;
  case mf_comp::GRADGTINV:
    // The transpose of B, P x N as the computation gives it: with (N, P) a convex of a
    // lower dimension than the mesh would read its values transposed wrongly.
    r.push_back(m.structure_of_convex(cv)->dim());
    r.push_back(size_type(m.dim()));
    break;
  case mf_comp::NONLIN: {
    elements.push_back(c.pmf->element_of_convex(cv));
    for (const mesh_fem *mf : c.extra_mfs) elements.push_back(mf->element_of_convex(cv));
    for (std::uint16_t s : c.nonlinear_term->sizes()) r.push_back(s);
    break;
  }
  case mf_comp::DATA:
    for (size_type x : c.data_tensor->ranges()) r.push_back(x);
    break;
  }
}

// One more index (number d, range n), every value stored, value i at offset i s.
void append_plain_index(sparse_tensor_view &v, size_type d, size_type n, stride_type &s) {
  sparse_tensor_mask mk;
  mk.make_full(dim_type(d), n);
  tensor_strides st(n);
  for (size_type i = 0; i < n; ++i) st[i] = stride_type(i) * s;
  v.push_mask(mk, st);
  s *= stride_type(n);
}

// A group of indexes (numbers d, d+1, ..) of ranges `r` whose stored tuples are given,
// with their offsets, as (position in the group's mask, offset) pairs.
void append_group(sparse_tensor_view &v, size_type d, const tensor_ranges &r,
                  std::vector<std::pair<size_type, stride_type>> &cells) {
  bgeot::index_set idxs;
  for (size_type k = 0; k < r.size(); ++k) idxs.push_back(dim_type(d + k));
  sparse_tensor_mask mk(r, idxs);
  std::sort(cells.begin(), cells.end());
  tensor_strides st;
  st.reserve(cells.size());
  for (const auto &c : cells) {
    mk.set(c.first);
    st.push_back(c.second);
  }
  v.push_mask(mk, st);
}

// Lays an element item (dof index r[0], then its component indexes) over an elementary
// tensor holding the element's nb base functions times its T components, first index
// fastest, at stride s. Returns the stride of what follows.
stride_type append_element_indexes(sparse_tensor_view &v, const mf_comp &c, size_type d, const size_type *r,
                                   size_type T, stride_type s) {
  const size_type ndof = r[0];
  if (c.shape_kind == 0) {
    if (T != 1) layout_error("a vector element read as a scalar one");
    append_plain_index(v, d, ndof, s);
    return s;
  }
  const size_type ncomp = c.shape_kind == 1 ? r[1] : r[1] * r[2];
  if (T == ncomp) {
    // The element has the space's components: plain indexes.
    for (size_type k = 0; k < size_type(c.shape_kind == 1 ? 2 : 3); ++k) append_plain_index(v, d + k, r[k], s);
    return s;
  }
  if (T == 0 || ncomp % T) layout_error("Qdim is not a multiple of the element's dimension");
  const size_type qmult = ncomp / T;
  if (ndof % qmult) layout_error("dof count not a multiple of the replication");
  const size_type nb = ndof / qmult;
  std::vector<std::pair<size_type, stride_type>> cells;
  cells.reserve(std::size_t(ndof) * T);
  if (c.shape_kind == 1) {
    // Replica j mod qmult of base function j div qmult, component k of the element:
    // component k qmult + (j mod qmult) of the space.
    for (size_type j = 0; j < ndof; ++j)
      for (size_type k = 0; k < T; ++k)
        cells.emplace_back(j + ndof * (k * qmult + j % qmult), s * stride_type(j / qmult + k * nb));
    append_group(v, d, tensor_ranges{ndof, ncomp}, cells);
  } else {
    // A matrix field stored row by row: component T (j mod qmult) + k is (row, column) =
    // (o div n, o mod n).
    const size_type m = r[1], n = r[2];
    for (size_type j = 0; j < ndof; ++j)
      for (size_type k = 0; k < T; ++k) {
        const size_type o = (k + T * j) % ncomp;
        cells.emplace_back(j + ndof * (o / n) + ndof * m * (o % n), s * stride_type(j / qmult + (k * ndof) / qmult));
      }
    append_group(v, d, tensor_ranges{ndof, m, n}, cells);
  }
  return s * stride_type(nb * T);
}

// The letters of a fused reduction replace the (blank) letters of the items, with the
// reduction's own checks and messages.
void fused_letters_check(const computed_tensor_state &s, const tensor_ranges &r, std::string &letters) {
  const std::string &l = s.written_letters;
  if (l.size() != r.size())
    LAVO_THROW_ERROR("tensor error: wrong number of indexes for the 1th argument of the reduction "
                     << s.fused_by->name() << " (ranges=" << ranges_text(r) << ")");
  for (size_type i = 0; i < l.size(); ++i) {
    if (l[i] == ' ') continue;
    const size_type p = size_type(l.find(l[i]));
    if (p < i && r[p] != r[i])
      LAVO_THROW_ERROR("tensor error: can't reduce the diagonal of a tensor of size " << ranges_text(r) << " with '"
                                                                                      << l << "'");
  }
  letters = s.fused_letters;
}

// The planned contraction applies to products of Base and Grad of scalar elements on
// scalar spaces (the elementary tensor then has exactly the node's full ranges).
bool plan_contraction(computed_tensor_state &s, const mf_comp_list &l) {
  // Letters inside the term contract the same product: planned too. So does one data
  // item of one index whose letter names one function index of the product (a
  // coefficient on a data space); other data items are not planned.
  s.coefficient_item = size_type(-1);
  size_type np = size_type(s.all_ranges.size()), coefficient = size_type(-1);
  if (!s.data_items.empty()) {
    const size_type i = s.data_items[0];
    if (s.data_items.size() != 1 || s.item_start[i + 1] - s.item_start[i] != 1) return false;
    np = s.item_start[i];
    const char c = s.letters[np];
    const size_type p = size_type(s.letters.find(c));
    if (p >= np || s.letters.find(c, p + 1) != np) return false;
    coefficient = p;
  }
  std::vector<bool> gradient;
  for (size_type k = 0; k < l.items.size(); ++k) {
    const mf_comp &c = l.items[k];
    if (c.op == mf_comp::DATA) continue;
    if (c.op != mf_comp::BASE && c.op != mf_comp::GRAD) return false;
    const pfem &pf = s.elements[s.item_element[k]];
    if (!pf || pf->target_dim() != 1 || c.pmf->get_qdim() != 1 || c.shape_kind == 2) return false;
    gradient.push_back(false);  // the functions
    if (c.shape_kind == 1) gradient.push_back(false);  // a component index of size 1
    if (c.op == mf_comp::GRAD) gradient.push_back(true);
  }
  if (gradient.size() != np || (coefficient < np && gradient[coefficient])) return false;
  const tensor_ranges product(s.all_ranges.begin(), s.all_ranges.begin() + np);
  if (!s.plan.plan(product, s.letters.substr(0, np), gradient, coefficient)) return false;
  if (coefficient < np) s.coefficient_item = s.data_items[0];
  return true;
}

// On a linear transformation of the mesh's dimension with elements that need nothing of
// the real convex, the reference integral is the computation on the reference nodes
// themselves (K = I, J = 1), made once per computation.
void prepare_affine(computed_tensor_state &s, size_type N, size_type cv) {
  s.affine = false;
  if (!s.planned || !s.pgt->is_linear() || s.pgt->dim() != N || N > 3) return;
  for (const pfem &pf : s.elements)
    if (!pf->is_equivalent() || pf->is_real_element_only()) return;
  const std::vector<bgeot::base_node> &nodes = s.pgt->geometric_nodes();
  s.reference_nodes = base_matrix(N, size_type(nodes.size()));
  for (size_type a = 0; a < nodes.size(); ++a)
    for (size_type i = 0; i < N; ++i) s.reference_nodes(i, a) = nodes[a][i];
  s.computation->compute(s.reference, s.reference_nodes, cv);
  size_type expected = 1;  // the product's values (a coefficient item is no factor)
  const size_type np = s.coefficient_item < s.item_start.size() ? s.item_start[s.coefficient_item]
                                                                 : size_type(s.all_ranges.size());
  for (size_type k = 0; k < np; ++k) expected *= s.all_ranges[k];
  if (s.reference.size() != expected) return;
  s.plan.set_reference(s.reference, s.pgt);
  s.affine = true;
}

} // namespace

// Lays item i over values at stride s, its indexes numbered from d; returns the stride of
// what follows. Data items are laid by the reductions themselves.
static stride_type lay_item(const computed_tensor_state &st, const mf_comp &c, size_type i, sparse_tensor_view &v,
                            size_type d, stride_type s) {
  const size_type *r = st.all_ranges.data() + st.item_start[i];
  const size_type n = st.item_start[i + 1] - st.item_start[i];
  size_type k = 0;
  if (c.op == mf_comp::BASE || c.op == mf_comp::GRAD || c.op == mf_comp::HESS) {
    const pfem &pf = st.elements[st.item_element[i]];
    s = append_element_indexes(v, c, d, r, pf->target_dim(), s);
    k = c.shape_kind == 0 ? 1 : c.shape_kind == 1 ? 2 : 3;
  }
  for (; k < n; ++k) append_plain_index(v, d + k, r[k], s);
  return s;
}

ATN_computed_tensor::ATN_computed_tensor(const mf_comp_list &items) : list(items), st(new computed_tensor_state) {
  bool data_seen = false;
  for (size_type i = 0; i < list.items.size(); ++i) {
    const mf_comp &c = list.items[i];
    if (!c.index_letters.empty()) st->inline_reduction = true;
    if (c.op == mf_comp::DATA) {
      data_seen = true;
      st->inline_reduction = true;
      st->data_items.push_back(i);
      if (c.data_tensor) add_child(*c.data_tensor);
    } else if (data_seen)
      LAVO_THROW_ERROR("error: data tensors inside comp() cannot be intermixed with Grad() and Base() etc., they "
                       "must appear LAST");
  }
  st->pointwise = st->inline_reduction;
}

ATN_computed_tensor::~ATN_computed_tensor() = default;

void ATN_computed_tensor::fuse_coefficient(ATN_tensor &a, char letter) {
  mf_comp c;
  c.op = mf_comp::DATA;
  c.data_tensor = &a;
  c.index_letters = std::string(1, letter);
  st->data_items.push_back(size_type(list.items.size()));
  list.items.push_back(std::move(c));
  st->inline_reduction = true;
  st->fused_data = true;
  add_child(a);
}

void ATN_computed_tensor::fuse_reduction(const std::string &letters, const std::string &written, const ATN &by) {
  st->fused_letters = letters;
  st->written_letters = written;
  st->fused_by = &by;
}

void ATN_computed_tensor::update_shape(size_type cv, dim_type) {
  computed_tensor_state &s = *st;
  const mesh &m = mesh_of(list);
  s.scratch_ranges.clear();
  s.scratch_elements.clear();
  s.scratch_start.clear();
  s.scratch_element.clear();
  for (const mf_comp &c : list.items) {
    s.scratch_start.push_back(size_type(s.scratch_ranges.size()));
    s.scratch_element.push_back(size_type(s.scratch_elements.size()));
    item_ranges(c, m, cv, s.scratch_ranges, s.scratch_elements);
  }
  s.scratch_start.push_back(size_type(s.scratch_ranges.size()));
  bool data_changed = false;
  for (size_type i = 0; i < nchildren(); ++i) data_changed = data_changed || child(i)->shape_updated();
  // Any change of element (of any space of any item) rebuilds the shape and the type,
  // not only a change of dof count.
  shape_updated_ = !s.type || s.layout_pending || data_changed || s.scratch_ranges != s.all_ranges ||
                   s.scratch_elements != s.elements;
  const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
  const pintegration_method pim = list.mim->method_of_convex(cv);
  if (shape_updated_) {
    // Set until reinit_shape has laid the new shape out (a run failing in between must
    // not leave the old layout in place).
    s.layout_pending = true;
    std::string letters;
    for (size_type k = 0; k < list.items.size(); ++k) {
      const std::string &l = list.items[k].index_letters;
      const size_type n = s.scratch_start[k + 1] - s.scratch_start[k];
      if (l.empty())
        letters.append(n, ' ');
      else if (l.size() != n)
        LAVO_THROW_ERROR("tensor error: wrong number of indexes for the "
                         << k + 1 << "th argument of the reduction " << name() << " (expected " << n
                         << " indexes, got " << l.size());
      else
        letters += l;
    }
    if (s.fused_by) {
      // The fused letters cover the product; a coefficient keeps its own letter, its range
      // checked against the index it names as the reduction did.
      const size_type np = s.fused_data ? s.scratch_start[s.data_items[0]] : size_type(s.scratch_ranges.size());
      const tensor_ranges product(s.scratch_ranges.begin(), s.scratch_ranges.begin() + np);
      const std::string data_letters = letters.substr(np);
      fused_letters_check(s, product, letters);
      letters += data_letters;
      for (size_type k = np; k < letters.size(); ++k) {
        const size_type p = size_type(letters.find(letters[k]));
        if (p < np && s.scratch_ranges[k] != s.scratch_ranges[p])
          LAVO_THROW_ERROR("inconsistent dimensions for reduction index " << letters[k] << "(" << s.scratch_ranges[k]
                                                                           << " != " << s.scratch_ranges[p] << ")");
      }
    }
    // The product of the factors is laid out at 32-bit offsets: refused before any of it
    // (or the computation that fills it) is built.
    tensor_ranges factors;
    for (size_type k = 0; k < list.items.size(); ++k)
      if (list.items[k].op != mf_comp::DATA)
        factors.insert(factors.end(), s.scratch_ranges.begin() + s.scratch_start[k],
                       s.scratch_ranges.begin() + s.scratch_start[k + 1]);
    checked_tensor_size(factors, name());
    // Until the type is built again the node counts as never shaped, so that a failure
    // on the way leaves it to be rebuilt by the next run.
    s.type = nullptr;
    s.all_ranges = s.scratch_ranges;
    s.elements = s.scratch_elements;
    s.item_start = s.scratch_start;
    s.item_element = s.scratch_element;
    s.letters = letters;
    r_.clear();
    for (size_type i = 0; i < letters.size(); ++i)
      if (letters[i] == ' ') r_.push_back(s.all_ranges[i]);
    term_type_handle type;
    for (size_type k = 0; k < list.items.size(); ++k) {
      const mf_comp &c = list.items[k];
      const pfem *pf = s.elements.data() + s.item_element[k];
      term_type_handle t;
      switch (c.op) {
      case mf_comp::BASE: t = elementary_term_base(*pf); break;
      case mf_comp::GRAD: t = elementary_term_grad(*pf); break;
      case mf_comp::HESS: t = elementary_term_hessian(*pf); break;
      case mf_comp::NORMAL: t = elementary_term_unit_normal(); break;
      case mf_comp::GRADGT: t = elementary_term_grad_geotrans(false); break;
      case mf_comp::GRADGTINV: t = elementary_term_grad_geotrans(true); break;
      case mf_comp::NONLIN:
        // The term is not changed by the computations; the builders take it as the
        // identity of the factor.
        t = mat_elem_nonlinear(const_cast<nonlinear_elem_term *>(c.nonlinear_term),
                               std::vector<pfem>(pf, pf + 1 + c.extra_mfs.size()));
        break;
      case mf_comp::DATA: continue;
      }
      type = type ? elementary_term_product(type, t) : t;
    }
    s.type = type ? type : elementary_term_empty();
    s.contract = s.inline_reduction || letters.find_first_not_of(' ') != std::string::npos;
    s.planned = plan_contraction(s, list);
  }
  if (shape_updated_ || pgt != s.pgt || pim != s.pim) {
    // Kept only once obtained: a refused method leaves the node to try again.
    s.pim = nullptr;
    s.computation = elementary_computation(s.type, pim, pgt, s.pointwise && !s.planned);
    s.pgt = pgt;
    prepare_affine(s, size_type(m.dim()), cv);
    s.pim = pim;
  }
}

stride_type ATN_computed_tensor::lay_factors(sparse_tensor_view &v, std::string *letters) const {
  // The full elementary tensor: the non-data items one after the other.
  const computed_tensor_state &s = *st;
  stride_type stride = 1;
  size_type d = 0;
  for (size_type i = 0; i < list.items.size(); ++i) {
    if (list.items[i].op == mf_comp::DATA) continue;
    stride = lay_item(s, list.items[i], i, v, d, stride);
    d += s.item_start[i + 1] - s.item_start[i];
    if (letters) *letters += s.letters.substr(s.item_start[i], s.item_start[i + 1] - s.item_start[i]);
  }
  return stride;
}

void ATN_computed_tensor::reinit_shape() {
  if (!shape_updated_) return;
  computed_tensor_state &s = *st;
  view.clear();
  s.fallback.clear();
  s.icb.red.clear();
  s.icb_ready = s.fallback_ready = false;
  s.empty = std::find(s.all_ranges.begin(), s.all_ranges.end(), 0u) != s.all_ranges.end();
  if (s.empty) {
    // A coefficient taken over from a reduction leaves its result in place, zero, as the
    // reduction gave it.
    if (s.fused_data && std::find(r_.begin(), r_.end(), 0u) == r_.end()) lay_reduced();
    s.layout_pending = false;
    return;
  }
  sparse_tensor_view full;
  s.full_size = size_type(lay_factors(full, nullptr));
  if (s.planned) {
    s.elem.resize(s.full_size);
    s.elem_base = s.elem.data();
    s.result.assign(s.plan.result_size(), 0.0);
    s.result_base = s.result.data();
    s.coefficient.assign(s.coefficient_item < list.items.size() ? s.all_ranges[s.item_start[s.coefficient_item]] : 0,
                         0.0);
    view = sparse_tensor_view(s.plan.result_ranges());
    view.set_base(&s.result_base, 0);
    s.layout_pending = false;
    return;
  }
  if (!s.contract) {
    // Storage before the first computation: consumers build their walks over it now.
    s.elem.resize(s.full_size);
    s.elem_base = s.elem.data();
    view = full;
    view.set_base(&s.elem_base, 0);
    s.layout_pending = false;
    return;
  }
  lay_reduced();
  s.layout_pending = false;
}

void ATN_computed_tensor::lay_reduced() {
  computed_tensor_state &s = *st;
  size_type n = 1;
  for (size_type x : r_) n *= x;
  s.reduced.assign(n, 0.0);
  s.reduced_base = s.reduced.data();
  view = sparse_tensor_view(r_);
  view.set_base(&s.reduced_base, 0);
}

void ATN_computed_tensor::build_callback() {
  computed_tensor_state &s = *st;
  computed_tensor_integration_callback &icb = s.icb;
  icb.red.clear();
  size_type nfactors = 0, largest = 1;
  std::vector<sparse_tensor_view> views(list.items.size());
  for (size_type i = 0; i < list.items.size(); ++i) {
    if (list.items[i].op == mf_comp::DATA) continue;
    largest = std::max(largest, size_type(lay_item(s, list.items[i], i, views[i], 0, 1)));
    ++nfactors;
  }
  // The bases point at scratch values until the first point hands the factors over: the
  // walks are built on valid storage.
  s.placeholder.assign(largest, 0.0);
  icb.bases.assign(nfactors, s.placeholder.data());
  size_type b = 0;
  for (size_type i = 0; i < list.items.size(); ++i) {
    const mf_comp &c = list.items[i];
    const std::string letters = s.letters.substr(s.item_start[i], s.item_start[i + 1] - s.item_start[i]);
    if (c.op == mf_comp::DATA)
      icb.red.add_operand(c.data_tensor->tensor(), letters);
    else {
      views[i].set_base(&icb.bases[b++], 0);
      icb.red.add_operand(views[i], letters);
    }
  }
  icb.red.plan();
  if (icb.red.reduced_range() != r_)
    LAVO_THROW_ERROR("inline reduction: its result has dimensions " << ranges_text(icb.red.reduced_range())
                                                                     << ", the tensor " << ranges_text(r_));
  icb.target = &s.reduced;
  s.icb_ready = true;
}

void ATN_computed_tensor::build_fallback() {
  computed_tensor_state &s = *st;
  s.fallback.clear();
  sparse_tensor_view elem_view;
  std::string letters;
  lay_factors(elem_view, &letters);
  // Without a factor the integral is the measure alone: it scales the data afterwards.
  if (elem_view.ndim()) {
    elem_view.set_base(&s.elem_base, 0);
    s.fallback.add_operand(elem_view, letters);
  }
  for (size_type i : s.data_items)
    s.fallback.add_operand(list.items[i].data_tensor->tensor(),
                           s.letters.substr(s.item_start[i], s.item_start[i + 1] - s.item_start[i]));
  sparse_tensor_view out(r_);
  out.set_base(&s.reduced_base, 0);
  s.fallback.plan(&out);
  s.fallback_ready = true;
}

void ATN_computed_tensor::begin_run(const convex_list &, std::uint64_t) {
  computed_tensor_state &s = *st;
  s.coords_ready = false;
  if (!list.mim) return;
  const mesh &m = list.mim->linked_mesh();
  const size_type N = m.dim();
  const dal::bit_vector &pts = m.points_index();
  const size_type last = pts.card() ? size_type(pts.last_true() + 1) : 0;
  dal::assign_large(s.coords, std::size_t(last) * N, 0.0);  // written once per run: huge pages
  for (size_type p : pts) {
    const base_node &x = m.points()[p];
    for (size_type k = 0; k < N; ++k) s.coords[std::size_t(p) * N + k] = x[k];
  }
  s.coords_dim = N;
  s.coords_points = last;
  s.coords_ready = true;
}

void ATN_computed_tensor::end_run() {
  computed_tensor_state &s = *st;
  s.coords_ready = false;
  dal::large_vector<double>().swap(s.coords);
}

void ATN_computed_tensor::exec_convex(size_type cv, dim_type face) {
  computed_tensor_state &s = *st;
  if (s.empty) return;
  const bool weighed = s.coefficient_item < list.items.size();  // set by a plan alone
  if (s.inline_reduction && !weighed)
    for (size_type i : s.data_items) {
      const ATN_tensor &t = *list.items[i].data_tensor;
      size_type n = 1;
      for (size_type x : t.ranges()) n *= x;
      if (!t.tensor().base() || t.tensor().stored_count() != n)
        LAVO_THROW_ERROR("tensor error: aaarg inline reduction will explode with non-full tensors. Complain to the "
                         "author, I was too lazy to do that properly");
    }
  const mesh &m = mesh_of(list);
  if (s.coords_ready) {
    const bgeot::index_view ip = m.ind_points_of_convex(cv);
    const size_type N = s.coords_dim, n = size_type(ip.size());
    if (s.G.nrows() != N || s.G.ncols() != n) s.G.resize(N, n);
    double *g = s.G.data();
    for (size_type j = 0; j < n; ++j) {
      if (ip[j] >= s.coords_points) LAVO_THROW_ERROR("out of range");
      for (size_type k = 0; k < N; ++k) *g++ = s.coords[std::size_t(ip[j]) * N + k];
    }
  } else
    m.points_of_convex_matrix(cv, s.G);
  const double *coefficient = nullptr;
  if (weighed) {
    // The data term's values by index: full storage has one stride per value.
    const sparse_tensor_view &v = list.items[s.coefficient_item].data_tensor->tensor();
    const size_type n = size_type(s.coefficient.size());
    if (!v.base() || v.strides().size() != 1 || v.strides()[0].size() != n)
      LAVO_THROW_ERROR("tensor error: aaarg inline reduction will explode with non-full tensors. Complain to the "
                       "author, I was too lazy to do that properly");
    const double *b = *v.base() + v.offset();
    const bgeot::stride_type *st = v.strides()[0].data();
    for (size_type j = 0; j < n; ++j) s.coefficient[j] = b[st[j]];
    coefficient = s.coefficient.data();
  }
  if (s.affine && face == 255) {
    s.plan.run_affine(s.G, s.result.data(), coefficient);
    return;
  }
  if (s.pointwise && !s.planned && !s.pim->is_exact()) {
    // Contracted point by point; a convex or face without integration point gives 0.
    if (!s.icb_ready) build_callback();
    s.icb.called = false;
    if (face == 255)
      s.computation->compute(s.elem, s.G, cv, &s.icb);
    else
      s.computation->compute_on_face(s.elem, s.G, face, cv, &s.icb);
    if (!s.icb.called) std::fill(s.reduced.begin(), s.reduced.end(), 0.0);
    return;
  }
  if (face == 255)
    s.computation->compute(s.elem, s.G, cv);
  else
    s.computation->compute_on_face(s.elem, s.G, face, cv);
  // The elementary tensor must hold every value the view lays out.
  if (s.elem.size() != s.full_size)
    LAVO_THROW_ERROR("elementary tensor of convex " << cv << ": " << s.elem.size() << " values computed, "
                                                     << s.full_size << " expected");
  s.elem_base = s.elem.data();
  if (s.planned) {
    s.plan.run_real(s.elem.data(), s.result.data(), coefficient);
    return;
  }
  if (!s.contract) return;
  if (!s.fallback_ready) build_fallback();
  std::fill(s.reduced.begin(), s.reduced.end(), 0.0);
  s.fallback.run();
  if (s.data_items.size() == list.items.size())
    for (double &x : s.reduced) x *= s.elem[0];
}

} // namespace velmor
