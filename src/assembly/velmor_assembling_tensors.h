// The generic assembly language: its scanner and recursive-descent parser, the tree of
// tensor nodes that a text compiles into, and the abstract wrappers through which the
// tree reads data arrays and writes output vectors and matrices.
//
// A text such as "M(#1,#1)+=sym(comp(Base(#1).Base(#1)))" is parsed once into nodes;
// every node stores only the positions its consumers require (sparse tensors), and
// slices, permutations and diagonals are views on their child's values.
//
// Errors: the library error (lavo::lavo_error). Parse errors read "parse error: " +
// message + "\nfound here:\n " + a source window; shape errors "tensor error: " + text;
// other errors of the language "error: " + text.
//
// Sources: velmor_asm_tokenizer.cc (scanner), velmor_asm_parser.cc (grammar, node
// ordering), velmor_asm_nodes.cc (tensor nodes).
#ifndef VELMOR_ASSEMBLING_TENSORS_H
#define VELMOR_ASSEMBLING_TENSORS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/dal_large_blocks.h"
#include "sparse_tensor/bgeot_sparse_tensors.h"
#include "sparse_tensor/bgeot_tensor_reduction.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

/// The convexes of one run, in increasing order (laid on huge pages: a run over a large
/// mesh writes them once).
typedef dal::large_vector<size_type> convex_list;

class mesh_fem;
class mesh_im;
class mesh_region;
class nonlinear_elem_term;

using bgeot::dim_type;
using bgeot::size_type;
using bgeot::sparse_tensor_iterator;
using bgeot::sparse_tensor_shape;
using bgeot::sparse_tensor_view;
using bgeot::tensor_ranges;

class ATN_tensor;

// ------------------------------------------------------------------------ base node

/// Every node of the tree, tensor nodes and output nodes alike. The assembly object
/// owns all nodes; a node never owns its children.
class ATN {
public:
  ATN() = default;
  explicit ATN(std::string name) : name_(std::move(name)) {}
  virtual ~ATN();
  ATN(const ATN &) = delete;
  ATN &operator=(const ATN &) = delete;

  /// Rebuilds storage, views and iterators after a shape change.
  virtual void reinit_shape() = 0;
  /// Default: every child is required in full.
  virtual void propagate_required_shape();
  /// Computes the node on a convex (face 255: the convex itself).
  virtual void exec_convex(size_type cv, dim_type face);
  /// Called on every node when `assemble` starts, with the convexes it will visit and the
  /// run's serial number (outputs that build storage over them); default: nothing.
  virtual void begin_run(const convex_list &convexes, std::uint64_t serial);
  /// Called on every node when that run ends, also by an error; default: nothing.
  virtual void end_run();

  ATN_tensor *child(size_type i) const { return children_[i]; }
  size_type nchildren() const { return size_type(children_.size()); }
  void add_child(ATN_tensor &c) { children_.push_back(&c); }

  const std::string &name() const { return name_; }
  void set_name(const std::string &n) { name_ = n; }

  /// Numbers the children first (recursively), then this node; a numbered node keeps
  /// its number.
  void number_nodes(size_type &counter);
  size_type number() const { return number_; }

  size_type current_convex = size_type(-1);
  dim_type current_face = 255;

protected:
  std::vector<ATN_tensor *> children_;

private:
  std::string name_ = "unnamed";
  size_type number_ = size_type(-1);
};

class ATN_tensors_sum_scaled;

/// A node whose values form a sparse tensor read through `view`. A node with a range
/// of 0 holds no storage: its view is empty and its consumers read nothing from it.
class ATN_tensor : public ATN {
public:
  void propagate_required_shape() override;
  virtual void update_shape(size_type cv, dim_type face);
  virtual void reset_required_shape();
  virtual ATN_tensors_sum_scaled *as_tensors_sum_scaled() { return nullptr; }

  const tensor_ranges &ranges() const { return r_; }
  bool shape_updated() const { return shape_updated_; }
  const sparse_tensor_view &tensor() const { return view; }
  /// True when some range is 0 (no storage at all).
  bool is_zero_sized() const;
  sparse_tensor_shape &req_shape() { return required_shape; }
  /// Unites s into the required shape (ignored on a zero-sized node).
  void merge_required_shape(const sparse_tensor_shape &s);

  bool frozen = false;

protected:
  tensor_ranges r_;
  bool shape_updated_ = false;
  sparse_tensor_view view;
  sparse_tensor_shape required_shape;
};

/// A tensor node that owns its values, packed over its required shape.
class ATN_tensor_w_data : public ATN_tensor {
protected:
  /// The view becomes the required shape, packed, reading `data`; warns on huge and on
  /// empty storage.
  void allocate_data();
  void zero_values();

  double *data_base = nullptr;
  std::vector<double> data;
};

/// Builds `it` over the views when every one of them has storage and they share a
/// stored position; otherwise leaves `it` empty (its next() is false at once).
void build_iterator(sparse_tensor_iterator &it, const std::vector<const sparse_tensor_view *> &views,
                    bool with_index_values);

/// "[0..r0]x[0..r1]", the text of ranges in messages.
std::string ranges_text(const tensor_ranges &r);
/// The count of values of a tensor of ranges r, computed without overflow; "tensor
/// error: <what> is too large: ranges ... hold more than 2147483647 values" past what the
/// 32-bit offsets of the tensor views reach, before anything of that size is allocated.
std::size_t checked_tensor_size(const tensor_ranges &r, const std::string &what);
/// "vector(n) [ p0, p1 ]", the text of index lists in messages.
std::string permutation_text(const std::vector<dim_type> &p);

// ------------------------------------------------------------------- dimension lists

struct dim_spec {
  size_type size = 0;
  const mesh_fem *pmf = nullptr;
};

class dim_spec_list : public std::vector<dim_spec> {
public:
  /// Ranges on convex cv and, per index, the positions in the flat array (first index
  /// fastest, a space index running over all its dofs). The spaces' dofs are read through
  /// `readers`: empty, it is filled at the call (one reader per space dimension, null for
  /// the others) and serves while the spaces do not change; a node clears it when a run
  /// begins and ends.
  void strides_on_convex(velmor::size_type cv, tensor_ranges &r, std::vector<std::vector<velmor::size_type>> &positions,
                         std::vector<std::unique_ptr<convex_dofs_reader>> &readers) const;
  /// Product of the sizes in 64 bits, saturated.
  std::uint64_t total_size() const;
};

// ------------------------------------------------------------------ data and outputs

/// The space through which a data term is read (the first of its dimensions naming
/// one): its index among the dimensions and the product of the sizes before it.
struct reduced_dimension {
  const mesh_fem *pmf = nullptr;
  dim_type index = 0;
  size_type stride = 1;
};

/// A data array read by data$n(...) terms.
class base_asm_data {
public:
  virtual ~base_asm_data();
  virtual size_type size() const = 0;
  /// Fills every stored entry of the iterator's (single, rewound) view: the entry with
  /// index values (i0, i1, ..) reads the array at positions[0][i0] + positions[1][i1] +
  /// ... When red.pmf is reduced, its index is read through the extension matrix: the
  /// value is the sum over the stored (k, e) of row dof of E of e times the array at the
  /// other positions + k * red.stride.
  virtual void copy_by_dofs(const std::vector<std::vector<size_type>> &positions, sparse_tensor_iterator &it,
                            const reduced_dimension &red) const = 0;
  /// The same for a full tensor of ranges r stored densely at out, first index fastest,
  /// without walking an iterator (the data terms' own storage).
  virtual void copy_dense(const std::vector<std::vector<size_type>> &positions, const tensor_ranges &r, double *out,
                          const reduced_dimension &red) const = 0;
  /// out[i] = the array at positions[i], i < n (one index on a space that is not
  /// reduced: its dofs are the positions).
  virtual void copy_at(const size_type *positions, size_type n, double *out) const = 0;
};

/// An output vector: builds the output node of a statement V$n(...) += expression.
class base_asm_vec {
public:
  virtual ~base_asm_vec();
  virtual ATN *create_output(ATN_tensor &child, const dim_spec_list &dims) = 0;
};

/// An output matrix: builds the output node of a statement M$n(#a,#b) += expression.
class base_asm_mat {
public:
  virtual ~base_asm_mat();
  virtual ATN *create_output(ATN_tensor &child, const mesh_fem &rows, const mesh_fem &cols) = 0;
};

/// Makes output vectors that a text names but the caller did not add; it owns them.
class base_vec_factory {
public:
  virtual ~base_vec_factory();
  virtual base_asm_vec *create_vector(const dim_spec_list &dims) = 0;
};

class base_mat_factory {
public:
  virtual ~base_mat_factory();
  virtual base_asm_mat *create_matrix(size_type nr, size_type nc) = 0;
};

// ---------------------------------------------------------------------- tensor nodes

typedef std::vector<std::pair<ATN_tensor *, std::string>> reduced_tensor_arg_type;

/// Sums of products over lettered indices: t1(i,:).t2(i).
class ATN_reduced_tensor : public ATN_tensor_w_data {
public:
  explicit ATN_reduced_tensor(const reduced_tensor_arg_type &operands);
  ~ATN_reduced_tensor() override;
  void update_shape(size_type cv, dim_type face) override;
  void propagate_required_shape() override;
  void reinit_shape() override;
  void exec_convex(size_type cv, dim_type face) override;
  /// The single operand, a comp() term, contracts itself with these letters (see
  /// ATN_computed_tensor::fuse_reduction): this node only passes its values on.
  void set_pass_through() { pass_through = true; }

private:
  std::string letters_of(size_type k) const;
  bool pass_through = false;
  reduced_tensor_arg_type operands;
  bgeot::tensor_reduction reduction;
  bool runnable = false;
};

/// Fixes one index of its child; a view without storage of its own.
class ATN_sliced_tensor : public ATN_tensor {
public:
  ATN_sliced_tensor(ATN_tensor &child, dim_type slice_index, size_type slice_value);
  void update_shape(size_type cv, dim_type face) override;
  void propagate_required_shape() override;
  void reinit_shape() override;

private:
  dim_type slice_index;
  size_type slice_value;
};

/// Node index i is child index permutation[i]; a view.
class ATN_permuted_tensor : public ATN_tensor {
public:
  ATN_permuted_tensor(ATN_tensor &child, const std::vector<dim_type> &permutation);
  void update_shape(size_type cv, dim_type face) override;
  void propagate_required_shape() override;
  void reinit_shape() override;

private:
  std::vector<dim_type> permutation;
};

/// The child restricted to equal values of two indexes; a view.
class ATN_diagonal_tensor : public ATN_tensor {
public:
  ATN_diagonal_tensor(ATN_tensor &child, dim_type index1, dim_type index2);
  void update_shape(size_type cv, dim_type face) override;
  void propagate_required_shape() override;
  void reinit_shape() override;

private:
  dim_type index1, index2;
};

/// A data array gathered by the dofs of the current convex.
class ATN_tensor_from_dofs_data : public ATN_tensor_w_data {
public:
  ATN_tensor_from_dofs_data(const base_asm_data &source, const dim_spec_list &dims);
  void update_shape(size_type cv, dim_type face) override;
  void reset_required_shape() override;
  void reinit_shape() override;
  void exec_convex(size_type cv, dim_type face) override;
  void begin_run(const convex_list &, std::uint64_t) override { readers.clear(); }
  void end_run() override { readers.clear(); }
  const dim_spec_list &dimensions() const { return dims; }

private:
  const base_asm_data &source;
  dim_spec_list dims;
  std::vector<std::unique_ptr<convex_dofs_reader>> readers;  // for the run under way
  tensor_ranges e_r;
  std::vector<std::vector<size_type>> positions;
  bool shaped = false;
};

/// sym(t) of a square two-index tensor: the triangle (i >= j) the child holds, mirrored.
class ATN_symmetrized_tensor : public ATN_tensor_w_data {
public:
  explicit ATN_symmetrized_tensor(ATN_tensor &child);
  void update_shape(size_type cv, dim_type face) override;
  void propagate_required_shape() override;
  void reinit_shape() override;
  void exec_convex(size_type cv, dim_type face) override;

private:
  sparse_tensor_iterator it;
  // The child's stored cells in writing order and their two places (i + n j, j + n i),
  // walked once per shape.
  struct mirror {
    const double *cell;
    size_type lower, upper;
  };
  std::vector<mirror> mirrors;
};

/// Sum of children, each times its scale.
class ATN_tensors_sum_scaled : public ATN_tensor_w_data {
public:
  ATN_tensors_sum_scaled(ATN_tensor &child, double scale);
  void push_scaled_tensor(ATN_tensor &child, double scale);
  void apply_scale(double factor);
  const std::vector<double> &scale_factors() const { return scales; }
  ATN_tensors_sum_scaled *as_tensors_sum_scaled() override { return this; }
  void update_shape(size_type cv, dim_type face) override;
  void reinit_shape() override;
  void exec_convex(size_type cv, dim_type face) override;

private:
  std::vector<sparse_tensor_iterator> its;
  std::vector<double> scales;
};

/// constant + child (sign > 0) or constant - child (sign <= 0).
class ATN_tensor_scalar_add : public ATN_tensor_w_data {
public:
  ATN_tensor_scalar_add(ATN_tensor &child, double constant, int sign);
  double constant_value() const { return constant; }
  int sign_value() const { return sign; }
  void update_shape(size_type cv, dim_type face) override;
  void reinit_shape() override;
  void exec_convex(size_type cv, dim_type face) override;

private:
  double constant;
  sparse_tensor_iterator it;
  int sign;
};

/// print expr: writes the child's stored entries to the standard output.
class ATN_print_tensor : public ATN {
public:
  ATN_print_tensor(ATN_tensor &child, const std::string &expression_text);
  void reinit_shape() override {}
  void exec_convex(size_type cv, dim_type face) override;

private:
  std::string expression_text;
};

// -------------------------------------------------------------------- computed tensors

/// One item of a comp(...) term.
struct mf_comp {
  enum op_type { BASE = 1, GRAD = 2, HESS = 3, NORMAL = 4, GRADGT = 5, GRADGTINV = 6, NONLIN = 7, DATA = 8 };
  op_type op = BASE;
  const mesh_fem *pmf = nullptr;
  int shape_kind = 0;  ///< 0 plain, 1 'v' prefix, 2 'm' prefix
  const nonlinear_elem_term *nonlinear_term = nullptr;
  std::vector<const mesh_fem *> extra_mfs;
  ATN_tensor *data_tensor = nullptr;
  std::string index_letters;
};

struct mf_comp_list {
  std::vector<mf_comp> items;
  const mesh_im *mim = nullptr;
};

struct computed_tensor_state;

/// A comp(...) term: the integral over the convex (or face) of the product of its items.
/// Items: Base, Grad, Hess of a scalar space; their 'v' forms (indexes dof, component)
/// and 'm' forms (dof, row, column of the space's matrix shape) on any space, a scalar
/// element on a space of Qdim Q serving Q consecutive dofs (the other components are
/// structural zeros, never stored); Normal, GradGT, GradGTInv; NonLin$n(#a, #b, ..) (one
/// index per entry of the term's sizes); identifiers of data tensors, last. Index letters
/// after an item, or any data item, contract the product inside the integral: point by
/// point through the computation's callback with an approximate method, after
/// integration with an exact one; both give the same values. Products of Base and Grad
/// of scalar spaces without data items take the planned contraction instead (see
/// velmor_asm_affine.h), whether their letters are inside the term or taken over.
class ATN_computed_tensor : public ATN_tensor {
public:
  explicit ATN_computed_tensor(const mf_comp_list &items);
  ~ATN_computed_tensor() override;
  const mf_comp_list &items() const { return list; }
  /// Takes over the part of the reduction node `by` that involves this term alone:
  /// `letters` over the full product (' ' kept), `written` the letters the text gave
  /// this operand (checked here with the reduction's messages). Only for a term none of
  /// whose items has letters and that no other node reads.
  void fuse_reduction(const std::string &letters, const std::string &written, const ATN &by);
  /// Takes over a one-index data tensor `a` of that reduction, read as a(letter) against
  /// the one index of this term that the letter names: it becomes a data item of the term
  /// (and a child), contracted after integration. Before fuse_reduction, whose letters
  /// then include `letter`.
  void fuse_coefficient(ATN_tensor &a, char letter);
  void update_shape(size_type cv, dim_type face) override;
  void propagate_required_shape() override {}
  void reinit_shape() override;
  void exec_convex(size_type cv, dim_type face) override;
  /// The mesh's vertex coordinates gathered into one flat array for the run.
  void begin_run(const convex_list &convexes, std::uint64_t serial) override;
  void end_run() override;

private:
  /// Lays the non-data items over the full elementary tensor; returns its size and
  /// appends their letters.
  std::int32_t lay_factors(sparse_tensor_view &v, std::string *letters) const;
  void build_callback();
  void build_fallback();
  /// The contracted values: zeros over the node's ranges, read by the view.
  void lay_reduced();
  mf_comp_list list;
  std::unique_ptr<computed_tensor_state> st;
};

// --------------------------------------------------------------------------- scanner

class assembly_tokenizer {
public:
  enum tok_kind {
    END_OF_TEXT = 0,
    IDENTIFIER = 1,
    NUMBER = 2,
    MFREF = 35,
    ARGNUM_SELECTOR = 36,
    IMREF = 37,
  };

  void set_text(const std::string &t);
  const std::string &get_text() const { return text; }
  /// Scans the token at or after token_start.
  void next_token();
  void skip_token();
  int tok_type() const { return token_kind; }
  std::string token_copy() const { return token_text; }
  const std::string &tok() const { return token_text; }
  size_type tok_pos() const { return token_start; }
  std::string text_between(size_type a, size_type b) const { return text.substr(a, b - a); }
  /// The NUMBER truncated to an integer, less one. "not an integer" when it has a
  /// fractional part, "out of bound integer" above the bound.
  int token_as_int(int bound);
  double token_real_value() const { return real_value; }
  /// For #n, %n, $n: n - 1 (saturated), -1 without digits.
  int token_selector() const { return int_value; }

  void open_mark() { marks.push_back(token_start); }
  void close_mark();
  /// The text from the last open mark to the current token, cut after 256 characters.
  std::string marked_text() const;
  void set_error_position() { error_position = token_start; }
  /// The source window of a parse error.
  std::string syntax_context();
  /// Raises "parse error: " + msg + "\nfound here:\n " + syntax_context().
  [[noreturn]] void parse_error(const std::string &msg);

private:
  std::string text;
  size_type token_start = 0;
  size_type token_length = 0;
  int token_kind = END_OF_TEXT;
  std::string token_text;
  int int_value = -1;
  double real_value = 0;
  size_type error_position = 0;
  std::deque<size_type> marks;
};

/// The value of an expression rule: a constant or a tensor node.
class parse_value {
public:
  enum { TNCONST = 0, TNTENSOR = 1 };
  explicit parse_value(double c = 0) : type_(TNCONST), c_(c) {}
  explicit parse_value(ATN_tensor *t) : type_(TNTENSOR), c_(1e300), t_(t) {}
  int type() const { return type_; }
  bool is_tensor() const { return type_ == TNTENSOR; }
  double cval() const;
  ATN_tensor *tensor() const;

private:
  int type_;
  double c_;
  ATN_tensor *t_ = nullptr;
};

// ---------------------------------------------------------------------- the program

/// Serial number of a new assembly run (never 0, distinct across the process).
std::uint64_t next_assembly_run_serial();

/// One program of the language with what it refers to. The caller keeps the spaces,
/// methods, terms, data and factories alive for the object's life.
class generic_assembly : public assembly_tokenizer {
public:
  generic_assembly() = default;
  explicit generic_assembly(const std::string &t) { set_text(t); }
  ~generic_assembly();
  generic_assembly(const generic_assembly &) = delete;
  generic_assembly &operator=(const generic_assembly &) = delete;

  void add_mesh_fem(const mesh_fem &mf) { mesh_fems.push_back(&mf); }
  /// The spaces given so far, #1 first.
  const std::vector<const mesh_fem *> &spaces() const { return mesh_fems; }
  void add_mesh_im(const mesh_im &mim) { mesh_ims.push_back(&mim); }
  void add_nonlinear_term(const nonlinear_elem_term &t) { nonlinear_terms.push_back(&t); }
  /// Takes ownership of the wrapper.
  void add_data(base_asm_data *d) { data_sources.emplace_back(d); }
  void add_vector_output(base_asm_vec *v) { vector_outputs.push_back(v); }
  void add_matrix_output(base_asm_mat *m) { matrix_outputs.push_back(m); }
  void set_vector_factory(base_vec_factory &f) { vector_factory = &f; }
  void set_matrix_factory(base_mat_factory &f) { matrix_factory = &f; }

  /// Parses the text once (nothing on later calls), then numbers, sorts and prunes the
  /// nodes, children before parents.
  void parse();
  bool is_parsed() const { return parsed; }

  const std::vector<std::unique_ptr<ATN_tensor>> &tensor_nodes_list() const { return tensor_nodes; }
  const std::vector<std::unique_ptr<ATN>> &output_nodes_list() const { return output_nodes; }
  const std::map<std::string, ATN_tensor *> &identifier_table() const { return identifiers; }
  /// The outputs by number (entries never supplied nor made are null).
  const std::vector<base_asm_vec *> &vector_output_list() const { return vector_outputs; }
  const std::vector<base_asm_mat *> &matrix_output_list() const { return matrix_outputs; }

  /// Runs the program over the region: "error: no mesh_im (integration methods) given
  /// for assembly!", the region bound to the first method's mesh and required
  /// homogeneous, "error: the mesh_fem/mesh_im live on different meshes!", "error: the
  /// convex N is not part of the mesh"; parses once, then runs every kept convex and
  /// face in increasing order. Every node forgets its last (convex, face) first, so a
  /// second run starting on the same pair computes it again.
  void assemble(const mesh_region &region);
  /// Runs the whole tree on one convex (or face): the per-convex protocol.
  void exec_convex(size_type cv, dim_type face);
  /// Forgets the (convex, face) every node last ran on.
  void reset_current_convexes();

private:
  void parse_instruction();
  parse_value parse_sum();
  parse_value parse_product();
  parse_value parse_reorder();
  parse_value parse_reduction();
  ATN_tensor *parse_indexed_term(ATN_tensor *t, std::string &letters);
  parse_value parse_primary();
  ATN_tensor *parse_comp();
  ATN_tensor *parse_data();
  void parse_dims(dim_spec_list &dims);
  const mesh_fem &parse_mf_ref();
  const mesh_fem &parse_mf_ref_list(std::vector<const mesh_fem *> *list);
  std::string parse_index_letters();
  /// Appends the first letter of the IDENTIFIER token and advances; a longer name must
  /// begin with a lower-case letter.
  void read_index_letter(std::string &letters, const char *chars_word);
  void expect_token(int kind, const char *msg);
  ATN_tensor *register_node(ATN_tensor *t);
  void register_output(ATN *t);
  void order_nodes();
  void consistency_check() const;
  /// The kept convexes in increasing order and their face masks (bit 0: the convex);
  /// masks stays empty when every mask is the convex alone.
  void collect_convexes(const mesh_region &region, convex_list &kept, dal::large_vector<std::uint32_t> &masks) const;

  std::vector<const mesh_fem *> mesh_fems;
  std::vector<const mesh_im *> mesh_ims;
  std::vector<const nonlinear_elem_term *> nonlinear_terms;
  std::vector<std::unique_ptr<base_asm_data>> data_sources;
  std::vector<base_asm_vec *> vector_outputs;
  std::vector<base_asm_mat *> matrix_outputs;
  base_vec_factory *vector_factory = nullptr;
  base_mat_factory *matrix_factory = nullptr;
  std::vector<std::unique_ptr<ATN>> output_nodes;
  std::map<std::string, ATN_tensor *> identifiers;
  std::vector<std::unique_ptr<ATN_tensor>> tensor_nodes;
  ATN_tensor *fresh_comp = nullptr;  // the comp() term just parsed, read by nothing else yet
  bool parsed = false;
  unsigned nesting_depth = 0;  // of parse_sum, bounded (core/dal_nesting.h)
  /// What every node's shape depends on, on the last convex whose shapes were updated:
  /// its transformation, the methods and, per space, the element and the dof count.
  bool shape_key_of(size_type cv);
  /// mim has one and the same method on every convex of the run.
  bool covers_run(const mesh_im &mim, const convex_list &convexes) const;
  std::vector<std::uintptr_t> shape_key;
  std::vector<const mesh_fem *> key_fems;  // the distinct spaces, set when a run starts
  std::vector<convex_dofs_reader> key_dofs;  // their dofs, read for the run under way
  bool shape_key_valid = false;
  bool shape_key_fixed = false;  // the run's convexes all have one key
};

} // namespace velmor

#endif
