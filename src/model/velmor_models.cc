/*
 * Keeps the variables, data and bricks of a model and assembles them into one tangent matrix and
 * right-hand side, real or complex. Sizes are rebuilt lazily: an accessor that needs them passes
 * through update_sizes, which numbers the variables and selects the multiplier dofs. An assembly
 * brings each active brick's terms up to date by comparing version numbers, collects its matrices
 * as blocks, and builds the tangent in compressed columns once all are known. Time dispatchers sit
 * between model and brick, weighting a current and a previous right-hand side; first_iter must
 * precede the first step and next_iter each later one.
 */
#include "model/velmor_models.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <set>
#include <type_traits>
#include <utility>

#include "core/dal_large_blocks.h"
#include "core/core_error.h"
#include "lavo/lavo_range_basis.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_solver_cg.h"
#include "lavo/lavo_precond_common.h"
#include <cmath>
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "space/velmor_partial_mesh_fem.h"

namespace velmor {

// ---------------------------------------------------------------------------------------
// The real and complex members of the model, brick records and entries, by scalar type.
template <typename T> struct model_access;

// Lets the templates below be written once for both scalar types. The accessors take a const model
// or brick record and return writable references, so assembling through a const model changes its
// stored matrices and vectors; constness here does not mean that the state stays as it was. The
// identity conj lets shared code conjugate without testing the type.
template <> struct model_access<double> {
  typedef model_real_sparse_matrix matrix;
  typedef model_real_plain_vector vector;
  typedef real_matlist matlist;
  typedef real_veclist veclist;
  static matrix &tangent(const model &md) { return md.rTM_; }
  static lavo::csc_matrix<double> &compressed_tangent(const model &md) { return md.rTMc_; }
  static vector &rhs(const model &md) { return md.rrhs_; }
  static std::vector<vector> &values(var_description &v) { return v.real_values; }
  static const std::vector<vector> &values(const var_description &v) { return v.real_values; }
  static matlist &matrices(const brick_description &b) { return b.real_matrices; }
  static std::vector<veclist> &rhs_lists(const brick_description &b) { return b.real_rhs_lists; }
  static std::vector<veclist> &sym_lists(const brick_description &b) { return b.real_sym_rhs_lists; }
  static double conj(double x) { return x; }
};

// The complex counterpart, with the same member names as the real one, because the templates rely
// on both specialisations offering the same set. Its conj really conjugates, which matters in the
// symmetric right-hand side terms below.
template <> struct model_access<complex_type> {
  typedef model_complex_sparse_matrix matrix;
  typedef model_complex_plain_vector vector;
  typedef complex_matlist matlist;
  typedef complex_veclist veclist;
  static matrix &tangent(const model &md) { return md.cTM_; }
  static lavo::csc_matrix<complex_type> &compressed_tangent(const model &md) { return md.cTMc_; }
  static vector &rhs(const model &md) { return md.crhs_; }
  static std::vector<vector> &values(var_description &v) { return v.complex_values; }
  static const std::vector<vector> &values(const var_description &v) { return v.complex_values; }
  static matlist &matrices(const brick_description &b) { return b.complex_matrices; }
  static std::vector<veclist> &rhs_lists(const brick_description &b) { return b.complex_rhs_lists; }
  static std::vector<veclist> &sym_lists(const brick_description &b) { return b.complex_sym_rhs_lists; }
  static complex_type conj(complex_type x) { return std::conj(x); }
};

namespace {
// The tangent matrix moves between its two forms whole, so that only one is held; the
// compressed form carries the size.
template <typename T> struct tangent_forms {
  typedef model_access<T> A;
  // Refills the column form from the compressed one, then frees the compressed arrays. The flag
  // tangent_compressed_ is not touched here: the caller must set it to false, or the next reader
  // would take the emptied form for the matrix.
  static void expand(const model &md) {
    auto &G = A::tangent(md);
    auto &C = A::compressed_tangent(md);
    G.clear_columns();
    G.resize(C.nrows(), C.ncols());
    // Increasing rows: each column is filled in one sorted pass.
    for (size_type j = 0; j < C.ncols(); ++j)
      G.col(j).assign_sorted(C.ir.data() + C.jc[j], C.pr.data() + C.jc[j], C.jc[j + 1] - C.jc[j]);
    C = lavo::csc_matrix<T>();
  }
  // The reverse move, under the same duty for the caller to set the flag. The column form is
  // released only after the compressed copy is built, so both exist for a moment.
  static void compress(const model &md) {
    auto &G = A::tangent(md);
    A::compressed_tangent(md) = lavo::csc_matrix<T>(G);
    G = typename A::matrix();
  }
  /// The n x n matrix without any entry, held in compressed form: a column matrix would make
  /// n empty columns that the next assembly drops.
  static void make_empty(const model &md, size_type n) {
    A::compressed_tangent(md) = lavo::csc_matrix<T>(n, n);
    A::tangent(md) = typename A::matrix();
  }
  /// Whether the tangent matrix (in the form held) has no stored entry.
  static bool is_empty(const model &md, bool compressed) {
    return (compressed ? A::compressed_tangent(md).nnz() : A::tangent(md).nnz()) == 0;
  }
  /// The tangent matrix made n x n: an empty one stays compressed; otherwise the column matrix
  /// carries the resizing rules, and the tangent goes back to it.
  static void resize(const model &md, size_type n, bool &compressed) {
    if (is_empty(md, compressed)) {
      make_empty(md, n);
      compressed = true;
      return;
    }
    // The held form is expanded before the flag changes, since the flag tells which of the two
    // forms has the entries. After this branch the tangent is in column form until an accessor or
    // an assembly compresses it again.
    if (compressed) expand(md);
    compressed = false;
    A::tangent(md).resize(n, n);
  }
};
} // namespace

namespace {

// y[o + i] += a * (K x)[i], K column-wise sparse, x read from xo.
template <typename T, typename M, typename S>
void add_product(const M &K, const T *x, S a, T *y) {
  // Works column by column and skips a zero x[j] without reading its column. With columns (2, 1)
  // and (0, 3), x = (1, 2) and a = -1, y receives -2 from row 0 and -1 - 6 = -7 from row 1. The
  // result is added to y, so the caller clears y first when it wants the product alone.
  for (size_type j = 0; j < K.ncols(); ++j) {
    const T xj = x[j];
    if (xj == T(0)) continue;
    for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) y[it.index()] += a * (it.value() * xj);
  }
}

// y[j] += a * sum_i conj?(K(i, j)) x[i]: the transposed product, conjugated when asked.
template <typename T, typename M, typename S>
void add_transposed_product(const M &K, const T *x, S a, T *y, bool conjugate) {
  // The transpose needs no reordering of the storage: entry j of the result is the dot product of
  // column j with x, written to y once the column is done. For real scalars the conjugate flag
  // makes no difference, conj being the identity there.
  for (size_type j = 0; j < K.ncols(); ++j) {
    T s(0);
    for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it)
      s += (conjugate ? model_access<T>::conj(it.value()) : it.value()) * x[it.index()];
    y[j] += a * s;
  }
}

// Guards the copies that follow it, since std::copy would write past the end of a shorter target.
template <typename T> void check_same_length(const std::vector<T> &a, const std::vector<T> &b) {
  LAVO_ASSERT_THROW(a.size() == b.size(), "dimensions mismatch");
}

// Compares against fixed character ranges, so which names are accepted does not depend on the C
// locale.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// ---------------------------------------------------------------------------------------
// var_description

var_description::var_description(bool is_var, bool is_cplx, bool is_fem, size_type copies, int filter,
                                 const mesh_fem *mf, size_type region, std::uint8_t q, const std::string &primal)
    : is_variable(is_var), is_complex(is_cplx), is_fem_dependent(is_fem), filter_kind(filter),
      copy_count(std::max<size_type>(copies, 1)), temporary_count(0), default_copy(0), main_mesh_fem(mf),
      filter_region(region), primal_name(primal), qdim(q), structure_version(0),
      value_version(next_version_number()), interval(0, 0) {
  // The partial space exists only for a filtered entry that was given a space. associated_mf
  // relies on this and dereferences the pointer whenever filter_kind is not 0.
  if (filter_kind != 0 && mf) filtered_mesh_fem = std::make_shared<partial_mesh_fem>(*mf);
}

// For a filtered entry this is the partial space, whose dofs follow the last selection, and not
// the space given at creation. Callers who need the current selection go through
// mesh_fem_of_variable, which brings the sizes up to date first.
const mesh_fem &var_description::associated_mf() const {
  LAVO_ASSERT_THROW(is_fem_dependent, "This variable is not linked to a fem");
  if (filter_kind != 0) return *filtered_mesh_fem;
  return *main_mesh_fem;
}

// Reads the length of copy 0, which stands for all the copies because set_size gives them one
// length. An entry that has not been sized yet counts as 0.
size_type var_description::size() const {
  if (is_complex) return complex_values.empty() ? 0 : size_type(complex_values[0].size());
  return real_values.empty() ? 0 : size_type(real_values[0].size());
}

// Resizes the permanent copies and drops the temporaries: with 2 copies and 1 temporary, 3 stored
// vectors become 2. The values are kept as far as the new length allows, so growing from 3 to 5
// keeps three and adds two zeros. Version numbers are left to the caller, who must raise
// structure_version for the bricks to notice.
void var_description::set_size(size_type n) {
  temporary_count = 0;
  default_copy = 0;
  temporary_ids.assign(copy_count, 0);
  copy_versions.assign(copy_count, 0);
  if (is_complex) {
    complex_values.resize(copy_count);
    for (auto &v : complex_values) v.resize(n);
  } else {
    real_values.resize(copy_count);
    for (auto &v : real_values) v.resize(n);
  }
}

// Temporaries live after the permanent copies in the same arrays, so their index starts at
// copy_count: with 2 copies the first id gets index 2, the next one 3, and asking for the first id
// again returns 2 without adding anything.
size_type var_description::add_temporary(std::uint64_t id) {
  for (size_type i = copy_count; i < copy_count + temporary_count; ++i)
    if (temporary_ids[i] == id) return i;
  ++temporary_count;
  temporary_ids.push_back(id);
  // Version 0 cannot be above value_version, so the first call of temporary_is_current reports the
  // temporary as needing its values. The vector added below may make the outer array reallocate,
  // so references to copies taken earlier must not be used after this call.
  copy_versions.push_back(0);
  if (is_complex)
    complex_values.push_back(model_complex_plain_vector(size()));
  else
    real_values.push_back(model_real_plain_vector(size()));
  return copy_count + temporary_count - 1;
}

// ---------------------------------------------------------------------------------------
// Bricks and dispatchers: flags and default slots

void virtual_brick::set_flags(const std::string &name, bool linear, bool symmetric, bool coercive, bool real,
                              bool complex, bool recompute_each_time) {
  name_ = name;
  is_linear_ = linear;
  is_symmetric_ = symmetric;
  is_coercive_ = coercive;
  is_real_ = real;
  is_complex_ = complex;
  recompute_each_time_ = recompute_each_time;
  // check_flags tests this mark, so a brick class that never calls set_flags is told apart from
  // one whose flags are all false.
  is_initialised_ = true;
}

void virtual_brick::check_flags() const { LAVO_ASSERT_THROW(is_initialised_, "Set brick flags !"); }

// Reached when a brick takes part in a real assembly without overriding this method. It throws
// rather than adding nothing, since a silent default would leave the brick's terms out of the
// system.
void virtual_brick::asm_real_tangent_terms(const model &, size_type, const varnamelist &, const varnamelist &,
                                           const mimlist &, real_matlist &, real_veclist &, real_veclist &,
                                           size_type, unsigned) const {
  LAVO_THROW_ERROR("Brick has no real tangent terms !");
}

void virtual_brick::asm_complex_tangent_terms(const model &, size_type, const varnamelist &,
                                              const varnamelist &, const mimlist &, complex_matlist &,
                                              complex_veclist &, complex_veclist &, size_type, unsigned) const {
  LAVO_THROW_ERROR("Brick has no complex tangent terms !");
}

// Unlike the missing tangent terms, a missing pseudo potential is no error: the brick counts for 0
// in the sum and a warning is issued from level 1 on. The total then leaves out that brick's
// energy.
double virtual_brick::asm_real_pseudo_potential(const model &, size_type, const varnamelist &,
                                                const varnamelist &, const mimlist &, real_matlist &,
                                                real_veclist &, real_veclist &, size_type) const {
  if (lavo::warning_level() >= 1)
    lavo::issue_warning(1, __FILE__, __LINE__,
                        "Brick " + brick_name() + " has no contribution to the pseudo potential !");
  return 0.0;
}

double virtual_brick::asm_complex_pseudo_potential(const model &, size_type, const varnamelist &,
                                                   const varnamelist &, const mimlist &, complex_matlist &,
                                                   complex_veclist &, complex_veclist &, size_type) const {
  if (lavo::warning_level() >= 1)
    lavo::issue_warning(1, __FILE__, __LINE__,
                        "Brick " + brick_name() + " has no contribution to the pseudo potential !");
  return 0.0;
}

// These defaults throw, so a dispatcher class must override the methods that its bricks lead to:
// the real ones for real bricks, the complex ones for bricks stored as complex.
void virtual_dispatcher::set_dispatch_coeff(const model &, size_type) const {
  LAVO_THROW_ERROR("Time dispatcher with not set_dispatch_coeff !");
}
void virtual_dispatcher::next_real_iter(const model &, size_type, const varnamelist &, const varnamelist &,
                                        real_matlist &, std::vector<real_veclist> &, std::vector<real_veclist> &,
                                        bool) const {
  LAVO_THROW_ERROR("Time dispatcher with not defined first real iter !");
}
void virtual_dispatcher::next_complex_iter(const model &, size_type, const varnamelist &, const varnamelist &,
                                           complex_matlist &, std::vector<complex_veclist> &,
                                           std::vector<complex_veclist> &, bool) const {
  LAVO_THROW_ERROR("Time dispatcher with not defined first comples iter");
}
void virtual_dispatcher::asm_real_tangent_terms(const model &, size_type, real_matlist &,
                                                std::vector<real_veclist> &, std::vector<real_veclist> &,
                                                unsigned) const {
  LAVO_THROW_ERROR("Time dispatcher with not defined real tangent terms !");
}
void virtual_dispatcher::asm_complex_tangent_terms(const model &, size_type, complex_matlist &,
                                                   std::vector<complex_veclist> &,
                                                   std::vector<complex_veclist> &, unsigned) const {
  LAVO_THROW_ERROR("Time dispatcher with not defined complex tangent terms !");
}

// Zeroes the values but keeps the number and length of the vectors, because
// add_linear_terms_to_rhs adds into them and checks their sizes.
template <typename V> static void clear_lists(std::vector<V> &l) {
  for (auto &v : l) std::fill(v.begin(), v.end(), typename V::value_type(0));
}
// The target must already have the shape of the source. Lengths are compared one vector at a time,
// so a mismatch in the third vector is reported after the first two have been copied. Copying a
// list onto itself returns at once.
template <typename V> static void copy_lists(const std::vector<V> &s, std::vector<V> &t) {
  if (&s == &t) return;
  LAVO_ASSERT_THROW(s.size() == t.size(), "dimensions mismatch");
  for (size_t i = 0; i < s.size(); ++i) {
    check_same_length(s[i], t[i]);
    std::copy(s[i].begin(), s[i].end(), t[i].begin());
  }
}
void clear_vector_lists(real_veclist &l) { clear_lists(l); }
void clear_vector_lists(complex_veclist &l) { clear_lists(l); }
void copy_vector_lists(const real_veclist &s, real_veclist &t) { copy_lists(s, t); }
void copy_vector_lists(const complex_veclist &s, complex_veclist &t) { copy_lists(s, t); }

// ---------------------------------------------------------------------------------------
// The model: names and entries

model::model(bool complex_version) : is_complex_(complex_version) {}
model::~model() {}

// A name already taken is refused before its spelling is looked at, so the message then speaks of
// the existing variable. Otherwise a letter must come first, followed by letters, digits or
// underscores: "u_2" passes, while "2u", "_u" and the empty name do not. With raise false the
// answer is only returned.
bool model::check_name_validity(const std::string &name, bool raise) const {
  if (variables_.count(name)) {
    LAVO_ASSERT_THROW(!raise, "Variable " << name << " already exists");
    return false;
  }
  bool legal = !name.empty() && ascii_letter(name[0]);
  for (size_t i = 1; legal && i < name.size(); ++i)
    legal = ascii_letter(name[i]) || ascii_digit(name[i]) || name[i] == '_';
  if (!legal && raise) LAVO_THROW_ERROR("Illegal variable name : \"" << name << "\"");
  return legal;
}

// A free legal name is returned unchanged, and a taken one gets the first free suffix counted from
// 2: with "u" and "u_2" present, "u" gives "u_3". The result stays legal because a stored name has
// passed the check and the suffix adds only allowed characters. Nothing is reserved: the name is
// taken once an entry is added.
std::string model::new_name(const std::string &name) const {
  const bool legal = check_name_validity(name, false);
  const bool used = variables_.count(name) != 0;
  if (legal && !used) return name;
  LAVO_ASSERT_THROW(used, "Illegal variable name : " << name);
  for (size_type k = 2;; ++k) {
    std::string c = name + "_" + std::to_string(k);
    if (!variables_.count(c)) return c;
  }
}

// Hands out a writable record from a const model, which is how const methods change sizes,
// versions and default copies.
var_description &model::entry(const std::string &name) const {
  auto it = variables_.find(name);
  LAVO_ASSERT_THROW(it != variables_.end(), "Undefined variable " << name);
  return it->second;
}

const var_description &model::variable_description(const std::string &name) const { return entry(name); }

// The name is checked before the insertion because emplace would leave an existing entry as it is
// and the sizing would then hit that old entry.
void model::add_entry(const std::string &name, var_description &&d, size_type size) {
  check_name_validity(name, true);
  auto it = variables_.emplace(name, std::move(d)).first;
  it->second.set_size(size);
}

void model::add_fixed_size_variable(const std::string &name, size_type size, size_type copies) {
  add_entry(name, var_description(true, is_complex_, false, copies, 0, nullptr, size_type(-1), 1, ""), size);
  // A variable takes an interval in the global system, so the numbering must be rebuilt before the
  // next use. Data hold no unknowns, which is why add_fixed_size_data leaves the flag alone.
  sizes_stale_ = true;
}

void model::add_fixed_size_data(const std::string &name, size_type size, size_type copies) {
  add_entry(name, var_description(false, is_complex_, false, copies, 0, nullptr, size_type(-1), 1, ""), size);
}

// The entry starts with structure version 0, below the stamp of its space, so the next rebuild
// sizes it once more and stamps it. Values written before that survive, as resizing to the same
// length changes nothing.
void model::add_fem_variable(const std::string &name, const mesh_fem &mf, size_type copies) {
  check_name_validity(name, true);
  mf.context_check();
  add_entry(name, var_description(true, is_complex_, true, copies, 0, &mf, size_type(-1), 1, ""), mf.nb_dof());
  add_dependency(mf);
  sizes_stale_ = true;
  // Keeps the largest mesh dimension met among the fem variables: a variable on a surface mesh of
  // dimension 2 does not lower a 3 set earlier. Data and multipliers do not take part.
  leading_dimension_ = std::max<std::uint8_t>(leading_dimension_, std::uint8_t(mf.linked_mesh().dim()));
}

void model::add_fem_data(const std::string &name, const mesh_fem &mf, std::uint8_t qdim, size_type copies) {
  check_name_validity(name, true);
  mf.context_check();
  // A fem data stores qdim values for each dof, so 10 dofs with qdim 3 give 30 values. A variable
  // has one value per dof whatever its space.
  add_entry(name, var_description(false, is_complex_, true, copies, 0, &mf, 0, qdim, ""), mf.nb_dof() * qdim);
  add_dependency(mf);
}

// Filter kind 2 marks the entry as a multiplier. It is first sized with every dof of its space and
// cut down by filter_multipliers at the next sizing. The primal name is not checked here but in
// rebuild_sizes, so the primal variable may be added after its multiplier as long as no sizing
// comes between.
void model::add_multiplier(const std::string &name, const mesh_fem &mf, const std::string &primal,
                           size_type copies) {
  check_name_validity(name, true);
  mf.context_check();
  add_entry(name, var_description(true, is_complex_, true, copies, 2, &mf, 0, 1, primal), mf.nb_dof());
  sizes_stale_ = true;
  add_dependency(mf);
}

template <typename T>
static void initialized_fem_data(model &md, const std::string &name, const mesh_fem &mf,
                                 const std::vector<T> &v) {
  md.check_name_validity(name, true);
  mf.context_check();
  // The number of values per dof is deduced by division and then checked by multiplying back. For
  // 4 dofs, 12 values give q = 3; 13 values also give 3, but 3 * 4 is not 13 and the call is
  // refused. A space without dofs gives q = 0 and is refused too.
  const size_type nd = mf.nb_dof();
  // A space without dofs has no qdim to read from the values.
  const size_type q = nd ? size_type(v.size()) / nd : 0;
  // Checked in full before the data is added: a refused call leaves the model as it was.
  if (q < 1 || q > 255 || q * nd != v.size())
    LAVO_THROW_ERROR("dimensions mismatch: " << v.size() << " values for " << nd << " dofs (1 to 255 values per dof)");
  md.add_fem_data(name, mf, std::uint8_t(q), 1);
  // Written in place, as a data of fixed size is: no sizing of the model.
  var_description &d = const_cast<var_description &>(md.variable_description(name));
  std::vector<T> &dst = model_access<T>::values(d)[0];
  LAVO_ASSERT_THROW(dst.size() == v.size(), "dimensions mismatch");
  // The version is raised together with the values, since a brick that reads this data decides by
  // this number whether to recompute.
  d.value_version = next_version_number();
  std::copy(v.begin(), v.end(), dst.begin());
}

void model::add_initialized_fem_data(const std::string &name, const mesh_fem &mf, const model_real_plain_vector &v) {
  LAVO_ASSERT_THROW(!is_complex_, "This model is a complex one");
  initialized_fem_data(*this, name, mf, v);
}
void model::add_initialized_fem_data(const std::string &name, const mesh_fem &mf,
                                     const model_complex_plain_vector &v) {
  LAVO_ASSERT_THROW(is_complex_, "This model is a real one");
  initialized_fem_data(*this, name, mf, v);
}
// Written in place, the sizes not brought up to date: a data of fixed size needs none, and
// sizing would run the bricks that select the multipliers, whose refusals belong to the
// solve, not to the addition of a data.
void model::add_initialized_fixed_size_data(const std::string &name, const model_real_plain_vector &v) {
  LAVO_ASSERT_THROW(!is_complex_, "This model is a complex one");
  add_fixed_size_data(name, size_type(v.size()));
  var_description &d = entry(name);
  d.value_version = next_version_number();
  std::copy(v.begin(), v.end(), d.real_values[0].begin());
}
void model::add_initialized_fixed_size_data(const std::string &name, const model_complex_plain_vector &v) {
  LAVO_ASSERT_THROW(is_complex_, "This model is a real one");
  add_fixed_size_data(name, size_type(v.size()));
  var_description &d = entry(name);
  d.value_version = next_version_number();
  std::copy(v.begin(), v.end(), d.complex_values[0].begin());
}

void model::resize_fixed_size_variable(const std::string &name, size_type size) {
  var_description &v = entry(name);
  LAVO_ASSERT_THROW(!v.is_fem_dependent, "Cannot explicitely resize  a fem variable or data");
  // Besides changing the length, this drops the temporaries of the entry, which first_iter and the
  // dispatchers would have to create again.
  v.set_size(size);
  // A new structure: the bricks on the entry recompute their terms, and the intervals
  // of the variables follow the new size at the next access.
  v.structure_version = next_version_number();
  if (v.is_variable) sizes_stale_ = true;
}

// ---------------------------------------------------------------------------------------
// Sizes

void model::update_sizes() const {
  // Several additions in a row cost a single rebuild, made at the first access that needs the
  // sizes. The context is checked before the stale flag is read.
  context_check();
  if (sizes_stale_) actualize_sizes();
}

// The length of the right-hand side serves as the count of unknowns, since rebuild_sizes resizes
// it to the sum of the variables' sizes.
size_type model::nb_dof() const {
  update_sizes();
  return is_complex_ ? size_type(crhs_.size()) : size_type(rrhs_.size());
}

void model::actualize_sizes() const {
  // Stale no more while the sizes are rebuilt: the bricks that size the multipliers read
  // their variables' spaces. A failure leaves them stale, each multiplier selected again.
  sizes_stale_ = false;
  try {
    rebuild_sizes();
  } catch (...) {
    // Version 0 lies below the stamp of the multiplier's space, so the next rebuild puts its
    // primal variable in the list to filter. Without this, a multiplier left at its full size by
    // the failure could pass for an up-to-date one.
    for (auto &e : variables_)
      if (e.second.is_fem_dependent && e.second.filter_kind == 2) e.second.structure_version = 0;
    sizes_stale_ = true;
    throw;
  }
}

// The order of the passes matters. Outdated multipliers are found first, because the second pass
// stamps the primal variables and would hide that their spaces changed. The other entries are
// sized next, since filtering runs bricks that read those sizes. Only then are the multipliers
// filtered, the intervals numbered and the global system resized.
void model::rebuild_sizes() const {
  std::map<std::string, varnamelist> multipliers;
  std::set<std::string> to_filter;
  for (auto &e : variables_) {
    var_description &v = e.second;
    if (!v.is_fem_dependent || v.filter_kind != 2) continue;
    auto p = variables_.find(v.primal_name);
    LAVO_ASSERT_THROW(p != variables_.end(), "The primal variable of the multiplier does not exist");
    LAVO_ASSERT_THROW(p->second.is_fem_dependent, "The primal variable of the multiplier is not a fem variable");
    // Multipliers are grouped by primal variable, whether outdated or not. If one of them must be
    // selected again, the whole group is, because the dofs kept for one depend on the couplings of
    // the others.
    multipliers[v.primal_name].push_back(e.first);
    v.main_mesh_fem->context_check();
    if (v.structure_version < v.main_mesh_fem->version_stamp()) {
      to_filter.insert(v.primal_name);
    } else {
      // The multiplier's own space is unchanged here, but a change in the primal space changes the
      // coupling matrix, and with it the choice of independent dofs.
      const mesh_fem &pmf = *p->second.main_mesh_fem;
      pmf.context_check();
      if (p->second.structure_version < pmf.version_stamp()) to_filter.insert(v.primal_name);
    }
  }
  for (auto &e : variables_) {
    var_description &v = e.second;
    if (!v.is_fem_dependent || v.filter_kind == 2) continue;
    const mesh_fem &mf = *v.main_mesh_fem;
    mf.context_check();
    if (v.structure_version >= mf.version_stamp()) continue;
    if (v.filter_kind == 0) {
      // The factor qdim applies to data only. A variable's unknowns are the dofs of its space, so
      // 10 dofs give 10 unknowns.
      v.set_size(mf.nb_dof() * (v.is_variable ? 1 : v.qdim));
    } else {
      // An entry filtered by region keeps the dofs that its space has on that region, and takes
      // its size from the reduced space.
      v.filtered_mesh_fem->adapt(mf.dofs_on_region(mf.linked_mesh().region(v.filter_region)));
      v.set_size(v.filtered_mesh_fem->nb_dof());
    }
    v.structure_version = next_version_number();
  }
  for (const std::string &primal : to_filter) filter_multipliers(primal, multipliers[primal]);

  // Intervals are half open and follow each other without gaps in the iteration order of the
  // entries: sizes 5 and 3 give [0, 5) and [5, 8) with n = 8. An added variable can therefore
  // shift the interval of an older one, so intervals must not be kept across a change of
  // structure.
  size_type n = 0;
  for (auto &e : variables_) {
    if (!e.second.is_variable) continue;
    const size_type s = e.second.size();
    e.second.interval = std::make_pair(n, n + s);
    n += s;
  }
  if (is_complex_) {
    tangent_forms<complex_type>::resize(*this, n, tangent_compressed_);
    crhs_.resize(n);
  } else {
    tangent_forms<double>::resize(*this, n, tangent_compressed_);
    rrhs_.resize(n);
  }
}

namespace {
// The columns of M with its empty rows left out: the same dependencies between columns,
// at the cost of the rows a coupling really touches (a boundary, not the whole domain).
// With kept, the empty columns are left out too and kept lists the columns that stay: they
// are never candidates of a range basis, which orders the others as before.
template <typename M>
lavo::col_matrix<lavo::rsvector<double>> without_empty_rows(const M &m, std::vector<size_type> *kept = nullptr) {
  // Two passes number the rows in use: the first marks them with 0, the second replaces each mark
  // by the next number. With entries in rows 2 and 5 only, row[2] becomes 0, row[5] becomes 1, and
  // the result has 2 rows. The order of the rows is preserved.
  std::vector<size_type> row(m.nrows(), size_type(-1));
  size_type n = 0;
  for (size_type c = 0; c < m.ncols(); ++c)
    for (auto it = m.col(c).begin(); it != m.col(c).end(); ++it)
      if (row[it.index()] == size_type(-1)) row[it.index()] = 0;
  for (size_type &r : row)
    if (r == 0) r = n++;
  std::vector<size_type> all;
  std::vector<size_type> &cols = kept ? *kept : all;
  cols.clear();
  for (size_type c = 0; c < m.ncols(); ++c)
    if (!kept || m.col(c).begin() != m.col(c).end()) cols.push_back(c);
  lavo::col_matrix<lavo::rsvector<double>> out(n, size_type(cols.size()));
  for (size_type k = 0; k < cols.size(); ++k)
    for (auto it = m.col(cols[k]).begin(); it != m.col(cols[k]).end(); ++it)
      out.col(k).write_element(row[it.index()], it.value());
  return out;
}

// One stored entry of a coupling term, in the primal's rows.
struct coupling_entry {
  // Both indices refer to the coupling seen from the primal variable: col is a dof of the
  // multiplier and row a dof of the primal, whichever of the two came first in the term.
  size_type col, row;
  double value;
};

// The nrows x ncols matrix of the entries summed per place in their order, as adding them
// one by one into sparse vectors would (a sum of zero leaves no entry), built in compressed
// columns: a column matrix would make an object per dof of the multiplier's whole space.
lavo::csc_matrix<double> summed_columns(std::vector<coupling_entry> &e, size_type nrows, size_type ncols) {
  // A stable sort keeps entries of the same place in their arrival order, so the rounding of their
  // sum does not change. Entries (col 0, row 2) of 1.5 and 0.5 and (col 1, row 0) of 3 give rows
  // {2, 0}, values {2, 3} and, for two columns, starts {0, 1, 2}.
  std::stable_sort(e.begin(), e.end(), [](const coupling_entry &a, const coupling_entry &b) {
    return a.col != b.col ? a.col < b.col : a.row < b.row;
  });
  lavo::csc_matrix<double> m(nrows, ncols);
  std::vector<size_type> ir;
  std::vector<double> pr;
  for (size_t p = 0; p < e.size();) {
    size_t q = p;
    double v = 0;
    for (; q < e.size() && e[q].col == e[p].col && e[q].row == e[p].row; ++q) v += e[q].value;
    if (v != 0) {
      ir.push_back(e[p].row);
      pr.push_back(v);
      ++m.jc[e[p].col + 1];
    }
    p = q;
  }
  // Until here jc[c + 1] holds the number of entries of column c; the running sum turns these
  // counts into start positions. A column without entries gets the same start as the next one.
  for (size_type j = 0; j < ncols; ++j) m.jc[j + 1] += m.jc[j];
  if (!ir.empty()) {
    m.ir.swap(ir);
    m.pr.swap(pr);
  }
  return m;
}
} // namespace

// A brick with region number size_type(-1) is taken to couple something without further test.
// Otherwise the answer is yes when the mesh lacks the region or the primal space has no dof on it.
// The primal entry is looked up without a test, as rebuild_sizes has already checked that it
// exists.
bool model::couples_nothing(const brick_description &br, const std::string &primal) const {
  if (br.region == size_type(-1)) return false;
  const mesh_fem &mf = *variables_.find(primal)->second.main_mesh_fem;
  const mesh &m = mf.linked_mesh();
  return !m.has_region(br.region) || mf.dofs_on_region(m.region(br.region)).card() == 0;
}

// Keeps for each multiplier the dofs whose coupling columns with the primal variable are linearly
// independent. Each multiplier is widened to all its dofs, its coupling terms are recomputed and
// summed, and range_basis picks the columns. With several multipliers on one primal, the picked
// columns are examined again together, since a column independent within one multiplier may depend
// on those of another.
void model::filter_multipliers(const std::string &primal, const varnamelist &mults) const {
  typedef lavo::col_matrix<lavo::rsvector<double>> coupling_matrix;
  const var_description &pv = variables_.find(primal)->second;
  const size_type np = pv.main_mesh_fem->nb_dof();
  size_type total = 0;
  for (const std::string &m : mults) total += variables_.find(m)->second.main_mesh_fem->nb_dof();
  // With several multipliers, G holds their coupling columns side by side, and s is the first
  // column of the current one. Multipliers of 4 and 3 dofs take columns 0 to 3 and 4 to 6, so
  // column 5 is dof 1 of the second. A single multiplier leaves G empty.
  coupling_matrix G(mults.size() > 1 ? np : 0, mults.size() > 1 ? total : 0);
  std::set<size_type> global_columns;
  size_type s = 0;
  for (const std::string &mname : mults) {
    var_description &mv = variables_.find(mname)->second;
    const size_type nm = mv.main_mesh_fem->nb_dof();
    dal::bit_vector all;
    // The full size must be in place before any brick runs, because init_terms sizes the term
    // matrices from the current sizes of the variables. With the previous selection still active,
    // dropped dofs could never come back.
    if (nm) all.add_range(0, nm);
    mv.filtered_mesh_fem->adapt(all);
    mv.set_size(mv.filtered_mesh_fem->nb_dof());
    std::vector<coupling_entry> entries;
    bool found = false;
    for (size_type ib = 0; ib < bricks_.size(); ++ib) {
      const brick_description &br = bricks_[ib];
      const bool cplx = is_complex_ && br.brick->is_complex();
      bool refreshed = false;
      for (size_type j = 0; j < br.terms.size(); ++j) {
        const term_description &t = br.terms[j];
        if (!t.is_matrix) continue;
        const bool m_first = t.first_variable == mname && t.second_variable == primal;
        const bool m_second = t.first_variable == primal && t.second_variable == mname;
        if (!m_first && !m_second) continue;
        // Set before the region is tested, so a multiplier whose brick touches no dof is still
        // reduced to nothing, but without the warning about a missing term.
        found = true;
        if (couples_nothing(br, primal)) {
          // Its terms are computed at the assembly, which is where a brick refuses a
          // region without dofs (the region may be set after the brick is added).
          br.terms_outdated = true;
          break;
        }
        if (!refreshed) {
          // Marking the terms outdated makes update_brick compute them even for a linear brick
          // with unchanged versions. The local flag limits this to one computation per brick,
          // however many of its terms couple the two variables.
          br.terms_outdated = true;
          update_brick(ib, assembly_matrix);
          refreshed = true;
        }
        // The coupling in the primal's rows: transposed when the multiplier is first.
        auto add_block = [&](const auto &K) {
          LAVO_ASSERT_THROW(K.nrows() == (m_first ? nm : np) && K.ncols() == (m_first ? np : nm),
                            "dimensions mismatch");
          for (size_type c = 0; c < K.ncols(); ++c)
            for (auto it = K.col(c).begin(); it != K.col(c).end(); ++it) {
              // The selection works on real numbers, so only the real part of a complex coupling
              // enters it.
              const double v = std::real(it.value());
              if (m_first)
                entries.push_back({it.index(), c, v});
              else
                entries.push_back({c, it.index(), v});
            }
        };
        if (cplx)
          add_block(br.complex_matrices[j]);
        else
          add_block(br.real_matrices[j]);
      }
    }
    if (!found && lavo::warning_level() >= 1)
      lavo::issue_warning(1, __FILE__, __LINE__,
                          "No term present to filter the multiplier " + mname + ". The multiplier is cancelled.");
    // Without any coupling term the matrix has no entry, no column is picked, and the multiplier
    // ends with size 0, which is what the warning announces.
    const lavo::csc_matrix<double> M = summed_columns(entries, np, nm);
    std::set<size_type> local, columns;
    std::vector<size_type> nonempty;
    lavo::range_basis(without_empty_rows(M, &nonempty), local);
    // range_basis numbers the columns of the reduced matrix, and nonempty leads back to the
    // multiplier's dofs: with nonempty = {3, 7, 8}, the picked columns 0 and 2 are the dofs 3 and
    // 8. Both lists increase, so the insertion hint at the end fits.
    for (size_type c : local) columns.insert(columns.end(), nonempty[c]);
    if (mults.size() == 1) {
      dal::bit_vector kept;
      for (size_type c : columns) kept.add(c);
      mv.filtered_mesh_fem->adapt(kept);
      mv.set_size(mv.filtered_mesh_fem->nb_dof());
      // The bricks were just computed at the full size, so their matrices are now too wide. The
      // new structure version lies above their computed_version, which makes update_brick compute
      // them again at the reduced size.
      mv.structure_version = next_version_number();
    } else {
      LAVO_ASSERT_THROW(s + nm <= G.ncols(), "sub matrix too large");
      for (size_type c = 0; c < nm; ++c)
        for (auto it = M.col(c).begin(); it != M.col(c).end(); ++it) G.col(s + c).write_element(it.index(), it.value());
      for (size_type c : columns) global_columns.insert(s + c);
      s += nm;
    }
  }
  if (mults.size() > 1) {
    // The empty columns stay in this time, so the column numbers are still those of G and match
    // the ones already in global_columns.
    lavo::range_basis(without_empty_rows(G), global_columns, true);
    s = 0;
    for (const std::string &mname : mults) {
      var_description &mv = variables_.find(mname)->second;
      const size_type nm = mv.main_mesh_fem->nb_dof();
      dal::bit_vector kept;
      // Cuts the common selection back into the ranges of the single multipliers. With sizes 4 and
      // 3, the columns {1, 4, 6} give dof 1 to the first and dofs 0 and 2 to the second.
      for (size_type c : global_columns)
        if (c >= s && c < s + nm) kept.add(c - s);
      mv.filtered_mesh_fem->adapt(kept);
      mv.set_size(mv.filtered_mesh_fem->nb_dof());
      mv.structure_version = next_version_number();
      s += nm;
    }
  }
}

std::pair<size_type, size_type> model::interval_of_variable(const std::string &name) const {
  update_sizes();
  const var_description &v = entry(name);
  // Data have no place in the global system, and the interval stored in their record is only its
  // initial (0, 0).
  LAVO_ASSERT_THROW(v.is_variable, name << " is a data and has no interval");
  return v.interval;
}

// Flags the unknowns that act as multipliers: those of fixed-size variables, those of entries
// filtered as multipliers, and those of the variables that an active brick holding by multipliers
// lists after its first one. Calling nb_dof first brings the intervals up to date. The std::min
// keeps the range valid for a brick without variables.
std::vector<bool> model::multiplier_unknowns() const {
  std::vector<bool> out(nb_dof(), false);
  std::set<std::string> held;
  for (size_type ib : valid_bricks_)
    if (bricks_[ib].brick->holds_by_multipliers())
      held.insert(bricks_[ib].variable_names.begin() + std::min<std::size_t>(1, bricks_[ib].variable_names.size()),
                  bricks_[ib].variable_names.end());
  for (const auto &[name, v] : variables_) {
    if (!v.is_variable) continue;
    if (v.is_fem_dependent && v.filter_kind != 2 && !held.count(name)) continue;
    for (size_type i = v.interval.first; i < v.interval.second && i < out.size(); ++i) out[i] = true;
  }
  return out;
}

// Searches the intervals for the one that contains the unknown: with interval [5, 8) for p,
// unknown 6 is "p dof 1". It does not bring the sizes up to date, so the answer refers to the
// numbering of the last rebuild. An index outside the intervals gets a generic name.
std::string model::unknown_name(size_type i) const {
  for (const auto &[name, v] : variables_)
    if (v.is_variable && i >= v.interval.first && i < v.interval.second)
      return name + " dof " + std::to_string(i - v.interval.first);
  return "unknown " + std::to_string(i);
}

// Prints the sizes as they are stored, without bringing them up to date: listing a model runs no
// brick, but a multiplier added since the last sizing still shows its full size.
void model::listvar(std::ostream &out) const {
  if (variables_.empty()) {
    out << "Model with no variable nor data" << std::endl;
    return;
  }
  out << "List of model variables and data:" << std::endl;
  for (const auto &e : variables_) {
    const var_description &v = e.second;
    out << (v.is_variable ? "Variable " : "Data     ");
    out << std::setw(20) << std::left << e.first << std::right;
    if (v.copy_count == 1)
      out << " 1 copy   ";
    else
      out << std::setw(2) << v.copy_count << " copies ";
    out << (v.is_fem_dependent ? "fem dependant " : "constant size ");
    const size_type s = v.size();
    out << std::setw(8) << s;
    if (is_complex_) out << " complex";
    out << " double" << (s > 1 ? "s." : ".") << std::endl;
  }
}

// Only a filtered entry's space follows the sizes; the others are the spaces given (still
// there: the context is checked), and reading them does not run the bricks that select the
// multipliers.
void model::ready_space_of(const std::string &name) const {
  context_check();
  if (entry(name).filter_kind != 0) update_sizes();
}

const mesh_fem &model::mesh_fem_of_variable(const std::string &name) const {
  ready_space_of(name);
  return entry(name).associated_mf();
}

// Returns null for an entry of fixed size, where mesh_fem_of_variable would throw, so callers can
// use it as a test.
const mesh_fem *model::mesh_fem_ptr_of_variable(const std::string &name) const {
  ready_space_of(name);
  const var_description &v = entry(name);
  return v.is_fem_dependent ? &v.associated_mf() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Values

namespace {
// Copy size_type(-1) stands for the default copy, normally 0. This is how the midpoint dispatcher
// makes unchanged bricks read midpoint values: it points default_copy at a temporary during the
// call. Temporaries can also be reached by number, after the permanent copies.
template <typename T>
std::vector<T> &value_of(const model &md, var_description &v, const std::string &name, size_type copy) {
  if (copy == size_type(-1)) copy = v.default_copy;
  LAVO_ASSERT_THROW(copy < v.copy_count + v.temporary_count,
                    "Unvalid iteration number " << copy << " for " << name);
  (void)md;
  return model_access<T>::values(v)[copy];
}
} // namespace

const model_real_plain_vector &model::real_variable(const std::string &name, size_type copy) const {
  LAVO_ASSERT_THROW(!is_complex_, "This model is a complex one");
  update_sizes();
  return value_of<double>(*this, entry(name), name, copy);
}

const model_complex_plain_vector &model::complex_variable(const std::string &name, size_type copy) const {
  LAVO_ASSERT_THROW(is_complex_, "This model is a real one");
  update_sizes();
  return value_of<complex_type>(*this, entry(name), name, copy);
}

// The version is raised when the reference is handed out, not when it is written. A caller who
// keeps the reference and writes through it after an assembly must ask for it again, or the linear
// bricks that read this data will not see the change.
model_real_plain_vector &model::set_real_variable(const std::string &name, size_type copy) const {
  LAVO_ASSERT_THROW(!is_complex_, "This model is a complex one");
  update_sizes();
  var_description &v = entry(name);
  v.value_version = next_version_number();
  return value_of<double>(*this, v, name, copy);
}

model_complex_plain_vector &model::set_complex_variable(const std::string &name, size_type copy) const {
  LAVO_ASSERT_THROW(is_complex_, "This model is a real one");
  update_sizes();
  var_description &v = entry(name);
  v.value_version = next_version_number();
  return value_of<complex_type>(*this, v, name, copy);
}

void model::set_default_iter(const std::string &name, size_type copy) const {
  // A copy of size_type(-1) is ignored, since temporary_is_current returns it for an entry without
  // a temporary. Such an entry keeps its present default copy.
  if (copy == size_type(-1)) return;
  var_description &v = entry(name);
  LAVO_ASSERT_THROW(copy < v.copy_count + v.temporary_count, "Inexistent iteration " << copy);
  v.default_copy = copy;
}

void model::reset_default_iter(const varnamelist &names) const {
  for (const std::string &n : names) entry(n).default_copy = 0;
}

// Entries with a single copy get no temporary, because there is no earlier value to average with.
// Repeating the call with the same id adds nothing.
void model::add_temporaries(const varnamelist &names, std::uint64_t id) const {
  for (const std::string &n : names) {
    var_description &v = entry(n);
    if (v.copy_count > 1) v.add_temporary(id);
  }
}

// Returns false when the caller must fill the temporary, whose index is put in copy. The new
// version is stamped before the values are written, so a false answer obliges the caller to write
// them. Without a temporary of this id it returns true and size_type(-1), meaning nothing to
// compute.
bool model::temporary_is_current(const std::string &name, std::uint64_t id, size_type &copy) const {
  var_description &v = entry(name);
  for (size_type i = v.copy_count; i < v.copy_count + v.temporary_count; ++i) {
    if (v.temporary_ids[i] != id) continue;
    copy = i;
    if (v.copy_versions[i] <= v.value_version) {
      v.copy_versions[i] = next_version_number();
      return false;
    }
    return true;
  }
  copy = size_type(-1);
  return true;
}

namespace {
// Copies the current value, copy 0, of each variable into its interval. The state must be long
// enough on entry, as it is not resized, and positions beyond the last interval are left alone.
template <typename T> void gather(const model::variable_map &vars, std::vector<T> &state) {
  for (const auto &e : vars) {
    const var_description &v = e.second;
    if (!v.is_variable) continue;
    LAVO_ASSERT_THROW(v.interval.second <= state.size(), "sub vector too large");
    const std::vector<T> &x = model_access<T>::values(v)[0];
    LAVO_ASSERT_THROW(x.size() == v.interval.second - v.interval.first, "dimensions mismatch");
    std::copy(x.begin(), x.end(), state.begin() + v.interval.first);
  }
}
template <typename T> void scatter(model::variable_map &vars, const std::vector<T> &state) {
  // Checked for every variable before the first is written: a state too short leaves them all.
  for (auto &e : vars) {
    const var_description &v = e.second;
    if (!v.is_variable) continue;
    LAVO_ASSERT_THROW(v.interval.second <= state.size(), "sub vector too large");
    LAVO_ASSERT_THROW(model_access<T>::values(v)[0].size() == v.interval.second - v.interval.first,
                      "dimensions mismatch");
  }
  for (auto &e : vars) {
    var_description &v = e.second;
    if (!v.is_variable) continue;
    std::vector<T> &x = model_access<T>::values(v)[0];
    std::copy(state.begin() + v.interval.first, state.begin() + v.interval.second, x.begin());
    // Each variable counts as changed even if the values are the same, since the old and the new
    // ones are not compared.
    v.value_version = next_version_number();
  }
}
} // namespace

void model::from_variables(model_real_plain_vector &state) const {
  LAVO_ASSERT_THROW(!is_complex_, "This model is a complex one");
  update_sizes();
  gather(variables_, state);
}
void model::from_variables(model_complex_plain_vector &state) const {
  LAVO_ASSERT_THROW(is_complex_, "This model is a real one");
  update_sizes();
  gather(variables_, state);
}
void model::to_variables(const model_real_plain_vector &state) {
  LAVO_ASSERT_THROW(!is_complex_, "This model is a complex one");
  update_sizes();
  scatter(variables_, state);
}
void model::to_variables(const model_complex_plain_vector &state) {
  LAVO_ASSERT_THROW(is_complex_, "This model is a real one");
  update_sizes();
  scatter(variables_, state);
}

// The scalar type is checked first, so asking for the wrong kind of system throws before any brick
// runs. The sizes follow, so the matrix or vector returned has the length of the current unknowns.
void model::ready_global_system(bool complex) const {
  LAVO_ASSERT_THROW(is_complex_ == complex, (complex ? "This model is a real one" : "This model is a complex one"));
  update_sizes();
}

// Switches the tangent to column form and empties the compressed one, so a reference obtained
// earlier from the compressed accessor then shows an empty matrix. Each change of form converts
// the whole matrix, which makes alternating between the two accessors expensive.
const model_real_sparse_matrix &model::real_tangent_matrix() const {
  ready_global_system(false);
  if (tangent_compressed_) tangent_forms<double>::expand(*this);
  tangent_compressed_ = false;
  return rTM_;
}
const model_complex_sparse_matrix &model::complex_tangent_matrix() const {
  ready_global_system(true);
  if (tangent_compressed_) tangent_forms<complex_type>::expand(*this);
  tangent_compressed_ = false;
  return cTM_;
}
// The mirror case: the column form is emptied, and references to it lose their entries. Right
// after an assembly this costs nothing, since the tangent is built in compressed columns.
const lavo::csc_matrix<double> &model::real_compressed_tangent_matrix() const {
  ready_global_system(false);
  if (!tangent_compressed_) tangent_forms<double>::compress(*this);
  tangent_compressed_ = true;
  return rTMc_;
}
const lavo::csc_matrix<complex_type> &model::complex_compressed_tangent_matrix() const {
  ready_global_system(true);
  if (!tangent_compressed_) tangent_forms<complex_type>::compress(*this);
  tangent_compressed_ = true;
  return cTMc_;
}
// Reuses the const accessor for the change of form. The cast only removes the const added by
// std::as_const, the model itself being writable here.
lavo::csc_matrix<double> &model::real_compressed_tangent_matrix() {
  return const_cast<lavo::csc_matrix<double> &>(std::as_const(*this).real_compressed_tangent_matrix());
}
lavo::csc_matrix<complex_type> &model::complex_compressed_tangent_matrix() {
  return const_cast<lavo::csc_matrix<complex_type> &>(std::as_const(*this).complex_compressed_tangent_matrix());
}
// Counts in whichever form is held, without converting.
size_type model::tangent_matrix_nnz() const {
  update_sizes();
  if (tangent_compressed_) return is_complex_ ? cTMc_.nnz() : rTMc_.nnz();
  return is_complex_ ? cTM_.nnz() : rTM_.nnz();
}
const model_real_plain_vector &model::real_rhs() const {
  ready_global_system(false);
  return rrhs_;
}
const model_complex_plain_vector &model::complex_rhs() const {
  ready_global_system(true);
  return crhs_;
}
model_real_sparse_matrix &model::real_tangent_matrix() {
  return const_cast<model_real_sparse_matrix &>(std::as_const(*this).real_tangent_matrix());
}
model_complex_sparse_matrix &model::complex_tangent_matrix() {
  return const_cast<model_complex_sparse_matrix &>(std::as_const(*this).complex_tangent_matrix());
}
model_real_plain_vector &model::real_rhs() {
  ready_global_system(false);
  return rrhs_;
}
model_complex_plain_vector &model::complex_rhs() {
  ready_global_system(true);
  return crhs_;
}

// ---------------------------------------------------------------------------------------
// Bricks

void model::check_brick_number(size_type ib) const { LAVO_ASSERT_THROW(ib < bricks_.size(), "Inexistent brick"); }

const brick_description &model::brick_record(size_type ib) const {
  check_brick_number(ib);
  return bricks_[ib];
}

// The matrices and vectors created here are only empty slots, one per term; init_brick_terms gives
// them their sizes before each computation.
size_type model::add_brick(pbrick brick, const varnamelist &varnames, const varnamelist &datanames,
                           const termlist &terms, const mimlist &mims, size_type region) {
  // Every check runs before the record exists: a failed addition leaves no record behind.
  LAVO_ASSERT_THROW(brick->is_real() || is_complex_, "Impossible to add a complex brick to a real model");
  for (const std::string &n : varnames)
    LAVO_ASSERT_THROW(variables_.count(n), "Undefined model variable " << n);
  for (const std::string &n : datanames)
    LAVO_ASSERT_THROW(variables_.count(n), "Undefined model data or variable " << n);
  for (const mesh_im *mim : mims) add_dependency(*mim);

  brick_description b;
  b.brick = brick;
  b.variable_names = varnames;
  b.data_names = datanames;
  b.terms = terms;
  b.mims = mims;
  b.region = region;
  // The storage follows the brick and not the model alone: a real brick in a complex model keeps
  // real matrices and vectors, which are converted while being added to the global system. The
  // same test is repeated wherever a brick's terms are read.
  if (is_complex_ && brick->is_complex()) {
    b.complex_matrices.resize(terms.size());
    b.complex_rhs_lists.assign(1, complex_veclist(terms.size()));
    b.complex_sym_rhs_lists.assign(1, complex_veclist(terms.size()));
  } else {
    b.real_matrices.resize(terms.size());
    b.real_rhs_lists.assign(1, real_veclist(terms.size()));
    b.real_sym_rhs_lists.assign(1, real_veclist(terms.size()));
  }
  // Each flag can only go from true to false here: one nonlinear brick makes the model nonlinear.
  // Disabling a brick does not set the flags back.
  if (is_linear_) is_linear_ = brick->is_linear();
  if (is_symmetric_) is_symmetric_ = brick->is_symmetric();
  if (is_coercive_) is_coercive_ = brick->is_coercive();
  // A brick that holds by multipliers does not break this flag even when it is not coercive
  // itself, so the flag speaks of the system apart from those multipliers.
  if (is_coercive_rest_) is_coercive_rest_ = brick->is_coercive() || brick->holds_by_multipliers();
  const size_type ib = size_type(bricks_.size());
  bricks_.push_back(std::move(b));
  valid_bricks_.add(ib);
  // A multiplier filtered before this brick coupled it with its primal variable would keep
  // the dofs the earlier bricks left it (none when there were none): filter it again.
  for (const term_description &t : terms) {
    if (!t.is_matrix) continue;
    // The term may name the multiplier first or second, so both orders are tried. Only a pair made
    // of a multiplier and its own primal variable triggers a new selection.
    for (int k = 0; k < 2; ++k) {
      const std::string &name = k ? t.second_variable : t.first_variable;
      const std::string &other = k ? t.first_variable : t.second_variable;
      auto it = variables_.find(name);
      if (it == variables_.end()) continue;
      var_description &v = it->second;
      if (v.is_fem_dependent && v.filter_kind == 2 && v.primal_name == other) {
        v.structure_version = 0;
        sizes_stale_ = true;
      }
    }
  }
  return ib;
}

// For a change that the version numbers do not show: the next update_brick computes the terms
// again whatever the versions say.
void model::touch_brick(size_type ib) const {
  check_brick_number(ib);
  bricks_[ib].terms_outdated = true;
}

pbrick model::brick_pointer(size_type ib) const {
  check_brick_number(ib);
  return bricks_[ib].brick;
}

// Returns the second variable of the brick, at index 1, so the brick must have at least two.
const std::string &model::brick_variable_name(size_type ib) const {
  check_brick_number(ib);
  LAVO_ASSERT_THROW(bricks_[ib].variable_names.size() >= 2, "Inexistent brick variable");
  return bricks_[ib].variable_names[1];
}

const std::string &model::brick_data_name(size_type ib) const {
  check_brick_number(ib);
  LAVO_ASSERT_THROW(!bricks_[ib].data_names.empty(), "Inexistent brick data");
  return bricks_[ib].data_names[0];
}

const std::string &mult_varname_Dirichlet(const model &md, size_type ib) { return md.brick_variable_name(ib); }

// first_number shifts only the printed numbers. The other methods of the model expect numbers
// counted from 0.
void model::listbricks(std::ostream &out, size_type first_number) const {
  if (bricks_.empty()) {
    out << "Model with no bricks" << std::endl;
    return;
  }
  out << "List of model bricks:" << std::endl;
  for (size_type i = 0; i < bricks_.size(); ++i) {
    const brick_description &b = bricks_[i];
    out << "Brick " << std::setw(3) << std::right << first_number + i << " " << std::setw(20) << std::right
        << b.brick->brick_name();
    if (!valid_bricks_.is_in(i)) out << " (desactivated)";
    if (b.dispatcher) out << " (dispatched)";
    out << std::endl << "  concerned variables: ";
    for (size_type k = 0; k < b.variable_names.size(); ++k) out << (k ? ", " : "") << b.variable_names[k];
    out << "." << std::endl;
    out << "  brick with " << b.terms.size() << " term" << (b.terms.size() > 1 ? "s" : "") << std::endl;
  }
}

void model::set_brick_dispatcher(size_type ib, pdispatcher d) {
  check_brick_number(ib);
  brick_description &b = bricks_[ib];
  b.dispatcher = d;
  // A null dispatcher brings the brick back to a single right-hand side.
  b.rhs_count = std::max<size_type>(1, d ? d->nbrhs() : 1);
  b.rhs_coeffs.resize(b.rhs_count);
  // The added vectors start as copies of the first, so they have its shape. With a dispatcher of
  // two right-hand sides, lists[1] duplicates lists[0] until the dispatcher fills it in next_iter.
  auto grow = [&](auto &lists) {
    lists.resize(b.rhs_count);
    for (size_type k = 1; k < b.rhs_count; ++k) lists[k] = lists[0];
  };
  if (is_complex_ && b.brick->is_complex()) {
    grow(b.complex_rhs_lists);
    grow(b.complex_sym_rhs_lists);
  } else {
    grow(b.real_rhs_lists);
    grow(b.real_sym_rhs_lists);
  }
}

// The coefficients are stored in the brick records, so a changed parameter has no effect on an
// assembly until this runs again. first_iter and next_iter both call it.
void model::set_all_dispatch_coeffs() const {
  for (size_type ib : valid_bricks_)
    if (bricks_[ib].dispatcher) bricks_[ib].dispatcher->set_dispatch_coeff(*this, ib);
}

// Any change since the last computation counts, in size or in value. The next method looks at the
// structure only.
bool model::variable_newer_than_brick(const std::string &name, size_type ib) const {
  const var_description &v = entry(name);
  return v.structure_version > bricks_[ib].computed_version || v.value_version > bricks_[ib].computed_version;
}

bool model::data_newer_than_brick(const std::string &name, size_type ib) const {
  return entry(name).structure_version > bricks_[ib].computed_version;
}

// A linear brick is computed again when it is marked outdated, when a variable changed its
// structure, or when a data changed its structure or values. New values of a variable do not
// count, since the matrix of a linear brick does not depend on them. A nonlinear brick is computed
// at each call. With computed_version 30, a data written at version 42 triggers the work.
void model::update_brick(size_type ib, unsigned version) const {
  const brick_description &b = bricks_[ib];
  const bool cplx = is_complex_ && b.brick->is_complex();
  bool compute = b.terms_outdated || b.brick->is_to_be_computed_each_time() || !b.brick->is_linear();
  if (!compute) {
    for (const std::string &n : b.variable_names)
      if (entry(n).structure_version > b.computed_version) {
        compute = true;
        break;
      }
  }
  if (!compute) {
    for (const std::string &n : b.data_names) {
      const var_description &d = entry(n);
      if (d.structure_version > b.computed_version || d.value_version > b.computed_version) {
        compute = true;
        // Tells the brick that a data caused the computation. The flag is not set when the
        // variables or the outdated mark already decided it, because the data are then not looked
        // at.
        version |= assembly_data_changed;
        break;
      }
    }
  }
  if (compute) {
    if (!b.dispatcher)
      brick_call(ib, version);
    else if (cplx)
      b.dispatcher->asm_complex_tangent_terms(*this, ib, b.complex_matrices, b.complex_rhs_lists,
                                              b.complex_sym_rhs_lists, version);
    else
      b.dispatcher->asm_real_tangent_terms(*this, ib, b.real_matrices, b.real_rhs_lists, b.real_sym_rhs_lists,
                                           version);
    // Stamped after the computation, so the versions raised while it ran, such as those of
    // midpoint temporaries, lie below the new number and do not make the brick look outdated.
    b.computed_version = next_version_number();
  }
  if (b.brick->is_linear()) b.terms_outdated = false;
}

namespace {
// Gives each term the sizes of its variables: p rows from the first, q columns from the second.
// The extra vector of length q is kept only for a symmetric term between two different variables,
// whose transposed block acts on the second one.
template <typename T> void init_terms(const model &md, const brick_description &b) {
  typedef model_access<T> A;
  auto &mats = A::matrices(b);
  auto &lists = A::rhs_lists(b);
  auto &syms = A::sym_lists(b);
  for (size_type j = 0; j < b.terms.size(); ++j) {
    const term_description &t = b.terms[j];
    const size_type p = md.variable_description(t.first_variable).size();
    const size_type q = t.is_matrix ? md.variable_description(t.second_variable).size() : 0;
    if (t.is_matrix) {
      if (mats.size() <= j) mats.resize(b.terms.size());
      mats[j].resize(p, q);
    }
    const bool sym = t.is_matrix && t.is_symmetric && t.first_variable != t.second_variable;
    for (size_type k = 0; k < b.rhs_count; ++k) {
      if (lists[k].size() <= j) lists[k].resize(b.terms.size());
      // Only the first right-hand side is set to zero, because the brick is about to write it. The
      // others are merely resized, as a dispatcher keeps the previous step's contribution there
      // between assemblies.
      if (k == 0) lists[k][j].assign(p, T(0));
      lists[k][j].resize(p);
      if (sym) {
        if (syms[k].size() <= j) syms[k].resize(b.terms.size());
        if (k == 0) syms[k][j].assign(q, T(0));
        syms[k][j].resize(q);
      }
    }
  }
}
} // namespace

void model::init_brick_terms(size_type ib, unsigned) const {
  const brick_description &b = bricks_[ib];
  if (is_complex_ && b.brick->is_complex())
    init_terms<complex_type>(*this, b);
  else
    init_terms<double>(*this, b);
}

// The brick receives the first right-hand side only; the others belong to the dispatcher.
// Dispatchers call this method from their own assembly, so it must not go back through
// update_brick.
void model::brick_call(size_type ib, unsigned version) const {
  const brick_description &b = bricks_[ib];
  init_brick_terms(ib, version);
  if (is_complex_ && b.brick->is_complex())
    b.brick->asm_complex_tangent_terms(*this, ib, b.variable_names, b.data_names, b.mims, b.complex_matrices,
                                       b.complex_rhs_lists[0], b.complex_sym_rhs_lists[0], b.region, version);
  else
    b.brick->asm_real_tangent_terms(*this, ib, b.variable_names, b.data_names, b.mims, b.real_matrices,
                                    b.real_rhs_lists[0], b.real_sym_rhs_lists[0], b.region, version);
}

namespace {
// Subtracts the matrix terms applied to the given copy from the second right-hand side, which
// therefore has to exist. For K = 2 and a value of 3 it adds -6. A symmetric term between two
// variables also subtracts the conjugate transpose applied to the first variable, in the list of
// the second.
template <typename T> void linear_terms_to_rhs(const model &md, const brick_description &b, size_type copy) {
  typedef model_access<T> A;
  auto &mats = A::matrices(b);
  auto &lists = A::rhs_lists(b);
  auto &syms = A::sym_lists(b);
  LAVO_ASSERT_THROW(b.rhs_count > 1, "dimensions mismatch");
  for (size_type j = 0; j < b.terms.size(); ++j) {
    const term_description &t = b.terms[j];
    if (!t.is_matrix) continue;
    const std::vector<T> &x2 =
        A::values(md.variable_description(t.second_variable)).at(copy);
    std::vector<T> &v = lists[1][j];
    LAVO_ASSERT_THROW(mats[j].ncols() == x2.size() && mats[j].nrows() == v.size(), "dimensions mismatch");
    add_product(mats[j], x2.data(), T(-1), v.data());
    if (t.is_symmetric && t.first_variable != t.second_variable) {
      const std::vector<T> &x1 = A::values(md.variable_description(t.first_variable)).at(copy);
      std::vector<T> &w = syms[1][j];
      LAVO_ASSERT_THROW(mats[j].nrows() == x1.size() && mats[j].ncols() == w.size(), "dimensions mismatch");
      add_transposed_product(mats[j], x1.data(), T(-1), w.data(), true);
    }
  }
}
} // namespace

// A nonlinear brick returns at once: its right-hand side already contains the whole term, so
// nothing linear is left to move over.
void model::add_linear_terms_to_rhs(size_type ib, size_type copy) const {
  const brick_description &b = bricks_[ib];
  if (!b.brick->is_linear()) return;
  if (is_complex_ && b.brick->is_complex())
    linear_terms_to_rhs<complex_type>(*this, b, copy);
  else
    linear_terms_to_rhs<double>(*this, b, copy);
}

// Returns the matrix as last computed, without updating the brick. Nonlinear bricks are refused
// because their matrices are dropped at the end of each assembly. The last check catches a brick
// whose terms are stored as complex, since its list of real matrices is empty.
const model_real_sparse_matrix &model::linear_real_matrix_term(size_type ib, size_type iterm) const {
  check_brick_number(ib);
  const brick_description &b = bricks_[ib];
  LAVO_ASSERT_THROW(iterm < b.terms.size(), "Inexistent term");
  LAVO_ASSERT_THROW(b.terms[iterm].is_matrix, "Not a matrix term !");
  LAVO_ASSERT_THROW(b.brick->is_linear(), "Nonlinear term !");
  LAVO_ASSERT_THROW(iterm < b.real_matrices.size(), "This model is a complex one");
  return b.real_matrices[iterm];
}

const model_complex_sparse_matrix &model::linear_complex_matrix_term(size_type ib, size_type iterm) const {
  check_brick_number(ib);
  const brick_description &b = bricks_[ib];
  LAVO_ASSERT_THROW(iterm < b.terms.size(), "Inexistent term");
  LAVO_ASSERT_THROW(b.terms[iterm].is_matrix, "Not a matrix term !");
  LAVO_ASSERT_THROW(b.brick->is_linear(), "Nonlinear term !");
  LAVO_ASSERT_THROW(iterm < b.complex_matrices.size(), "This model is a real one");
  return b.complex_matrices[iterm];
}

// The brick keeps its number and its computed terms, so the numbers of the others stay valid.
// Assemblies and time steps pass over it until it is enabled.
void model::disable_brick(size_type ib) {
  check_brick_number(ib);
  valid_bricks_.sup(ib);
}

void model::enable_brick(size_type ib) {
  check_brick_number(ib);
  valid_bricks_.add(ib);
}

void model::clear() {
  variables_.clear();
  valid_bricks_.clear();
  rTM_ = model_real_sparse_matrix();
  cTM_ = model_complex_sparse_matrix();
  rTMc_ = lavo::csc_matrix<double>();
  cTMc_ = lavo::csc_matrix<complex_type>();
  tangent_compressed_ = false;
  rrhs_.clear();
  crhs_.clear();
  sizes_stale_ = false;
}

// Records the number of bricks and dependencies, the structure version of each entry and the model
// flags, but no values. It fits a sequence of additions that may have to be undone as a whole.
model::structure_mark model::mark() const {
  structure_mark m;
  m.bricks = size_type(bricks_.size());
  for (const auto &e : variables_) m.structures.emplace(e.first, e.second.structure_version);
  m.flags[0] = is_linear_;
  m.flags[1] = is_symmetric_;
  m.flags[2] = is_coercive_;
  m.flags[3] = is_coercive_rest_;
  m.leading_dimension = leading_dimension_;
  m.dependencies = dependencies().size();
  return m;
}

// Undoes additions made since the mark: later bricks and entries are erased, and the dependencies
// are removed from the back down to the old count. Values written meanwhile are not put back.
// Erasing from the end leaves the numbers of the older bricks unchanged.
void model::roll_back(const structure_mark &m) noexcept {
  bool changed = false;
  if (bricks_.size() > m.bricks) {
    for (size_type ib = m.bricks; ib < bricks_.size(); ++ib) valid_bricks_.sup(ib);
    bricks_.erase(bricks_.begin() + m.bricks, bricks_.end());
    changed = true;
  }
  for (auto it = variables_.begin(); it != variables_.end();) {
    auto old = m.structures.find(it->first);
    if (old == m.structures.end()) {
      it = variables_.erase(it);
      changed = true;
      continue;
    }
    var_description &v = it->second;
    // A fem entry resized since the mark may have been sized for bricks or spaces that are now
    // gone. Version 0 makes the next rebuild size it again.
    if (v.structure_version != old->second && v.is_fem_dependent) {
      v.structure_version = 0;
      changed = true;
    }
    ++it;
  }
  if (changed) {
    // A multiplier is sized by the couplings of the bricks: select its dofs again.
    for (auto &e : variables_)
      if (e.second.is_fem_dependent && e.second.filter_kind == 2) e.second.structure_version = 0;
    sizes_stale_ = true;
  }
  while (dependencies().size() > m.dependencies) remove_dependency(*dependencies().back());
  // The flags must come from the mark, since add_brick only ever clears them and the effect of a
  // removed brick cannot be worked out backwards.
  is_linear_ = m.flags[0];
  is_symmetric_ = m.flags[1];
  is_coercive_ = m.flags[2];
  is_coercive_rest_ = m.flags[3];
  leading_dimension_ = m.leading_dimension;
}

// ---------------------------------------------------------------------------------------
// Assembly

namespace {

// One block of the tangent matrix: a * K (or its transpose) at row offset r0, column
// offset c0, K being a brick's real or complex term matrix.
template <typename T> struct tangent_block {
  // Exactly one of the two pointers is set. The block does not own the matrix, so the bricks'
  // terms must stay in place until build_tangent has read them.
  const model_real_sparse_matrix *real;
  const model_complex_sparse_matrix *cplx;
  T a;
  size_type r0, c0;
  bool transpose;
  // A real system has real blocks only.
  template <typename F> void visit(F &&f) const {
    // The compile-time branch is needed because a complex entry cannot be converted to double, so
    // the visitor must not be instantiated for complex matrices in a real system.
    if constexpr (std::is_same<T, double>::value)
      f(*real);
    else if (real)
      f(*real);
    else
      f(*cplx);
  }
};

template <typename T> void add_tangent_block(std::vector<tangent_block<T>> &blocks, const model_real_sparse_matrix &K,
                                             T a, size_type r0, size_type c0, bool transpose) {
  blocks.push_back(tangent_block<T>{&K, nullptr, a, r0, c0, transpose});
}
template <typename T>
void add_tangent_block(std::vector<tangent_block<T>> &blocks, const model_complex_sparse_matrix &K, T a, size_type r0,
                       size_type c0, bool transpose) {
  blocks.push_back(tangent_block<T>{nullptr, &K, a, r0, c0, transpose});
}

template <typename M>
void check_block(const M &K, size_type n, size_type r0, size_type c0, size_type nr, size_type nc, bool transpose) {
  // build_tangent writes by index without bounds checks, so each block is checked before it is
  // queued: its shape against the intervals, and its end against n. A block of 3 rows at offset 5
  // fits n = 8 exactly.
  LAVO_ASSERT_THROW((transpose ? K.ncols() : K.nrows()) == nr && (transpose ? K.nrows() : K.ncols()) == nc,
                    "dimensions mismatch");
  LAVO_ASSERT_THROW(r0 + nr <= n && c0 + nc <= n, "sub matrix too large");
}

// The n x n tangent matrix, sum of the blocks, in compressed columns: the contributions
// are counted per column, placed, then each column is sorted by row and its repeated rows
// summed in the order of the blocks (the order in which a column matrix of write vectors
// would have added them); sums of zero are not stored.
template <typename T> void build_tangent(const std::vector<tangent_block<T>> &blocks, size_type n, lavo::csc_matrix<T> &C) {
  C = lavo::csc_matrix<T>(); // the old matrix is gone before the new one grows
  std::vector<size_type> start(size_t(n) + 1, 0);
  for (const tangent_block<T> &b : blocks)
    b.visit([&](const auto &K) {
      for (size_type j = 0; j < K.ncols(); ++j) {
        if (!b.transpose) {
          // The count of column c goes to start[c + 1], so the running sum below gives each column
          // its first position: counts 2, 0, 1 become starts 0, 2, 2, 3. A transposed block needs
          // a pass over its entries, because its columns are the rows of K.
          start[b.c0 + j + 1] += K.col(j).nnz();
          continue;
        }
        for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) ++start[b.c0 + it.index() + 1];
      }
    });
  for (size_type k = 0; k < n; ++k) start[k + 1] += start[k];
  const size_t total = start[n];
  // Written once and large: huge pages spare most of the first-touch faults.
  std::vector<T> pr;
  std::vector<size_type> ir;
  dal::assign_large(pr, std::max<size_t>(1, total), T(0));
  dal::assign_large(ir, std::max<size_t>(1, total), size_type(0));
  {
    // Holds the next free position of each column, moved on as entries arrive, while start keeps
    // the limits for the compaction. The blocks are visited in the same order as in the count, so
    // each column fills exactly its own range.
    std::vector<size_type> next(start.begin(), start.end() - 1);
    for (const tangent_block<T> &b : blocks)
      b.visit([&](const auto &K) {
        for (size_type j = 0; j < K.ncols(); ++j)
          for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) {
            const size_type q = b.transpose ? next[b.c0 + it.index()]++ : next[b.c0 + j]++;
            ir[q] = b.transpose ? b.r0 + j : b.r0 + it.index();
            pr[q] = b.a * T(it.value());
          }
      });
  }
  // Compaction in place: the write position never passes the column being read, and a
  // column that needs sorting is read from a copy.
  std::vector<std::pair<size_type, T>> work;
  size_type w = 0;
  for (size_type c = 0; c < n; ++c) {
    // Both limits are read before start[c] is overwritten with the compacted position. The entry
    // start[c + 1] still has its old value at that time, which is why the columns must be treated
    // in increasing order.
    const size_type b = start[c], e = start[c + 1];
    start[c] = w;
    bool sorted = true;
    // The test asks for strictly increasing rows, so a repeated row also takes the longer path,
    // where it is summed.
    for (size_type p = b + 1; p < e && sorted; ++p) sorted = ir[p - 1] < ir[p];
    if (sorted) {
      for (size_type p = b; p < e; ++p)
        if (pr[p] != T(0)) ir[w] = ir[p], pr[w] = pr[p], ++w;
      continue;
    }
    work.clear();
    for (size_type p = b; p < e; ++p) work.emplace_back(ir[p], pr[p]);
    std::stable_sort(work.begin(), work.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    // Merges runs of equal rows: the entries (4, 2), (1, 5), (4, 3) are sorted into (1, 5), (4,
    // 2), (4, 3) and stored as (1, 5), (4, 5). A sum of exactly zero is skipped.
    for (size_t k = 0; k < work.size();) {
      const size_type row = work[k].first;
      T sum = work[k].second;
      for (++k; k < work.size() && work[k].first == row; ++k) sum += work[k].second;
      if (sum != T(0)) ir[w] = row, pr[w] = sum, ++w;
    }
  }
  start[n] = w;
  // Repeated rows (several bricks on one block) leave room behind: give it back when it
  // is a noticeable part.
  if (size_t(w) + size_t(w) / 4 < total) {
    // Takes effect when the space left over exceeds about a quarter of what is used: with 1000
    // places, 800 entries keep the arrays (800 + 200 is not below 1000), while 700 shrink them
    // (875 is).
    pr.resize(std::max<size_t>(1, w));
    ir.resize(std::max<size_t>(1, w));
    pr.shrink_to_fit();
    ir.shrink_to_fit();
  }
  C.pr.swap(pr);
  C.ir.swap(ir);
  C.jc.swap(start);
  C.nr = C.nc = n;
}

// Adds into rhs, so several bricks and terms can contribute to the same interval. Real vectors are
// converted to T entry by entry, which is how real bricks enter a complex system.
template <typename T, typename V> void add_vector(std::vector<T> &rhs, const V &v, T a, size_type i0, size_type n) {
  LAVO_ASSERT_THROW(v.size() == n, "dimensions mismatch");
  LAVO_ASSERT_THROW(i0 + n <= rhs.size(), "sub vector too large");
  for (size_type i = 0; i < n; ++i) rhs[i0 + i] += a * T(v[i]);
}

// The terms of one brick (stored as scalar type B) into the global system of type T.
template <typename T, typename B>
void assemble_brick(const model &md, const brick_description &b, unsigned version, T a,
                    std::vector<tangent_block<T>> &blocks, std::vector<T> &rhs) {
  typedef model_access<B> A;
  auto &mats = A::matrices(b);
  auto &lists = A::rhs_lists(b);
  auto &syms = A::sym_lists(b);
  // Decides whether the product of the linear terms with the current values is subtracted. A
  // nonlinear model needs it, as its right-hand side is a residual. A linear model solves for the
  // unknown itself, so it is left out unless the caller asks with assembly_complete_rhs.
  const bool complete = !md.is_linear() || (version & assembly_complete_rhs);
  for (size_type j = 0; j < b.terms.size(); ++j) {
    const term_description &t = b.terms[j];
    const var_description &v1 = md.variable_description(t.first_variable);
    const auto I1 = v1.interval;
    const size_type n1 = I1.second - I1.first;
    std::pair<size_type, size_type> I2(0, 0);
    const var_description *v2 = nullptr;
    if (t.is_matrix) {
      v2 = &md.variable_description(t.second_variable);
      I2 = v2->interval;
    }
    const size_type n2 = I2.second - I2.first;
    // The transposed block is added only for a term between two different variables, recognised by
    // their intervals. On the diagonal the matrix already holds both triangles, and adding it
    // again would double it.
    const bool sym = t.is_matrix && t.is_symmetric && I1.first != I2.first;
    if (t.is_matrix && (version & assembly_matrix)) {
      const size_type n = size_type(rhs.size());
      check_block(mats[j], n, I1.first, I2.first, n1, n2, false);
      add_tangent_block(blocks, mats[j], a, I1.first, I2.first, false);
      if (sym) {
        check_block(mats[j], n, I2.first, I1.first, n2, n1, true);
        add_tangent_block(blocks, mats[j], a, I2.first, I1.first, true);
      }
    }
    if (!(version & assembly_rhs)) continue;
    if (b.dispatcher) {
      // With a dispatcher, the stored right-hand sides are summed with their weights: for theta =
      // 0.25, a quarter of the current one plus three quarters of the previous one. The matrix has
      // its own factor a, which is not applied to these vectors.
      for (size_type k = 0; k < b.rhs_count; ++k) add_vector(rhs, lists[k][j], T(b.rhs_coeffs[k]), I1.first, n1);
    } else {
      add_vector(rhs, lists[0][j], T(1), I1.first, n1);
    }
    const bool linear_part = t.is_matrix && b.brick->is_linear() && complete;
    if (linear_part) {
      const auto &K = mats[j];
      LAVO_ASSERT_THROW(K.nrows() == n1 && K.ncols() == n2, "dimensions mismatch");
      // Subtracts a * K * x2 with the current values, copy 0. For a = 0.5, K = 2 and x2 = 3 the
      // entry loses 3, the same factor as the block in the tangent matrix, so residual and tangent
      // stay consistent.
      const std::vector<T> &x2 = model_access<T>::values(*v2)[0];
      LAVO_ASSERT_THROW(x2.size() == n2 && I1.first + n1 <= rhs.size(), "dimensions mismatch");
      for (size_type c = 0; c < n2; ++c) {
        const T xc = x2[c];
        if (xc == T(0)) continue;
        for (auto it = K.col(c).begin(); it != K.col(c).end(); ++it)
          rhs[I1.first + it.index()] -= a * T(it.value()) * xc;
      }
    }
    if (sym) {
      if (b.dispatcher) {
        for (size_type k = 0; k < b.rhs_count; ++k) add_vector(rhs, syms[k][j], T(b.rhs_coeffs[k]), I2.first, n2);
      } else {
        add_vector(rhs, syms[0][j], T(1), I2.first, n2);
      }
      if (linear_part) {
        const auto &K = mats[j];
        // The transposed part of the residual: column c of K, conjugated, times the first
        // variable, goes to row c of the second variable's interval.
        const std::vector<T> &x1 = model_access<T>::values(v1)[0];
        LAVO_ASSERT_THROW(x1.size() == n1 && I2.first + n2 <= rhs.size(), "dimensions mismatch");
        for (size_type c = 0; c < n2; ++c) {
          T s(0);
          for (auto it = K.col(c).begin(); it != K.col(c).end(); ++it)
            s += model_access<T>::conj(T(it.value())) * x1[it.index()];
          rhs[I2.first + c] -= a * s;
        }
      }
    }
  }
}

// Frees the matrices and the first right-hand side of a nonlinear brick, which are computed again
// at each assembly anyway. The further right-hand sides stay, since a dispatcher keeps the
// previous step there. init_terms restores the sizes at the next computation.
template <typename B> void drop_nonlinear_terms(const brick_description &b) {
  typedef model_access<B> A;
  A::matrices(b).assign(b.terms.size(), typename A::matrix());
  A::rhs_lists(b)[0].assign(b.terms.size(), typename A::vector());
}

} // namespace

namespace {
// The bricks' terms into the global system of type T; the tangent matrix is built once
// all the blocks are known, and the nonlinear bricks' terms are dropped after it.
template <typename T>
void assemble_system(const model &md, const std::vector<brick_description> &bricks, const dal::bit_vector &valid,
                     unsigned version, bool with_complex_bricks, double &pseudo_potential) {
  typedef model_access<T> A;
  std::vector<T> &rhs = A::rhs(md);
  // The size is taken from the right-hand side, which the caller has just brought up to date
  // through update_sizes.
  const size_type n = size_type(rhs.size());
  if (version & assembly_matrix) tangent_forms<T>::make_empty(md, n);
  if (version & assembly_rhs) std::fill(rhs.begin(), rhs.end(), T(0));
  if (version & assembly_pseudo_potential) pseudo_potential = 0.0;
  std::vector<tangent_block<T>> blocks;
  for (size_type ib : valid) {
    const brick_description &b = bricks[ib];
    md.update_brick(ib, version);
    const bool cplx = with_complex_bricks && b.brick->is_complex();
    // The dispatcher's factor for the current matrix, or 1 without a dispatcher. It must have been
    // set by set_all_dispatch_coeffs before the assembly.
    const double a = b.dispatcher ? b.matrix_coeff : 1.0;
    if (version & assembly_pseudo_potential) {
      const double p =
          cplx ? b.brick->asm_complex_pseudo_potential(md, ib, b.variable_names, b.data_names, b.mims,
                                                       b.complex_matrices, b.complex_rhs_lists[0],
                                                       b.complex_sym_rhs_lists[0], b.region)
               : b.brick->asm_real_pseudo_potential(md, ib, b.variable_names, b.data_names, b.mims,
                                                    b.real_matrices, b.real_rhs_lists[0], b.real_sym_rhs_lists[0],
                                                    b.region);
      pseudo_potential += p * a;
      // A pseudo potential would need the energy at two steps, and only the current one is
      // computed, so a dispatched brick ends this assembly with an error.
      LAVO_ASSERT_THROW(!b.dispatcher, "Pseudo potential not supported by brick dispatcher, sorry");
    }
    if constexpr (std::is_same<T, complex_type>::value) {
      if (cplx)
        assemble_brick<T, complex_type>(md, b, version, T(a), blocks, rhs);
      else
        assemble_brick<T, double>(md, b, version, T(a), blocks, rhs);
    } else {
      assemble_brick<T, double>(md, b, version, a, blocks, rhs);
    }
    if (b.brick->is_linear()) b.terms_outdated = false;
  }
  if (version & assembly_matrix) {
    build_tangent(blocks, n, A::compressed_tangent(md));
    // Not even its empty columns are kept (a few words each): it is made again when asked for.
    A::tangent(md) = typename A::matrix();
  }
  // A second loop, because the blocks point into the bricks' matrices: dropping the terms inside
  // the first loop would leave build_tangent with matrices already emptied.
  for (size_type ib : valid) {
    const brick_description &b = bricks[ib];
    if (b.brick->is_linear()) continue;
    if (with_complex_bricks && b.brick->is_complex())
      drop_nonlinear_terms<complex_type>(b);
    else
      drop_nonlinear_terms<double>(b);
  }
}
} // namespace

void model::assembly(unsigned version) {
  update_sizes();
  // The tangent is emptied first: an assembly that fails leaves an empty matrix of the size.
  if (version & assembly_matrix) tangent_compressed_ = true;
  if (is_complex_)
    assemble_system<complex_type>(*this, bricks_, valid_bricks_, version, true, pseudo_potential_);
  else
    assemble_system<double>(*this, bricks_, valid_bricks_, version, false, pseudo_potential_);
}

// ---------------------------------------------------------------------------------------
// Time iterations

namespace {
void dispatch_next(const model &md, size_type ib, const brick_description &b, bool cplx, bool first) {
  if (cplx)
    b.dispatcher->next_complex_iter(md, ib, b.variable_names, b.data_names, b.complex_matrices,
                                    b.complex_rhs_lists, b.complex_sym_rhs_lists, first);
  else
    b.dispatcher->next_real_iter(md, ib, b.variable_names, b.data_names, b.real_matrices, b.real_rhs_lists,
                                 b.real_sym_rhs_lists, first);
}
} // namespace

// The temporaries are dropped before the dispatchers run, as the midpoint dispatcher creates its
// own during its first call. Copy 0 must already hold the initial values, since the dispatchers
// compute the previous step's contribution from it.
void model::first_iter() {
  for (auto &e : variables_) {
    var_description &v = e.second;
    v.temporary_count = 0;
    v.default_copy = 0;
    v.temporary_ids.resize(v.copy_count);
    v.copy_versions.resize(v.copy_count);
    if (v.is_complex)
      v.complex_values.resize(v.copy_count);
    else
      v.real_values.resize(v.copy_count);
  }
  set_all_dispatch_coeffs();
  for (size_type ib : valid_bricks_) {
    const brick_description &b = bricks_[ib];
    if (!b.dispatcher) continue;
    dispatch_next(*this, ib, b, is_complex_ && b.brick->is_complex(), true);
  }
}

void model::next_iter() {
  // The dispatchers run before the copies are shifted, while copy 0 still is the step just solved
  // and their brick terms match it. They store its contribution in the second right-hand side for
  // the coming step.
  set_all_dispatch_coeffs();
  for (size_type ib : valid_bricks_) {
    const brick_description &b = bricks_[ib];
    if (!b.dispatcher) continue;
    dispatch_next(*this, ib, b, is_complex_ && b.brick->is_complex(), false);
  }
  // Copies shift from the last down, so that copy k holds the step k steps back.
  for (auto &e : variables_) {
    var_description &v = e.second;
    if (v.copy_count < 2) continue;
    auto shift = [&](auto &vals) {
      // With 3 copies, copy 1 goes to 2 and then copy 0 to 1; the opposite order would spread copy
      // 0 everywhere. Copy 0 itself is not changed, so the next solve starts from the last
      // solution. Temporaries lie beyond copy_count and are not moved.
      for (size_type k = v.copy_count - 1; k >= 1; --k) {
        check_same_length(vals[k - 1], vals[k]);
        vals[k] = vals[k - 1];
      }
    };
    if (v.is_complex)
      shift(v.complex_values);
    else
      shift(v.real_values);
    v.value_version = next_version_number();
  }
}

// ---------------------------------------------------------------------------------------
// Time dispatchers

namespace {

// Reads a scalar parameter from a model of either type. In a complex model the imaginary part is
// ignored, so a time step or theta has to be a real number there.
double real_first_value(const model &md, const std::string &name) {
  if (md.is_complex()) {
    const model_complex_plain_vector &v = md.complex_variable(name);
    LAVO_ASSERT_THROW(!v.empty(), "dimensions mismatch");
    return v[0].real();
  }
  const model_real_plain_vector &v = md.real_variable(name);
  LAVO_ASSERT_THROW(!v.empty(), "dimensions mismatch");
  return v[0];
}

// The writing form goes through set_real_variable or set_complex_variable and so raises the value
// version, while read_value does not. Keeping the two apart avoids marking an entry as changed by
// reading it.
template <typename T> std::vector<T> &writable_value(const model &md, const std::string &name, size_type copy);
template <> std::vector<double> &writable_value<double>(const model &md, const std::string &name, size_type copy) {
  return md.set_real_variable(name, copy);
}
template <> std::vector<complex_type> &writable_value<complex_type>(const model &md, const std::string &name,
                                                                    size_type copy) {
  return md.set_complex_variable(name, copy);
}
template <typename T> const std::vector<T> &read_value(const model &md, const std::string &name, size_type copy);
template <> const std::vector<double> &read_value<double>(const model &md, const std::string &name, size_type copy) {
  return md.real_variable(name, copy);
}
template <> const std::vector<complex_type> &read_value<complex_type>(const model &md, const std::string &name,
                                                                      size_type copy) {
  return md.complex_variable(name, copy);
}

template <typename V>
void theta_next_iter(const model &md, size_type ib, std::vector<V> &vectl, std::vector<V> &vectl_sym, bool first) {
  // A nonlinear brick's vectors are dropped after every assembly: compute them at the
  // step just solved before they become the previous step's.
  if (first || !md.brick_pointer(ib)->is_linear()) md.update_brick(ib, assembly_rhs);
  // Builds the previous step's contribution: the load f0 is copied into the second right-hand side
  // and K u0 is then subtracted, giving f0 - K u0. The next system weights it with 1 - theta. For
  // a nonlinear brick the last call does nothing, as its vector already is the full residual.
  copy_vector_lists(vectl[0], vectl[1]);
  copy_vector_lists(vectl_sym[0], vectl_sym[1]);
  md.add_linear_terms_to_rhs(ib, 0);
}

template <typename T, typename V>
void midpoint_next_iter(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                        std::vector<V> &vectl, std::vector<V> &vectl_sym, bool first, std::uint64_t id) {
  const bool linear = md.brick_pointer(ib)->is_linear();
  if (first) {
    // A nonlinear brick is evaluated at the midpoint of its variables, so these need temporaries
    // too. A linear brick only needs its data there, since its matrix can be applied to the two
    // steps separately.
    if (!linear) md.add_temporaries(vl, id);
    md.add_temporaries(dl, id);
    clear_vector_lists(vectl[1]);
    clear_vector_lists(vectl_sym[1]);
  }
  if (linear) {
    if (first) md.update_brick(ib, assembly_rhs);
    // The second right-hand side becomes -K u0 alone, without the load. With the weights 1 and 0.5
    // and the matrix factor 0.5, the system reads 0.5 K u = f - 0.5 K u0, which is the linear term
    // taken at the midpoint.
    clear_vector_lists(vectl[1]);
    clear_vector_lists(vectl_sym[1]);
    md.add_linear_terms_to_rhs(ib, 0);
  }
}

template <typename T>
void midpoint_values(const model &md, const varnamelist &names, std::uint64_t id) {
  for (const std::string &n : names) {
    size_type k;
    // Averages copies 1 and 0 into the temporary: 2 and 4 give 3. An entry without a temporary
    // comes back as current with k = size_type(-1), which set_default_iter ignores, so the brick
    // reads its single value as usual.
    if (!md.temporary_is_current(n, id, k)) {
      const std::vector<T> &u1 = read_value<T>(md, n, 1);
      const std::vector<T> &u0 = read_value<T>(md, n, 0);
      std::vector<T> &w = writable_value<T>(md, n, k);
      for (size_t i = 0; i < w.size(); ++i) w[i] = T(0.5) * u1[i] + T(0.5) * u0[i];
    }
    md.set_default_iter(n, k);
  }
}

template <typename T, typename V>
void midpoint_terms(const model &md, size_type ib, std::vector<V> &vectl, std::vector<V> &vectl_sym,
                    unsigned version, std::uint64_t id) {
  const brick_description &b = md.brick_record(ib);
  const bool linear = b.brick->is_linear();
  // The variables of a linear brick keep their default copy, as the brick does not need their
  // midpoint. The redirection must be in place before brick_call, because the brick reads its
  // entries through the default copy.
  if (!linear) midpoint_values<T>(md, b.variable_names, id);
  midpoint_values<T>(md, b.data_names, id);
  md.brick_call(ib, version);
  if (linear) {
    clear_vector_lists(vectl[1]);
    clear_vector_lists(vectl_sym[1]);
    // Uses copy 1 where midpoint_next_iter used copy 0: next_iter has shifted the copies in
    // between, so it is the same previous step. The product is formed again because the matrix may
    // just have changed with the data.
    md.add_linear_terms_to_rhs(ib, 1);
  }
  // The default copy belongs to the model's entries, not to this brick: left on the temporary, the
  // next reader without a copy number would get midpoint values.
  md.reset_default_iter(b.data_names);
  if (!linear) md.reset_default_iter(b.variable_names);
}

} // namespace

// The base is told to keep two right-hand sides, the current and the previous one. Only the name
// of theta is stored; its value is read at each set_dispatch_coeff.
theta_method_dispatcher::theta_method_dispatcher(const std::string &theta_name) : virtual_dispatcher(2) {
  param_names_.push_back(theta_name);
}

void theta_method_dispatcher::set_dispatch_coeff(const model &md, size_type ib) const {
  // Theta multiplies the matrix and the current right-hand side, 1 - theta the previous one. Theta
  // = 1 gives {1, 0}, the implicit Euler scheme, and theta = 0.5 gives {0.5, 0.5}, the
  // Crank-Nicolson scheme.
  const double theta = real_first_value(md, param_names_[0]);
  const brick_description &b = md.brick_record(ib);
  b.matrix_coeff = theta;
  b.rhs_coeffs.assign({theta, 1.0 - theta});
}

void theta_method_dispatcher::next_real_iter(const model &md, size_type ib, const varnamelist &,
                                             const varnamelist &, real_matlist &, std::vector<real_veclist> &vectl,
                                             std::vector<real_veclist> &vectl_sym, bool first) const {
  theta_next_iter(md, ib, vectl, vectl_sym, first);
}
void theta_method_dispatcher::next_complex_iter(const model &md, size_type ib, const varnamelist &,
                                                const varnamelist &, complex_matlist &,
                                                std::vector<complex_veclist> &vectl,
                                                std::vector<complex_veclist> &vectl_sym, bool first) const {
  theta_next_iter(md, ib, vectl, vectl_sym, first);
}
void theta_method_dispatcher::asm_real_tangent_terms(const model &md, size_type ib, real_matlist &,
                                                     std::vector<real_veclist> &, std::vector<real_veclist> &,
                                                     unsigned version) const {
  // Only the current right-hand side is computed here. The previous one was prepared by
  // theta_next_iter and stays valid during the whole step, through all its Newton iterations.
  md.brick_call(ib, version);
}
void theta_method_dispatcher::asm_complex_tangent_terms(const model &md, size_type ib, complex_matlist &,
                                                        std::vector<complex_veclist> &,
                                                        std::vector<complex_veclist> &, unsigned version) const {
  md.brick_call(ib, version);
}

// The id marks the temporaries made by this dispatcher, so two midpoint dispatchers acting on the
// same variable keep separate ones.
midpoint_dispatcher::midpoint_dispatcher() : virtual_dispatcher(2), dispatcher_id(next_version_number()) {}

void midpoint_dispatcher::set_dispatch_coeff(const model &md, size_type ib) const {
  const brick_description &b = md.brick_record(ib);
  // The brick's vector is evaluated at the midpoint and enters whole, with weight 1. The second
  // one holds the product of the linear terms with the previous step and enters by half, like the
  // matrix applied to the unknown.
  b.matrix_coeff = 0.5;
  b.rhs_coeffs.assign({1.0, 0.5});
}
void midpoint_dispatcher::next_real_iter(const model &md, size_type ib, const varnamelist &vl,
                                         const varnamelist &dl, real_matlist &, std::vector<real_veclist> &vectl,
                                         std::vector<real_veclist> &vectl_sym, bool first) const {
  midpoint_next_iter<double>(md, ib, vl, dl, vectl, vectl_sym, first, dispatcher_id);
}
void midpoint_dispatcher::next_complex_iter(const model &md, size_type ib, const varnamelist &vl,
                                            const varnamelist &dl, complex_matlist &,
                                            std::vector<complex_veclist> &vectl,
                                            std::vector<complex_veclist> &vectl_sym, bool first) const {
  midpoint_next_iter<complex_type>(md, ib, vl, dl, vectl, vectl_sym, first, dispatcher_id);
}
void midpoint_dispatcher::asm_real_tangent_terms(const model &md, size_type ib, real_matlist &,
                                                 std::vector<real_veclist> &vectl,
                                                 std::vector<real_veclist> &vectl_sym, unsigned version) const {
  midpoint_terms<double>(md, ib, vectl, vectl_sym, version, dispatcher_id);
}
void midpoint_dispatcher::asm_complex_tangent_terms(const model &md, size_type ib, complex_matlist &,
                                                    std::vector<complex_veclist> &vectl,
                                                    std::vector<complex_veclist> &vectl_sym,
                                                    unsigned version) const {
  midpoint_terms<complex_type>(md, ib, vectl, vectl_sym, version, dispatcher_id);
}

namespace {
// Every number is checked before the first brick is dispatched: a bad one anywhere in the
// set leaves every brick as it was.
void dispatch_bricks(model &md, const dal::bit_vector &ibricks, const pdispatcher &d) {
  for (size_type ib : ibricks) md.brick_record(ib);
  for (size_type ib : ibricks) md.set_brick_dispatcher(ib, d);
}
} // namespace

void add_theta_method_dispatcher(model &md, const dal::bit_vector &ibricks, const std::string &theta) {
  // One dispatcher object is shared by all the bricks of the set, as it keeps no state of its own
  // about a brick: coefficients and vectors live in the brick records.
  dispatch_bricks(md, ibricks, pdispatcher(new theta_method_dispatcher(theta)));
}

void add_midpoint_dispatcher(model &md, const dal::bit_vector &ibricks) {
  // Bricks given the same dispatcher also share its id, and therefore one temporary per variable
  // or data.
  dispatch_bricks(md, ibricks, pdispatcher(new midpoint_dispatcher()));
}

namespace {
template <typename T>
void theta_velocity(model &md, const std::string &U, const std::string &V, const std::string &dt,
                    const std::string &theta) {
  const std::vector<T> &vdt = read_value<T>(md, dt, size_type(-1));
  LAVO_ASSERT_THROW(vdt.size() == 1, "Bad format for time step");
  const std::vector<T> &vth = read_value<T>(md, theta, size_type(-1));
  LAVO_ASSERT_THROW(vth.size() == 1, "Bad format for parameter theta");
  // Solves u0 - u1 = h (th v0 + (1 - th) v1) for v0, index 0 being the new step and 1 the previous
  // one. With th = 0.5, h = 0.1, v1 = 2 and u0 - u1 = 0.3, v0 = -2 + 0.3 / 0.05 = 4. Both th and h
  // must be nonzero.
  const T h = vdt[0], th = vth[0];
  const std::vector<T> &u0 = read_value<T>(md, U, 0), &u1 = read_value<T>(md, U, 1);
  const std::vector<T> &v1 = read_value<T>(md, V, 1);
  std::vector<T> &v0 = writable_value<T>(md, V, 0);
  LAVO_ASSERT_THROW(u0.size() == v0.size() && u1.size() == v0.size() && v1.size() == v0.size(),
                    "dimensions mismatch");
  for (size_t i = 0; i < v0.size(); ++i)
    v0[i] = (T(1) - T(1) / th) * v1[i] + (u0[i] - u1[i]) / (th * h);
}
} // namespace

void velocity_update_for_order_two_theta_method(model &md, const std::string &U, const std::string &V,
                                                const std::string &dt, const std::string &theta) {
  if (md.is_complex())
    theta_velocity<complex_type>(md, U, V, dt, theta);
  else
    theta_velocity<double>(md, U, V, dt, theta);
}

// Computes the new velocity from the balance at the time parameter tprime. With brick ib left out,
// the residual on U is what its matrix M must match, so M x = b is solved and v0 = v1 + x / (s t).
// U and V need the same size, and V at least two copies.
void velocity_update_for_Newmark_scheme(model &md, size_type ib, const std::string &U, const std::string &V,
                                        const std::string &s, const std::string &t, const std::string &tprime) {
  LAVO_ASSERT_THROW(!md.is_complex(), "to be done");
  md.disable_brick(ib);
  const double t0 = real_first_value(md, t), t1 = real_first_value(md, tprime), s0 = real_first_value(md, s);
  // Brick ib and t come back on every exit, also when a step below fails.
  struct restore {
    model &md;
    size_type ib;
    const std::string &t;
    double t0;
    bool changed = false;
    ~restore() {
      // The exception is swallowed because a destructor that throws while another error is under
      // way would end the program. The brick is enabled outside the try block, so that happens
      // even when restoring t fails.
      try {
        if (changed) {
          md.set_real_variable(t)[0] = t0;
          md.set_all_dispatch_coeffs();
        }
      } catch (...) {
      }
      md.enable_brick(ib);
    }
  } guard{md, ib, t, t0};
  if (t0 != t1) {
    // Set before t is written, so a failure in either of the next two calls still restores the old
    // value.
    guard.changed = true;
    md.set_real_variable(t)[0] = t1;
    // The dispatch coefficients may depend on the parameter just changed, and an assembly uses the
    // stored ones, so they are renewed here and again when the guard restores t.
    md.set_all_dispatch_coeffs();
  }
  // The complete form subtracts the linear terms applied to the current values even in a linear
  // model. Without the flag such a model would return its load alone instead of the residual.
  md.assembly(assembly_rhs | assembly_complete_rhs);
  const std::pair<size_type, size_type> I = md.interval_of_variable(U);
  const model_real_plain_vector &rhs = md.real_rhs();
  LAVO_ASSERT_THROW(I.second <= rhs.size(), "sub vector too large");
  const model_real_plain_vector b(rhs.begin() + I.first, rhs.begin() + I.second);
  model_real_plain_vector x(b.size());
  // The brick is disabled during the assembly above, so its matrix is the one last computed, by an
  // earlier assembly for instance. Term 0 of the brick must be the square matrix acting on U.
  const model_real_sparse_matrix &M = md.linear_real_matrix_term(ib, 0);
  LAVO_ASSERT_THROW(M.nrows() == b.size() && M.ncols() == b.size(), "dimensions mismatch");
  lavo::iteration_controller iter(1e-12, 0, 100000);
  lavo::identity_matrix P;
  lavo::cg(M, x, b, P, iter);
  // The residual is compared with 1e-12 times the Euclidean norm of b, so the test does not depend
  // on the scale of the problem. With b = 0 the bound is 0, and the starting value x = 0 already
  // solves the system.
  double nb = 0;
  for (double v : b) nb += v * v;
  nb = std::sqrt(nb);
  LAVO_ASSERT_THROW(iter.get_res() <= 1e-12 * nb, "Velocity not well computed");
  const model_real_plain_vector &v1 = md.real_variable(V, 1);
  model_real_plain_vector &v0 = md.set_real_variable(V, 0);
  LAVO_ASSERT_THROW(v0.size() == x.size() && v1.size() == x.size(), "dimensions mismatch");
  // The divisor uses the values of s and t read at the start, not the changed t that the model
  // still holds here. With v1 = 1, x = 0.2, s0 = 2 and t0 = 0.1 the new velocity is 1 + 0.2 / 0.2
  // = 2. Both factors must be nonzero.
  for (size_t i = 0; i < x.size(); ++i) v0[i] = v1[i] + x[i] / (s0 * t0);
}

} // namespace velmor
