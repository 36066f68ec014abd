// The model: named variables (unknowns) and data, bricks that add terms coupling them,
// and the global tangent system assembled from the terms of the valid bricks.
//
// Version stamps come from the library-wide change counter (next_version_number, the
// one meshes and spaces stamp from), so that stamps of different objects compare by age:
// a brick's terms are recomputed when a variable's structure or a data changed after the
// brick's last computation. Sizes are rebuilt lazily: adding a variable or a change of a
// space marks them stale, and the next access that needs them rebuilds them.
//
// Sign convention: the right-hand side is minus the residual at the current values; a
// linear model solved in one step gets the loads alone unless the complete right-hand side
// (bit 8) is asked for.
#ifndef VELMOR_MODELS_H
#define VELMOR_MODELS_H

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_wsvector.h"
#include "core/dal_bit_vector.h"
#include "core/dal_static_stored_objects.h"
#include "mesh/velmor_context.h"

namespace velmor {

class mesh_fem;
class mesh_im;
class partial_mesh_fem;
class model;

typedef std::uint32_t size_type;
typedef std::complex<double> complex_type;
typedef lavo::col_matrix<lavo::wsvector<double>> model_real_sparse_matrix;
typedef lavo::col_matrix<lavo::wsvector<complex_type>> model_complex_sparse_matrix;
typedef std::vector<double> model_real_plain_vector;
typedef std::vector<complex_type> model_complex_plain_vector;

typedef std::vector<std::string> varnamelist;
typedef std::vector<const mesh_im *> mimlist;
typedef std::vector<model_real_sparse_matrix> real_matlist;
typedef std::vector<model_complex_sparse_matrix> complex_matlist;
typedef std::vector<model_real_plain_vector> real_veclist;
typedef std::vector<model_complex_plain_vector> complex_veclist;

/// Version bits of an assembly and of a brick computation (several may be combined).
enum build_version : unsigned {
  assembly_rhs = 1,
  assembly_matrix = 2,
  assembly_data_changed = 4,
  assembly_complete_rhs = 8,
  assembly_pseudo_potential = 16
};

/// The record of one variable or data.
struct var_description {
  bool is_variable;
  bool is_complex;
  bool is_fem_dependent;
  int filter_kind;           // 0 none, 1 dofs on filter_region, 2 multiplier of primal_name
  size_type copy_count;      // regular copies
  size_type temporary_count; // temporary copies stored after the regular ones
  size_type default_copy;    // the copy read for copy number -1
  const mesh_fem *main_mesh_fem;
  size_type filter_region;
  std::shared_ptr<partial_mesh_fem> filtered_mesh_fem;
  std::string primal_name;
  std::uint8_t qdim;
  std::uint64_t structure_version;
  std::uint64_t value_version;
  std::pair<size_type, size_type> interval; // [first, past-the-end) in the global system
  std::vector<model_real_plain_vector> real_values;
  std::vector<model_complex_plain_vector> complex_values;
  std::vector<std::uint64_t> temporary_ids;
  std::vector<std::uint64_t> copy_versions;

  var_description(bool is_var, bool is_cplx, bool is_fem, size_type copies, int filter,
                  const mesh_fem *mf, size_type region, std::uint8_t q, const std::string &primal);

  /// filtered_mesh_fem for a filtered entry, else main_mesh_fem; "This variable is not
  /// linked to a fem" for a fixed-size entry.
  const mesh_fem &associated_mf() const;
  /// Length of copy 0 (0 when nothing is stored yet).
  size_type size() const;
  /// Drops the temporaries, resets the default copy and gives every regular copy size n.
  void set_size(size_type n);
  /// The temporary copy of owner id, appended (zeros) when missing.
  size_type add_temporary(std::uint64_t id);
};

/// One term of a brick: a matrix coupling two variables (rows, columns) or a vector on one.
struct term_description {
  bool is_matrix;
  bool is_symmetric;
  std::string first_variable;
  std::string second_variable;
  explicit term_description(const std::string &v)
      : is_matrix(false), is_symmetric(false), first_variable(v) {}
  term_description(const std::string &v1, const std::string &v2, bool sym)
      : is_matrix(true), is_symmetric(sym), first_variable(v1), second_variable(v2) {}
};
typedef std::vector<term_description> termlist;

/// The base of every brick: seven flags, a name and four computation slots.
class virtual_brick : virtual public dal::static_stored_object {
public:
  virtual_brick() = default;

  void set_flags(const std::string &name, bool linear, bool symmetric, bool coercive, bool real, bool complex,
                 bool recompute_each_time = false);
  bool is_linear() const { return check_flags(), is_linear_; }
  bool is_symmetric() const { return check_flags(), is_symmetric_; }
  bool is_coercive() const { return check_flags(), is_coercive_; }
  bool is_real() const { return check_flags(), is_real_; }
  bool is_complex() const { return check_flags(), is_complex_; }
  bool is_to_be_computed_each_time() const { return check_flags(), recompute_each_time_; }
  const std::string &brick_name() const { return check_flags(), name_; }
  /// Whether the brick holds its condition by multipliers, its only lack of coercivity: the
  /// rest of a model may still be coercive once they are eliminated.
  bool holds_by_multipliers() const { return holds_by_multipliers_; }

  /// Computes the terms into the matrices and list 0 of the vectors (contributions to
  /// minus the residual). Default: "Brick has no real tangent terms !".
  virtual void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl,
                                      const varnamelist &dl, const mimlist &mims, real_matlist &matl,
                                      real_veclist &vecl, real_veclist &vecl_sym, size_type region,
                                      unsigned version) const;
  /// Default: "Brick has no complex tangent terms !".
  virtual void asm_complex_tangent_terms(const model &md, size_type ib, const varnamelist &vl,
                                         const varnamelist &dl, const mimlist &mims, complex_matlist &matl,
                                         complex_veclist &vecl, complex_veclist &vecl_sym, size_type region,
                                         unsigned version) const;
  /// Default: warns "Brick <name> has no contribution to the pseudo potential !" and gives 0.
  virtual double asm_real_pseudo_potential(const model &md, size_type ib, const varnamelist &vl,
                                           const varnamelist &dl, const mimlist &mims, real_matlist &matl,
                                           real_veclist &vecl, real_veclist &vecl_sym, size_type region) const;
  virtual double asm_complex_pseudo_potential(const model &md, size_type ib, const varnamelist &vl,
                                              const varnamelist &dl, const mimlist &mims, complex_matlist &matl,
                                              complex_veclist &vecl, complex_veclist &vecl_sym,
                                              size_type region) const;

protected:
  void set_holds_by_multipliers() { holds_by_multipliers_ = true; }

private:
  bool is_linear_ = false, is_symmetric_ = false, is_coercive_ = false, holds_by_multipliers_ = false;
  bool is_real_ = false, is_complex_ = false, is_initialised_ = false, recompute_each_time_ = false;
  std::string name_;
  /// "Set brick flags !" until set_flags ran.
  void check_flags() const;
};
typedef boost::intrusive_ptr<const virtual_brick> pbrick;

/// A time dispatcher acting on the terms of bricks (theta method, midpoint rule).
class virtual_dispatcher : virtual public dal::static_stored_object {
public:
  explicit virtual_dispatcher(size_type nrhs) : rhs_list_count(nrhs) {}
  size_type nbrhs() const { return rhs_list_count; }
  const std::vector<std::string> &param_names() const { return param_names_; }

  virtual void set_dispatch_coeff(const model &md, size_type ib) const;
  virtual void next_real_iter(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              real_matlist &matl, std::vector<real_veclist> &vectl,
                              std::vector<real_veclist> &vectl_sym, bool first_iter) const;
  virtual void next_complex_iter(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                 complex_matlist &matl, std::vector<complex_veclist> &vectl,
                                 std::vector<complex_veclist> &vectl_sym, bool first_iter) const;
  virtual void asm_real_tangent_terms(const model &md, size_type ib, real_matlist &matl,
                                      std::vector<real_veclist> &vectl, std::vector<real_veclist> &vectl_sym,
                                      unsigned version) const;
  virtual void asm_complex_tangent_terms(const model &md, size_type ib, complex_matlist &matl,
                                         std::vector<complex_veclist> &vectl,
                                         std::vector<complex_veclist> &vectl_sym, unsigned version) const;

protected:
  size_type rhs_list_count;
  std::vector<std::string> param_names_;
};
typedef boost::intrusive_ptr<const virtual_dispatcher> pdispatcher;

/// The model's record of one brick.
struct brick_description {
  mutable bool terms_outdated = true;
  mutable std::uint64_t computed_version = 0;
  pbrick brick;
  pdispatcher dispatcher;
  size_type rhs_count = 1;
  varnamelist variable_names;
  varnamelist data_names;
  termlist terms;
  mimlist mims;
  size_type region;
  mutable std::vector<double> rhs_coeffs;
  mutable double matrix_coeff = 1.0;
  mutable real_matlist real_matrices;
  mutable std::vector<real_veclist> real_rhs_lists;
  mutable std::vector<real_veclist> real_sym_rhs_lists;
  mutable complex_matlist complex_matrices;
  mutable std::vector<complex_veclist> complex_rhs_lists;
  mutable std::vector<complex_veclist> complex_sym_rhs_lists;
};

/// Zeros every entry of every vector of the list.
void clear_vector_lists(real_veclist &l);
void clear_vector_lists(complex_veclist &l);
/// Vector i of target = vector i of source ("dimensions mismatch" on different lengths).
void copy_vector_lists(const real_veclist &source, real_veclist &target);
void copy_vector_lists(const complex_veclist &source, complex_veclist &target);

class model : public context_dependencies {
public:
  typedef std::map<std::string, var_description> variable_map;

  explicit model(bool complex_version = false);
  ~model() override;
  model(const model &) = delete;
  model &operator=(const model &) = delete;

  void update_from_context() const override { sizes_stale_ = true; }

  bool is_complex() const { return is_complex_; }
  bool is_linear() const { return is_linear_; }
  bool is_symmetric() const { return is_symmetric_; }
  bool is_coercive() const { return is_coercive_; }
  /// Whether every brick is coercive or holds its condition by multipliers (and the model is
  /// symmetric): the system left once the multipliers are eliminated is then positive
  /// definite. Set also for a coercive model.
  bool is_coercive_apart_from_multipliers() const { return is_coercive_rest_ && is_symmetric_; }
  std::uint8_t leading_dimension() const { return leading_dimension_; }
  bool sizes_stale() const { return sizes_stale_; }
  const variable_map &variables() const { return variables_; }

  // Names ---------------------------------------------------------------------------------
  /// Whether name is new and legal; with raise, "Variable <n> already exists" or
  /// "Illegal variable name : \"<n>\"" instead of false.
  bool check_name_validity(const std::string &name, bool raise = true) const;
  /// name, or name_2, name_3, ... when it is in use.
  std::string new_name(const std::string &name) const;

  // Entries -------------------------------------------------------------------------------
  void add_fixed_size_variable(const std::string &name, size_type size, size_type copies = 1);
  void add_fixed_size_data(const std::string &name, size_type size, size_type copies = 1);
  void add_fem_variable(const std::string &name, const mesh_fem &mf, size_type copies = 1);
  void add_fem_data(const std::string &name, const mesh_fem &mf, std::uint8_t qdim = 1, size_type copies = 1);
  void add_multiplier(const std::string &name, const mesh_fem &mf, const std::string &primal,
                      size_type copies = 1);
  /// A fem data of qdim = values / dofs holding the values; "dimensions mismatch: V values
  /// for D dofs (1 to 255 values per dof)" when the length is not qdim times the dofs for a
  /// qdim of 1 to 255, or the space has no dof, and nothing is added then.
  void add_initialized_fem_data(const std::string &name, const mesh_fem &mf, const model_real_plain_vector &v);
  void add_initialized_fem_data(const std::string &name, const mesh_fem &mf,
                                const model_complex_plain_vector &v);
  void add_initialized_fixed_size_data(const std::string &name, const model_real_plain_vector &v);
  void add_initialized_fixed_size_data(const std::string &name, const model_complex_plain_vector &v);
  /// "Cannot explicitely resize  a fem variable or data"; resizing a variable marks the
  /// sizes stale; an unknown name is "Undefined variable <n>".
  void resize_fixed_size_variable(const std::string &name, size_type size);

  // Sizes ---------------------------------------------------------------------------------
  void actualize_sizes() const;
  /// context_check, then actualize_sizes when stale.
  void update_sizes() const;
  size_type nb_dof() const;
  /// The entry of name ("Undefined variable <n>"), sizes not updated.
  const var_description &variable_description(const std::string &name) const;
  /// The variable's place in the global system after an update of the sizes.
  std::pair<size_type, size_type> interval_of_variable(const std::string &name) const;
  /// Which unknowns of the global system (nb_dof() of them) are multipliers of constraints:
  /// those of a variable made by add_multiplier, of a variable a brick holds its condition
  /// by (any variable of it but its first), and of a fixed-size variable (the multipliers of
  /// pointwise constraints and contact). A pressure is none of these.
  std::vector<bool> multiplier_unknowns() const;
  /// Unknown i of the global system as a warning names it: "<variable> dof <k>" (k from 0),
  /// or "unknown <i>" past them all.
  std::string unknown_name(size_type i) const;
  void listvar(std::ostream &out) const;
  const mesh_fem &mesh_fem_of_variable(const std::string &name) const;
  const mesh_fem *mesh_fem_ptr_of_variable(const std::string &name) const;

  // Values (copy -1: the default copy) ----------------------------------------------------
  const model_real_plain_vector &real_variable(const std::string &name, size_type copy = size_type(-1)) const;
  const model_complex_plain_vector &complex_variable(const std::string &name,
                                                     size_type copy = size_type(-1)) const;
  model_real_plain_vector &set_real_variable(const std::string &name, size_type copy = size_type(-1)) const;
  model_complex_plain_vector &set_complex_variable(const std::string &name, size_type copy = size_type(-1)) const;
  void set_default_iter(const std::string &name, size_type copy) const;
  void reset_default_iter(const varnamelist &names) const;
  void add_temporaries(const varnamelist &names, std::uint64_t id) const;
  /// Whether the temporary of owner id is current; copy receives its index (-1 when the
  /// entry has none). An outdated copy is stamped and false is returned.
  bool temporary_is_current(const std::string &name, std::uint64_t id, size_type &copy) const;

  /// State vector from copy 0 of the variables, and back (the latter stamps the values).
  void from_variables(model_real_plain_vector &state) const;
  void from_variables(model_complex_plain_vector &state) const;
  void to_variables(const model_real_plain_vector &state);
  void to_variables(const model_complex_plain_vector &state);

  // The global system (brought up to date first; the wrong twin is refused) --------------
  const model_real_sparse_matrix &real_tangent_matrix() const;
  const model_complex_sparse_matrix &complex_tangent_matrix() const;
  const model_real_plain_vector &real_rhs() const;
  const model_complex_plain_vector &complex_rhs() const;
  model_real_sparse_matrix &real_tangent_matrix();
  model_complex_sparse_matrix &complex_tangent_matrix();
  /// The same tangent matrix in compressed columns, as the linear solvers take it. The
  /// assembly builds this form; the column matrix above is made from it when asked for
  /// (and this one from the column matrix when that was asked for since), so only one of
  /// the two is held at a time.
  const lavo::csc_matrix<double> &real_compressed_tangent_matrix() const;
  const lavo::csc_matrix<complex_type> &complex_compressed_tangent_matrix() const;
  /// For the solvers, which may borrow its arrays while they solve and give them back as
  /// they were.
  lavo::csc_matrix<double> &real_compressed_tangent_matrix();
  lavo::csc_matrix<complex_type> &complex_compressed_tangent_matrix();
  /// Stored entries of the tangent matrix, whichever form holds it (no conversion).
  size_type tangent_matrix_nnz() const;
  model_real_plain_vector &real_rhs();
  model_complex_plain_vector &complex_rhs();
  double pseudo_potential() const { return pseudo_potential_; }

  // Bricks --------------------------------------------------------------------------------
  /// Checks the brick's version and the names first (nothing is added on failure), then
  /// appends its record and returns its number.
  size_type add_brick(pbrick brick, const varnamelist &varnames, const varnamelist &datanames,
                      const termlist &terms, const mimlist &mims, size_type region);
  size_type nb_bricks() const { return size_type(bricks_.size()); }
  const brick_description &brick_record(size_type ib) const;
  const dal::bit_vector &valid_bricks() const { return valid_bricks_; }
  void touch_brick(size_type ib) const;
  pbrick brick_pointer(size_type ib) const;
  const std::string &brick_variable_name(size_type ib) const;
  const std::string &brick_data_name(size_type ib) const;
  void listbricks(std::ostream &out, size_type first_number = 0) const;
  void set_brick_dispatcher(size_type ib, pdispatcher d);
  void set_all_dispatch_coeffs() const;
  void update_brick(size_type ib, unsigned version) const;
  void init_brick_terms(size_type ib, unsigned version) const;
  void brick_call(size_type ib, unsigned version) const;
  void add_linear_terms_to_rhs(size_type ib, size_type copy) const;
  bool variable_newer_than_brick(const std::string &name, size_type ib) const;
  bool data_newer_than_brick(const std::string &name, size_type ib) const;
  /// "Inexistent brick", "Inexistent term", "Not a matrix term !", "Nonlinear term !".
  const model_real_sparse_matrix &linear_real_matrix_term(size_type ib, size_type iterm) const;
  const model_complex_sparse_matrix &linear_complex_matrix_term(size_type ib, size_type iterm) const;
  void disable_brick(size_type ib);
  void enable_brick(size_type ib);

  /// Empties the variables and data, the valid bricks and the global system; the brick
  /// records stay (numbers keep counting from them).
  void clear();

  /// The model's structure at one moment (its bricks, entries, flags and dependencies),
  /// taken so that a change failing halfway can be undone by roll_back.
  struct structure_mark {
    size_type bricks = 0;
    std::map<std::string, std::uint64_t> structures; // entry -> structure_version
    bool flags[4] = {true, true, true, true};
    std::uint8_t leading_dimension = 0;
    std::size_t dependencies = 0;
  };
  structure_mark mark() const;
  /// Drops the bricks, entries and dependencies added since m and gives the flags back; an
  /// entry whose structure changed since is sized again at the next access, and so is every
  /// multiplier (the couplings that sized it may be gone). Throws nothing.
  void roll_back(const structure_mark &m) noexcept;

  /// Builds what the version bits ask for at copy 0 of the variables.
  void assembly(unsigned version);

  // Time iterations -----------------------------------------------------------------------
  void first_iter();
  void next_iter();

private:
  bool is_complex_;
  bool is_linear_ = true, is_symmetric_ = true, is_coercive_ = true, is_coercive_rest_ = true;
  mutable model_real_sparse_matrix rTM_;
  mutable model_complex_sparse_matrix cTM_;
  mutable lavo::csc_matrix<double> rTMc_;
  mutable lavo::csc_matrix<complex_type> cTMc_;
  // The tangent matrix is held by rTMc_/cTMc_ (the column matrix is then 0 x 0).
  mutable bool tangent_compressed_ = false;
  mutable model_real_plain_vector rrhs_;
  mutable model_complex_plain_vector crhs_;
  double pseudo_potential_ = 0.0;
  mutable bool sizes_stale_ = false;
  std::uint8_t leading_dimension_ = 0;
  mutable variable_map variables_;
  std::vector<brick_description> bricks_;
  dal::bit_vector valid_bricks_;

  var_description &entry(const std::string &name) const;
  /// Refuses the twin of the other kind ("This model is a real one" / "... a complex
  /// one"), then brings the sizes up to date.
  void ready_global_system(bool complex) const;
  void add_entry(const std::string &name, var_description &&d, size_type size);
  void check_brick_number(size_type ib) const;
  void rebuild_sizes() const;
  void ready_space_of(const std::string &name) const;
  void filter_multipliers(const std::string &primal, const varnamelist &mults) const;
  /// Whether a brick's region holds no dof of the primal variable: its couplings with the
  /// primal's multipliers are then empty, whatever the brick.
  bool couples_nothing(const brick_description &br, const std::string &primal) const;
  template <typename T> friend struct model_access;
};

/// The theta method: terms weighted theta at the new step and 1 - theta at the previous
/// one (theta: first value of the data param_names()[0]).
class theta_method_dispatcher : public virtual_dispatcher {
public:
  explicit theta_method_dispatcher(const std::string &theta_name);
  void set_dispatch_coeff(const model &md, size_type ib) const override;
  void next_real_iter(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                      real_matlist &matl, std::vector<real_veclist> &vectl, std::vector<real_veclist> &vectl_sym,
                      bool first_iter) const override;
  void next_complex_iter(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                         complex_matlist &matl, std::vector<complex_veclist> &vectl,
                         std::vector<complex_veclist> &vectl_sym, bool first_iter) const override;
  void asm_real_tangent_terms(const model &md, size_type ib, real_matlist &matl, std::vector<real_veclist> &vectl,
                              std::vector<real_veclist> &vectl_sym, unsigned version) const override;
  void asm_complex_tangent_terms(const model &md, size_type ib, complex_matlist &matl,
                                 std::vector<complex_veclist> &vectl, std::vector<complex_veclist> &vectl_sym,
                                 unsigned version) const override;
};

/// The midpoint rule: terms computed at the mean of the two steps (temporary copies owned
/// by dispatcher_id), matrices weighted one half.
class midpoint_dispatcher : public virtual_dispatcher {
public:
  midpoint_dispatcher();
  std::uint64_t id() const { return dispatcher_id; }
  void set_dispatch_coeff(const model &md, size_type ib) const override;
  void next_real_iter(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                      real_matlist &matl, std::vector<real_veclist> &vectl, std::vector<real_veclist> &vectl_sym,
                      bool first_iter) const override;
  void next_complex_iter(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                         complex_matlist &matl, std::vector<complex_veclist> &vectl,
                         std::vector<complex_veclist> &vectl_sym, bool first_iter) const override;
  void asm_real_tangent_terms(const model &md, size_type ib, real_matlist &matl, std::vector<real_veclist> &vectl,
                              std::vector<real_veclist> &vectl_sym, unsigned version) const override;
  void asm_complex_tangent_terms(const model &md, size_type ib, complex_matlist &matl,
                                 std::vector<complex_veclist> &vectl, std::vector<complex_veclist> &vectl_sym,
                                 unsigned version) const override;

private:
  std::uint64_t dispatcher_id;
};

/// Attach one new dispatcher to every brick of the set, in increasing number.
void add_theta_method_dispatcher(model &md, const dal::bit_vector &ibricks, const std::string &theta);
void add_midpoint_dispatcher(model &md, const dal::bit_vector &ibricks);

/// V⁰ = (1 - 1/θ) V¹ + (U⁰ - U¹) / (θ dt): "Bad format for time step", "Bad format for
/// parameter theta" when dt or theta is not one value.
void velocity_update_for_order_two_theta_method(model &md, const std::string &U, const std::string &V,
                                                const std::string &dt, const std::string &theta);
/// Solves M x = b (M: term 0 of brick ib, b: the model's right-hand side at U without
/// brick ib, t set to t') by CG and sets V⁰ = V¹ + x / (s t). Brick ib and t are restored on
/// every exit. "Velocity not well computed"; a complex model gets "to be done" before
/// anything changes.
void velocity_update_for_Newmark_scheme(model &md, size_type ib, const std::string &U, const std::string &V,
                                        const std::string &s, const std::string &t, const std::string &tprime);

/// Undoes on destruction what was added to a model since construction, unless commit()
/// was called: a failed addition leaves the bricks, variables and data as they were.
class model_change_guard {
public:
  explicit model_change_guard(model &md) : md_(md), mark_(md.mark()) {}
  ~model_change_guard() {
    if (!committed_) md_.roll_back(mark_);
  }
  model_change_guard(const model_change_guard &) = delete;
  model_change_guard &operator=(const model_change_guard &) = delete;
  void commit() { committed_ = true; }

private:
  model &md_;
  model::structure_mark mark_;
  bool committed_ = false;
};

/// The name of the multiplier of a Dirichlet brick: its second variable.
const std::string &mult_varname_Dirichlet(const model &md, size_type ib);

} // namespace velmor

#endif
