// Tensor nodes of the assembly language: shapes, required shapes and evaluation.
#include <algorithm>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "core/core_error.h"
#include "assembly/velmor_assembling_tensors.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

namespace {

bool has_zero_range(const tensor_ranges &r) { return std::find(r.begin(), r.end(), 0u) != r.end(); }

#define ASM_TENSOR_ERROR(msg) LAVO_THROW_ERROR("tensor error: " << msg)

} // namespace

std::string ranges_text(const tensor_ranges &r) {
  std::stringstream s;
  bgeot::index_ranges_print(r, s);
  return s.str();
}

// Returns the product of the ranges, or 0 as soon as a range is 0, even after the product has
// saturated. The division tests for overflow before multiplying: with a limit of 100, ranges 20
// and 10 compare 20 with 100 / 10 and give 101, which then throws.
std::size_t checked_tensor_size(const tensor_ranges &r, const std::string &what) {
  const std::size_t limit = std::size_t(std::numeric_limits<bgeot::stride_type>::max());
  std::size_t n = 1;
  for (size_type x : r) {
    if (x == 0) return 0;
    n = n > limit / x ? limit + 1 : n * x; // saturates: the remaining ranges cannot bring it back
  }
  if (n > limit) ASM_TENSOR_ERROR(what << " is too large: ranges " << ranges_text(r) << " hold more than " << limit
                                       << " values");
  return n;
}

// The cast to unsigned makes each entry print as a number even if dim_type is a character type.
std::string permutation_text(const std::vector<dim_type> &p) {
  std::stringstream s;
  s << "vector(" << p.size() << ") [";
  for (size_type k = 0; k < p.size(); ++k) s << (k ? ", " : " ") << unsigned(p[k]);
  s << " ]";
  return s.str();
}

// ------------------------------------------------------------------------- ATN

ATN::~ATN() = default;

// Default for nodes that read their children whole: the shape asked for is built from the ranges
// alone, not narrowed by what this node needs. Children with a zero range have nothing to store
// and are skipped.
void ATN::propagate_required_shape() {
  for (ATN_tensor *c : children_) {
    if (c->is_zero_sized()) continue;
    c->merge_required_shape(sparse_tensor_shape(c->ranges()));
  }
}

void ATN::exec_convex(size_type, dim_type) {}

void ATN::begin_run(const convex_list &, std::uint64_t) {}

void ATN::end_run() {}

// Numbers are given in post-order, so a child's number is smaller than that of its parents: with
// counter at 0, a node with one leaf child gets 2 and the leaf gets 1. The graph must have no
// cycle, or the walk would keep pushing nodes.
void ATN::number_nodes(size_type &counter) {
  // Children first, walked with a stack of our own: a chain of nodes as long as the
  // text ("t+1+1+...") must not cost a frame of the call stack per node.
  if (number_ != size_type(-1)) return;
  // Each entry pairs a node with the index of the next child to visit.
  std::vector<std::pair<ATN *, size_type>> pending{{this, 0}};
  while (!pending.empty()) {
    ATN *n = pending.back().first;
    const size_type next = pending.back().second;
    if (next < n->children_.size()) {
      // Advance the index before the push below, since emplace_back can reallocate the vector and
      // leave references into it dangling.
      ++pending.back().second;
      ATN *c = n->children_[next];
      // A child shared by several parents is numbered once, at its first visit, and skipped
      // afterwards.
      if (c->number_ == size_type(-1)) pending.emplace_back(c, 0);
    } else {
      n->number_ = ++counter;
      pending.pop_back();
    }
  }
}

bool ATN_tensor::is_zero_sized() const { return has_zero_range(r_); }

// Demands accumulate as a union, so a node with several parents ends up storing what each of them
// needs. reset_required_shape must have run first, because it provides the empty shape that the
// union starts from.
void ATN_tensor::merge_required_shape(const sparse_tensor_shape &s) {
  if (is_zero_sized()) return;
  required_shape.combine_with(s, false);
}

// Suits nodes whose children have the same ranges and index order as the node itself. It hands on
// required_shape as it stands, so the parents must have merged their demands into this node before
// it runs.
void ATN_tensor::propagate_required_shape() {
  for (ATN_tensor *c : children_) c->merge_required_shape(required_shape);
}

void ATN_tensor::update_shape(size_type, dim_type) {}

void ATN_tensor::reset_required_shape() {
  if (is_zero_sized())
    required_shape.clear();
  else
    required_shape.make_empty(r_);
}

// Sizes the storage from required_shape, so it must run after the parents' demands have been
// merged. Values are not cleared here: resize keeps old contents, and callers that need zeros call
// zero_values afterwards.
void ATN_tensor_w_data::allocate_data() {
  size_type n = 0;
  if (is_zero_sized()) {
    view.clear();
  } else {
    // The cast assigns the shape part of the view only; strides and base are set separately below.
    static_cast<sparse_tensor_shape &>(view) = required_shape;
    view.pack_strides();
    n = view.is_empty() ? 0 : view.stored_count();
  }
  if (n > 10000000)
    std::cerr << "warning, a tensor of size " << n << " will be created, it needs " << 8.0 * n
              << " bytes of memory\n";
  if (n == 0)
    std::cerr << "WARNING: tensor " << name() << " will be created with a size of " << ranges_text(r_)
              << " and 0 non-nul elements!" << std::endl;
  data.resize(n);
  // resize may have moved the values, so the pointer is refreshed. The view is given the address
  // of data_base rather than of the values, which ties it to this member of the node.
  data_base = data.data();
  // A cleared view keeps no base: it reads as a tensor without storage.
  if (!is_zero_sized()) view.set_base(&data_base, 0);
}

void ATN_tensor_w_data::zero_values() { std::fill(data.begin(), data.end(), 0.0); }

// Prepares a joint walk over the positions that all the views store. When there are none the
// iterator stays cleared with nviews() == 0, and callers must test that before their do-while
// loops, which visit a position before checking for the end.
void build_iterator(sparse_tensor_iterator &it, const std::vector<const sparse_tensor_view *> &views,
                    bool with_index_values) {
  it.clear();
  std::vector<sparse_tensor_view> v;
  for (const sparse_tensor_view *p : views) {
    // A cleared view (a zero range) or one without a stored position gives nothing.
    if (p->base() == nullptr) return;
    if (p->is_empty()) return;
    v.push_back(*p);
  }
  // Views can each hold positions and still have none in common, for instance when their masks
  // select different entries.
  if (sparse_tensor_iterator::common_shape(v).is_empty()) return;
  it.init(std::move(v), with_index_values);
}

// ----------------------------------------------------------------- dimension lists

void dim_spec_list::strides_on_convex(velmor::size_type cv, tensor_ranges &r,
                                      std::vector<std::vector<velmor::size_type>> &positions,
                                      std::vector<std::unique_ptr<convex_dofs_reader>> &readers) const {
  typedef velmor::size_type size_type;
  // One reader per dimension, null for a plain one. They are kept between calls and rebuilt only
  // when their number does not match the list.
  if (readers.size() != size()) {
    readers.clear();
    for (const dim_spec &d : *this) readers.emplace_back(d.pmf ? new convex_dofs_reader(*d.pmf) : nullptr);
  }
  r.resize(size());
  positions.resize(size());
  // s is the step of the current dimension in the whole array, first index fastest. For a plain
  // dimension of size 3 followed by a space, index 2 gives position 2 and dof 7 gives 7 * 3 = 21,
  // so the element sits at 23.
  size_type s = 1;
  for (size_type k = 0; k < size(); ++k) {
    const dim_spec &d = (*this)[k];
    std::vector<size_type> &p = positions[k];
    if (d.pmf) {
      const dof_span dofs = (*readers[k])(cv);
      r[k] = dofs.size();
      p.resize(dofs.size());
      for (size_type i = 0; i < dofs.size(); ++i) p[i] = dofs[i] * s;
    } else {
      r[k] = d.size;
      p.resize(d.size);
      for (size_type i = 0; i < d.size; ++i) p[i] = i * s;
    }
    // The step grows by the full size of the dimension, not by the count r[k] found on this
    // convex, because positions address the global array.
    s *= d.size;
  }
}

// Number of elements over the full sizes. It saturates at UINT64_MAX instead of wrapping, and a
// zero size gives 0 wherever it stands in the list.
std::uint64_t dim_spec_list::total_size() const {
  std::uint64_t p = 1;
  for (const dim_spec &d : *this) {
    if (d.size == 0) return 0;
    p = p > UINT64_MAX / d.size ? UINT64_MAX : p * d.size;
  }
  return p;
}

base_asm_data::~base_asm_data() = default;
base_asm_vec::~base_asm_vec() = default;
base_asm_mat::~base_asm_mat() = default;
base_vec_factory::~base_vec_factory() = default;
base_mat_factory::~base_mat_factory() = default;

// --------------------------------------------------------------------- reduction

ATN_reduced_tensor::ATN_reduced_tensor(const reduced_tensor_arg_type &ops) : operands(ops) {
  // Children are added in operand order, so child(0) is the first operand, which the pass_through
  // branches rely on.
  for (auto &o : operands) add_child(*o.first);
}

ATN_reduced_tensor::~ATN_reduced_tensor() = default;

// One character per index of operand k: a blank keeps the index in the result, a letter reduces
// it. An operand given without letters keeps all its indices.
std::string ATN_reduced_tensor::letters_of(size_type k) const {
  const std::string &l = operands[k].second;
  return l.empty() ? std::string(operands[k].first->ranges().size(), ' ') : l;
}

// The result's ranges are the kept ranges, taken operand by operand. Ranges (3,4) and (3,5), both
// with "i ", give (4,5). Nothing is recomputed unless an operand changed its shape.
void ATN_reduced_tensor::update_shape(size_type, dim_type) {
  if (pass_through) {
    shape_updated_ = child(0)->shape_updated();
    if (shape_updated_) r_ = child(0)->ranges();
    return;
  }
  shape_updated_ = false;
  for (auto &o : operands) shape_updated_ = shape_updated_ || o.first->shape_updated();
  if (!shape_updated_) return;
  r_.clear();
  for (size_type k = 0; k < operands.size(); ++k) {
    const tensor_ranges &rk = operands[k].first->ranges();
    const std::string l = letters_of(k);
    if (l.size() != rk.size())
      ASM_TENSOR_ERROR("wrong number of indexes for the " << k + 1 << "th argument of the reduction " << name()
                                                          << " (ranges=" << ranges_text(rk) << ")");
    for (size_type i = 0; i < l.size(); ++i)
      if (l[i] == ' ') r_.push_back(rk[i]);
  }
}

// Asks each operand for its entries on the diagonals set by repeated letters. This node's own
// required_shape plays no part, since summed indices need the entries along their whole range.
void ATN_reduced_tensor::propagate_required_shape() {
  if (pass_through) return;  // the comp() term stores its whole result
  for (size_type k = 0; k < operands.size(); ++k) {
    const tensor_ranges &rk = operands[k].first->ranges();
    const std::string l = letters_of(k);
    for (size_type i = 0; i < l.size(); ++i) {
      if (l[i] == ' ') continue;
      // p is the first place of the same letter, so p < i means a repeat within one operand, whose
      // ranges must agree: "ii" on ranges (3,4) throws.
      const size_type p = size_type(l.find(l[i]));
      if (p < i && rk[p] != rk[i])
        ASM_TENSOR_ERROR("can't reduce the diagonal of a tensor of size " << ranges_text(rk) << " with '" << l
                                                                          << "'");
    }
    if (has_zero_range(rk)) continue;
    operands[k].first->merge_required_shape(
        bgeot::tensor_reduction::diagonal_shape(sparse_tensor_shape(rk), l));
  }
}

// Reads the operands' views, so they must have been set up before this node. The output is
// allocated before the reduction is planned because plan takes the output view.
void ATN_reduced_tensor::reinit_shape() {
  reduction.clear();
  if (pass_through) {
    runnable = false;
    // The child's view is taken over as it is, so this node has no values of its own to compute in
    // exec_convex.
    view = child(0)->tensor();
    return;
  }
  runnable = !is_zero_sized();
  for (size_type k = 0; k < operands.size() && runnable; ++k)
    if (operands[k].first->is_zero_sized() || operands[k].first->tensor().is_empty()) runnable = false;
  // Storage is allocated and zeroed even when an operand is empty: the reduction then is a sum
  // over nothing, and consumers read zeros.
  allocate_data();
  zero_values();
  if (view.is_empty() || data.empty()) runnable = false;
  if (!runnable) return;
  for (size_type k = 0; k < operands.size(); ++k) reduction.add_operand(operands[k].first->tensor(), letters_of(k));
  reduction.plan(&view);
}

// Clearing comes first on each convex, so results of the previous one do not remain, and a node
// that is not runnable still reads as zero.
void ATN_reduced_tensor::exec_convex(size_type, dim_type) {
  if (pass_through) return;
  zero_values();
  if (runnable) reduction.run();
}

// ------------------------------------------------------------------------- views

ATN_sliced_tensor::ATN_sliced_tensor(ATN_tensor &child, dim_type si, size_type sv)
    : slice_index(si), slice_value(sv) {
  add_child(child);
}

// Removes the sliced dimension from the ranges: (3,4,5) sliced at value 2 of dimension 1 becomes
// (3,5). The bounds are checked here, and the later steps index with these values unchecked.
void ATN_sliced_tensor::update_shape(size_type, dim_type) {
  const ATN_tensor &c = *child(0);
  shape_updated_ = c.shape_updated();
  if (!shape_updated_) return;
  const tensor_ranges &cr = c.ranges();
  if (slice_index >= cr.size() || slice_value >= cr[slice_index])
    ASM_TENSOR_ERROR("can't slice tensor " << ranges_text(cr) << " at index " << slice_value << " of dimension "
                                           << unsigned(slice_index));
  r_ = cr;
  r_.erase(r_.begin() + slice_index);
}

void ATN_sliced_tensor::propagate_required_shape() {
  ATN_tensor &c = *child(0);
  if (is_zero_sized() || c.is_zero_sized()) return;
  sparse_tensor_shape s = required_shape;
  // Puts the removed dimension back, fixed at slice_value, so the child is asked only for entries
  // of that slice.
  s.insert_index(slice_index, c.ranges()[slice_index], slice_value);
  c.merge_required_shape(s);
}

// No values are copied: the view selects entries in the child's storage, so the child's view must
// be set up first and there is no work per convex.
void ATN_sliced_tensor::reinit_shape() {
  const ATN_tensor &c = *child(0);
  if (is_zero_sized() || c.is_zero_sized() || c.tensor().is_empty())
    view.clear();
  else
    view = sparse_tensor_view::sliced_view(c.tensor(), bgeot::mask_slice{slice_index, slice_value});
}

ATN_permuted_tensor::ATN_permuted_tensor(ATN_tensor &child, const std::vector<dim_type> &p) : permutation(p) {
  add_child(child);
}

void ATN_permuted_tensor::update_shape(size_type, dim_type) {
  const ATN_tensor &c = *child(0);
  shape_updated_ = c.shape_updated();
  if (!shape_updated_) return;
  const tensor_ranges &cr = c.ranges();
  // Every entry must name a distinct child index, or the view would read past it.
  bool ok = permutation.size() == cr.size();
  std::vector<bool> seen(cr.size(), false);
  for (dim_type x : permutation) {
    if (!ok || x >= cr.size() || seen[x]) {
      ok = false;
      break;
    }
    seen[x] = true;
  }
  if (!ok)
    ASM_TENSOR_ERROR("can't reorder tensor '" << name() << "' of dimensions " << ranges_text(cr)
                                              << " with this permutation: " << permutation_text(permutation));
  r_.resize(cr.size());
  // Entry i names the child index that becomes index i: ranges (3,4,5) with permutation (2,0,1)
  // give (5,3,4).
  for (size_type i = 0; i < cr.size(); ++i) r_[i] = cr[permutation[i]];
}

void ATN_permuted_tensor::propagate_required_shape() {
  if (is_zero_sized()) return;
  sparse_tensor_shape s = required_shape;
  // The demand is in this node's index order and must go back to the child's, hence the inverse
  // flag here and the forward direction in reinit_shape. Swapping the two would go unnoticed for a
  // plain exchange of two indices, which is its own inverse.
  s.renumber_indices(permutation, true);
  child(0)->merge_required_shape(s);
}

void ATN_permuted_tensor::reinit_shape() {
  const ATN_tensor &c = *child(0);
  if (is_zero_sized() || c.tensor().is_empty()) {
    view.clear();
    return;
  }
  view = c.tensor();
  view.renumber_indices(permutation, false);
}

ATN_diagonal_tensor::ATN_diagonal_tensor(ATN_tensor &child, dim_type i1, dim_type i2) : index1(i1), index2(i2) {
  add_child(child);
}

// Both indices stay in the result, so the ranges equal the child's; only the entries stored off
// the diagonal are dropped. Equal ranges are required for the diagonal to be defined.
void ATN_diagonal_tensor::update_shape(size_type, dim_type) {
  const ATN_tensor &c = *child(0);
  shape_updated_ = c.shape_updated();
  if (!shape_updated_) return;
  const tensor_ranges &cr = c.ranges();
  if (index1 >= cr.size() || index2 >= cr.size() || index1 == index2 || cr[index1] != cr[index2])
    ASM_TENSOR_ERROR("can't take the diagonal of a tensor of sizes " << ranges_text(cr) << " at indexes "
                                                                     << unsigned(index1) << " and "
                                                                     << unsigned(index2));
  r_ = cr;
}

void ATN_diagonal_tensor::propagate_required_shape() {
  if (is_zero_sized()) return;
  child(0)->merge_required_shape(sparse_tensor_shape::diagonal(required_shape, bgeot::mask_diagonal{index1, index2}));
}

void ATN_diagonal_tensor::reinit_shape() {
  const ATN_tensor &c = *child(0);
  if (is_zero_sized() || c.tensor().is_empty()) {
    view.clear();
    return;
  }
  // The child may store more than the diagonal because other parents asked for it, so the
  // restriction is applied again to its actual view.
  const sparse_tensor_shape sub =
      sparse_tensor_shape::diagonal(c.tensor(), bgeot::mask_diagonal{index1, index2});
  view = sparse_tensor_view::restricted_view(c.tensor(), sub);
}

// -------------------------------------------------------------------------- data

ATN_tensor_from_dofs_data::ATN_tensor_from_dofs_data(const base_asm_data &src, const dim_spec_list &d)
    : source(src), dims(d) {}

void ATN_tensor_from_dofs_data::update_shape(size_type cv, dim_type) {
  // The first convex is always a change, also when every count is 0, so that the
  // consumers take their shapes from this node.
  shape_updated_ = !shaped;
  shaped = true;
  r_.resize(dims.size(), 0);
  for (size_type i = 0; i < dims.size(); ++i) {
    const size_type n = dims[i].pmf ? dims[i].pmf->dof_count_of_convex(cv) : dims[i].size;
    if (n != r_[i]) {
      r_[i] = n;
      shape_updated_ = true;
    }
  }
}

// Starts from the full shape instead of an empty one, as exec_convex fills the storage densely.
// Parents' demands are merged as a union and cannot shrink it.
void ATN_tensor_from_dofs_data::reset_required_shape() {
  if (is_zero_sized())
    required_shape.clear();
  else
    required_shape.make_full(r_);
}

void ATN_tensor_from_dofs_data::reinit_shape() { allocate_data(); }

void ATN_tensor_from_dofs_data::exec_convex(size_type cv, dim_type) {
  if (dims.size() == 1 && dims[0].pmf && !dims[0].pmf->is_reduced()) {
    // A vector over one space (a coefficient): its dofs on the convex are the positions.
    if (readers.size() != 1) {
      readers.clear();
      readers.emplace_back(new convex_dofs_reader(*dims[0].pmf));
    }
    const dof_span dofs = (*readers[0])(cv);
    // The storage was sized from r_, so a count that differs from it must stop here before the
    // copy writes into data.
    if (r_.size() != 1 || r_[0] != dofs.size())
      LAVO_THROW_ERROR("error: the data term " << name() << " changed its shape on convex " << cv);
    if (!data.empty()) source.copy_at(dofs.begin(), dofs.size(), data.data());
    return;
  }
  // Fills e_r with the ranges on this convex, which are then compared with the r_ that the storage
  // was sized for.
  dims.strides_on_convex(cv, e_r, positions, readers);
  if (e_r != r_) LAVO_THROW_ERROR("error: the data term " << name() << " changed its shape on convex " << cv);
  if (data.empty()) return;
  // Describes the first dimension that has a space: its index, and as stride the product of the
  // plain sizes before it. Sizes 3 and 2 followed by a space give index 2 and stride 6.
  reduced_dimension red;
  for (size_type d = 0; d < dims.size(); ++d) {
    if (dims[d].pmf) {
      red.pmf = dims[d].pmf;
      red.index = dim_type(d);
      break;
    }
    red.stride *= dims[d].size;
  }
  // The storage is full and packed, first index fastest: filled densely, no walk.
  source.copy_dense(positions, r_, data.data(), red);
}

// --------------------------------------------------------------------------- sym

ATN_symmetrized_tensor::ATN_symmetrized_tensor(ATN_tensor &child) { add_child(child); }

void ATN_symmetrized_tensor::update_shape(size_type, dim_type) {
  const ATN_tensor &c = *child(0);
  shape_updated_ = c.shape_updated();
  if (!shape_updated_) return;
  const tensor_ranges &cr = c.ranges();
  if (cr.size() != 2 || cr[0] != cr[1]) ASM_TENSOR_ERROR("can't symmetrize a non-square tensor of sizes " << ranges_text(cr));
  r_ = cr;
}

// An entry of the result can come from (i,j) or (j,i) in the child, so the demand is joined with
// its transpose. The triangle mask then cuts it down, as one entry of each mirrored pair is
// enough.
void ATN_symmetrized_tensor::propagate_required_shape() {
  if (is_zero_sized()) return;
  sparse_tensor_shape swapped = required_shape;
  swapped.renumber_indices(bgeot::index_set{1, 0}, false);
  sparse_tensor_shape s = required_shape;
  s.combine_with(swapped, false);
  sparse_tensor_shape tri;
  tri.push_mask(bgeot::sparse_tensor_mask::triangle(r_[0]));
  s.combine_with(tri, true);
  child(0)->merge_required_shape(s);
}

void ATN_symmetrized_tensor::reinit_shape() {
  // Overrides the parents' demand before allocation: exec_convex writes at the dense offsets i + n
  // * j, which are valid only if the n by n storage is complete and packed.
  if (!is_zero_sized()) required_shape.make_full(r_);
  allocate_data();
  zero_values();
  // The child's own view is walked, not this node's, since the child may store more than the
  // triangle asked for. Index values are needed to compute the offsets.
  build_iterator(it, {&child(0)->tensor()}, true);
  mirrors.clear();
  if (it.nviews() == 0 || data.empty()) return;
  const size_type n = r_[0];
  // Two passes so that where the child holds both (i, j) and (j, i) the lower triangle
  // (i >= j) is written last and wins.
  for (int pass = 0; pass < 2; ++pass) {
    it.rewind();
    do {
      const size_type i = it.index(0), j = it.index(1);
      // Pass 0 records i < j, pass 1 the rest. For n = 3, entry (2,1) gets offsets 2 + 3 * 1 = 5
      // and 1 + 3 * 2 = 7. The cell pointer leads into the child's storage, so the list must be
      // rebuilt whenever that storage is reallocated.
      if ((i >= j) == (pass == 1)) mirrors.push_back(mirror{&it.value(), i + n * j, j + n * i});
    } while (it.next());
  }
}

void ATN_symmetrized_tensor::exec_convex(size_type, dim_type) {
  zero_values();
  double *d = data.data();
  // Both offsets get the same value, and later records overwrite earlier ones, so the order built
  // in reinit_shape decides which child entry wins.
  for (const mirror &m : mirrors) d[m.lower] = d[m.upper] = *m.cell;
}

// ------------------------------------------------------------------ sums, shifts

ATN_tensors_sum_scaled::ATN_tensors_sum_scaled(ATN_tensor &child, double scale) {
  add_child(child);
  scales.push_back(scale);
}

// scales runs parallel to the children: entry k belongs to child(k), so the two must be extended
// together.
void ATN_tensors_sum_scaled::push_scaled_tensor(ATN_tensor &child, double scale) {
  add_child(child);
  scales.push_back(scale);
}

// The scales are read at each exec_convex, so a change here needs no new shape setup.
void ATN_tensors_sum_scaled::apply_scale(double factor) {
  for (double &s : scales) s *= factor;
}

void ATN_tensors_sum_scaled::update_shape(size_type, dim_type) {
  shape_updated_ = child(0)->shape_updated();
  if (shape_updated_) r_ = child(0)->ranges();
  // Checked on every call, even when the first child is unchanged, because another child may have
  // changed its ranges alone.
  for (size_type k = 1; k < nchildren(); ++k)
    if (child(k)->ranges() != r_)
      ASM_TENSOR_ERROR("can't add two tensors of sizes " << ranges_text(r_) << " and "
                                                          << ranges_text(child(k)->ranges()));
}

void ATN_tensors_sum_scaled::reinit_shape() {
  allocate_data();
  zero_values();
  its.assign(nchildren(), sparse_tensor_iterator());
  if (data.empty()) return;
  // Each iterator pairs this node's view with one child, so entries the child stores but nobody
  // asked for here are skipped. The view must be allocated by then.
  for (size_type k = 0; k < nchildren(); ++k) build_iterator(its[k], {&view, &child(k)->tensor()}, false);
}

void ATN_tensors_sum_scaled::exec_convex(size_type, dim_type) {
  zero_values();
  for (size_type k = 0; k < its.size(); ++k) {
    sparse_tensor_iterator &it = its[k];
    if (it.nviews() == 0) continue;
    const double s = scales[k];
    it.rewind();
    // The first child can assign because the storage was just cleared; the others add. Scales 1
    // and -2 on values 5 and 3 give 5 - 6 = -1.
    if (k == 0)
      do it.value() = it.second_value() * s;
      while (it.next_pair());
    else
      do it.value() += it.second_value() * s;
      while (it.next_pair());
  }
}

ATN_tensor_scalar_add::ATN_tensor_scalar_add(ATN_tensor &child, double c, int s) : constant(c), sign(s) {
  add_child(child);
}

void ATN_tensor_scalar_add::update_shape(size_type, dim_type) {
  shape_updated_ = child(0)->shape_updated();
  if (shape_updated_) r_ = child(0)->ranges();
}

void ATN_tensor_scalar_add::reinit_shape() {
  allocate_data();
  if (data.empty())
    it.clear();
  else
    build_iterator(it, {&view, &child(0)->tensor()}, false);
}

// Computes the constant plus or minus the child. Filling with the constant first treats entries
// the child does not store as 0. With constant 2 and value 5, a positive sign gives 7 and any
// other gives 2 - 5 = -3.
void ATN_tensor_scalar_add::exec_convex(size_type, dim_type) {
  std::fill(data.begin(), data.end(), constant);
  if (it.nviews() == 0) return;
  it.rewind();
  if (sign > 0)
    do it.value() += it.second_value();
    while (it.next_pair());
  else
    do it.value() -= it.second_value();
    while (it.next_pair());
}

// ------------------------------------------------------------------------- print

ATN_print_tensor::ATN_print_tensor(ATN_tensor &child, const std::string &text) : expression_text(text) {
  add_child(child);
}

void ATN_print_tensor::exec_convex(size_type cv, dim_type face) {
  const ATN_tensor &c = *child(0);
  std::cout << "------- > evaluation of " << expression_text << ", at" << std::endl;
  std::cout << "convex " << cv;
  // 255 marks an evaluation on the convex itself, with no face to print.
  if (face != 255) std::cout << ", face " << unsigned(face);
  std::cout << std::endl;
  std::cout << "  size   = " << ranges_text(c.ranges()) << std::endl;
  sparse_tensor_iterator it;
  // Built afresh on every call, so it follows the child's current view. Only stored entries are
  // listed, and a child without any prints just the header.
  build_iterator(it, {&c.tensor()}, true);
  if (it.nviews() == 0) return;
  it.rewind();
  do {
    std::cout << " @[";
    for (dim_type i = 0; i < c.ranges().size(); ++i) std::cout << (i ? "," : "") << it.index(i);
    std::cout << "] = " << it.value() << std::endl;
  } while (it.next());
}

} // namespace velmor
