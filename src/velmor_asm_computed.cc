// Computed tensors of the assembly language: comp(...) terms.
#include <algorithm>

#include "lavo/lavo_error.h"
#include "velmor/velmor_asm_affine.h"
#include "velmor/velmor_assembling_tensors.h"
#include "velmor/velmor_integration.h"
#include "velmor/velmor_mat_elem.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_im.h"

namespace velmor {

struct computed_tensor_state {
  pmat_elem_type type;
  computation_handle computation;
  pintegration_method pim;
  bgeot::pgeometric_trans pgt;
  std::vector<pfem> elements;  // per item, the element on the last shaped convex
  std::vector<pfem> scratch_elements;
  tensor_ranges all_ranges, scratch_ranges;
  std::string letters;  // one per index of the full product, blank when kept
  bgeot::base_tensor elem;
  double *elem_base = nullptr;
  size_type expected = 0;
  bool reduce = false, empty = false;
  bgeot::tensor_reduction fallback;
  base_matrix G;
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

[[noreturn]] void not_evaluated() { LAVO_THROW_ERROR("error: this comp() item cannot be evaluated in this build"); }

const mesh &mesh_of(const mf_comp_list &l) {
  if (!l.mim) LAVO_THROW_ERROR("error: no mesh_im (integration methods) given for assembly!");
  return l.mim->linked_mesh();
}

// The item's ranges on cv, in order, and its element there (null without a space).
void item_ranges(const mf_comp &c, const mesh &m, size_type cv, tensor_ranges &r, pfem &pf) {
  pf = nullptr;
  switch (c.op) {
  case mf_comp::BASE:
  case mf_comp::GRAD:
  case mf_comp::HESS: {
    pf = c.pmf->element_of_convex(cv);
    const size_type q = c.pmf->get_qdim(), T = pf ? pf->target_dim() : 1;
    if (c.shape_kind == 2 || (c.shape_kind == 0 && (q != 1 || T != 1)) || (c.shape_kind == 1 && T != q))
      not_evaluated();
    r.push_back(c.pmf->dof_count_of_convex(cv));
    if (c.shape_kind == 1) r.push_back(q);
    const size_type N = size_type(c.pmf->linked_mesh().dim());
    for (int k = 1; k < int(c.op); ++k) r.push_back(N);
    break;
  }
  case mf_comp::NORMAL:
    r.push_back(size_type(m.dim()));
    break;
  case mf_comp::GRADGT:
  case mf_comp::GRADGTINV:
    r.push_back(size_type(m.dim()));
    r.push_back(m.structure_of_convex(cv)->dim());
    break;
  default:
    not_evaluated();
  }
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

// The planned contraction applies to products of Base and Grad of scalar elements.
bool plan_contraction(computed_tensor_state &s, const mf_comp_list &l) {
  std::vector<bool> gradient;
  for (size_type k = 0; k < l.items.size(); ++k) {
    const mf_comp &c = l.items[k];
    if (c.op != mf_comp::BASE && c.op != mf_comp::GRAD) return false;
    const pfem &pf = s.elements[k];
    if (!pf || pf->target_dim() != 1) return false;
    gradient.push_back(false);  // the functions
    if (c.shape_kind == 1) gradient.push_back(false);  // a component index of size 1
    if (c.op == mf_comp::GRAD) gradient.push_back(true);
  }
  if (gradient.size() != s.all_ranges.size()) return false;
  return s.plan.plan(s.all_ranges, s.letters, gradient);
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
  size_type expected = 1;
  for (size_type x : s.all_ranges) expected *= x;
  if (s.reference.size() != expected) return;
  s.plan.set_reference(s.reference, s.pgt);
  s.affine = true;
}

} // namespace

ATN_computed_tensor::ATN_computed_tensor(const mf_comp_list &items) : list(items), st(new computed_tensor_state) {
  bool data_seen = false;
  for (const mf_comp &c : list.items) {
    if (c.op == mf_comp::DATA) {
      data_seen = true;
      if (c.data_tensor) add_child(*c.data_tensor);
    } else if (data_seen)
      LAVO_THROW_ERROR("error: data tensors inside comp() cannot be intermixed with Grad() and Base() etc., they "
                       "must appear LAST");
  }
}

ATN_computed_tensor::~ATN_computed_tensor() = default;

void ATN_computed_tensor::fuse_reduction(const std::string &letters, const std::string &written, const ATN &by) {
  st->fused_letters = letters;
  st->written_letters = written;
  st->fused_by = &by;
}

void ATN_computed_tensor::update_shape(size_type cv, dim_type) {
  computed_tensor_state &s = *st;
  const mesh &m = mesh_of(list);
  s.scratch_ranges.clear();
  s.scratch_elements.resize(list.items.size());
  std::string letters;
  for (size_type k = 0; k < list.items.size(); ++k) {
    const mf_comp &c = list.items[k];
    const size_type before = size_type(s.scratch_ranges.size());
    item_ranges(c, m, cv, s.scratch_ranges, s.scratch_elements[k]);
    const size_type n = size_type(s.scratch_ranges.size()) - before;
    if (c.index_letters.empty())
      letters.append(n, ' ');
    else if (c.index_letters.size() != n)
      LAVO_THROW_ERROR("tensor error: wrong number of indexes for the " << k + 1 << "th argument of the reduction "
                                                                         << name() << " (expected " << n
                                                                         << " indexes, got " << c.index_letters.size());
    else
      letters += c.index_letters;
  }
  if (s.fused_by) fused_letters_check(s, s.scratch_ranges, letters);
  // Any change of element (in any item) rebuilds the shape and the type, not only a
  // change of dof count.
  shape_updated_ = !s.type || s.scratch_ranges != s.all_ranges || s.scratch_elements != s.elements;
  const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
  const pintegration_method pim = list.mim->method_of_convex(cv);
  if (shape_updated_) {
    s.all_ranges = s.scratch_ranges;
    s.elements = s.scratch_elements;
    s.letters = letters;
    s.reduce = letters.find_first_not_of(' ') != std::string::npos;
    r_.clear();
    for (size_type i = 0; i < letters.size(); ++i)
      if (letters[i] == ' ') r_.push_back(s.all_ranges[i]);
    term_type_handle type;
    for (size_type k = 0; k < list.items.size(); ++k) {
      const mf_comp &c = list.items[k];
      term_type_handle t;
      switch (c.op) {
      case mf_comp::BASE: t = elementary_term_base(s.elements[k]); break;
      case mf_comp::GRAD: t = elementary_term_grad(s.elements[k]); break;
      case mf_comp::HESS: t = elementary_term_hessian(s.elements[k]); break;
      case mf_comp::NORMAL: t = elementary_term_unit_normal(); break;
      case mf_comp::GRADGT: t = elementary_term_grad_geotrans(false); break;
      default: t = elementary_term_grad_geotrans(true); break;
      }
      type = type ? elementary_term_product(type, t) : t;
    }
    s.type = type ? type : elementary_term_empty();
    s.planned = plan_contraction(s, list);
  }
  if (shape_updated_ || pgt != s.pgt || pim != s.pim) {
    s.pgt = pgt;
    s.pim = pim;
    s.computation = elementary_computation(s.type, pim, pgt, false);
    prepare_affine(s, size_type(m.dim()), cv);
  }
}

void ATN_computed_tensor::reinit_shape() {
  if (!shape_updated_) return;
  computed_tensor_state &s = *st;
  view.clear();
  s.fallback.clear();
  s.empty = std::find(s.all_ranges.begin(), s.all_ranges.end(), 0u) != s.all_ranges.end();
  s.expected = 1;
  for (size_type x : s.all_ranges) s.expected *= x;
  if (s.empty) return;
  // Storage before the first computation: consumers build their walks over it now.
  s.elem.resize(s.expected);
  s.elem_base = s.elem.data();
  // The elementary tensor is dense, first index fastest, its indexes those of the items.
  if (s.planned) {
    s.result.assign(s.plan.result_size(), 0.0);
    s.result_base = s.result.data();
    view = sparse_tensor_view(s.plan.result_ranges());
    view.set_base(&s.result_base, 0);
    return;
  }
  sparse_tensor_view full(s.all_ranges);
  full.set_base(&s.elem_base, 0);
  if (!s.reduce) {
    view = full;
    return;
  }
  s.fallback.add_operand(full, s.letters);
  s.fallback.plan();
  view = s.fallback.result();
  view.drop_unused_indices();
}

void ATN_computed_tensor::exec_convex(size_type cv, dim_type face) {
  computed_tensor_state &s = *st;
  if (s.empty) return;
  mesh_of(list).points_of_convex_matrix(cv, s.G);
  if (s.affine && face == 255) {
    s.plan.run_affine(s.G, s.result.data());
    return;
  }
  if (face == 255)
    s.computation->compute(s.elem, s.G, cv);
  else
    s.computation->compute_on_face(s.elem, s.G, face, cv);
  if (s.elem.size() != s.expected) LAVO_THROW_ERROR("");
  s.elem_base = s.elem.data();
  if (s.planned)
    s.plan.run_real(s.elem.data(), s.result.data());
  else if (s.reduce)
    s.fallback.run();
}

} // namespace velmor
