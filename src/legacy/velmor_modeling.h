// Legacy bricks: a problem is a chain of bricks stacked bottom-up. Each brick brings its own
// spaces, integration methods, unknowns and constraint rows; the top brick of a chain
// counts the whole chain (update_from_context) and walks it to compute the tangent matrix
// and the residual of a model_state, deepest brick first.
//
// Numbering of a brick's unknowns: those of its sub-bricks in order, then the dofs of its
// own spaces in the order they were added, then its additional unknowns (multipliers...).
// Its constraint rows: those of the sub-bricks in order, then its own.
#ifndef VELMOR_MODELING_H
#define VELMOR_MODELING_H

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lavo/lavo_config.h"
#include "core/dal_bit_vector.h"
#include "mesh/velmor_context.h"

namespace velmor {

using lavo::size_type;
class mesh;
class mesh_fem;
class mesh_im;
class mesh_region;

class mdbrick_abstract_parameter;

/// The degree-0 Lagrange space on mf's mesh: where bricks keep constant coefficients.
const mesh_fem &degree0_space(const mesh_fem &mf);

/// What the chain knows of one of its spaces: the kind of the brick that brought it, kind
/// flags (only the plate bricks use them) and the boundary kinds put on it, by boundary
/// number (1 Dirichlet, 2 normal-derivative Dirichlet, 3 source, 4 normal-derivative source,
/// 5 simple support, 6 clamped support, 7 QU term).
struct mesh_fem_info {
  size_type brick_ident = 0;
  size_type info = 0;
  std::map<size_type, size_type> boundaries;
  mesh_fem_info() = default;
  mesh_fem_info(size_type ident, size_type inf) : brick_ident(ident), info(inf) {}
};

/// The part of every brick that does not depend on the model state type.
class mdbrick_abstract_common_base : public context_dependencies {
public:
  /// The totals of a chain never counted (seen only while a brick is being built).
  static constexpr size_type not_counted = 1000000000;

  mdbrick_abstract_common_base();
  mdbrick_abstract_common_base(const mdbrick_abstract_common_base &) = delete;
  mdbrick_abstract_common_base &operator=(const mdbrick_abstract_common_base &) = delete;
  ~mdbrick_abstract_common_base() override;

  /// The recount of the chain; shared by every kind.
  void update_from_context() const override;

  // Accessors: each brings the chain up to date first.
  size_type nb_dof() const;
  size_type nb_constraints() const;
  bool is_linear() const;
  bool is_symmetric() const;
  bool is_coercive() const;
  const dal::bit_vector &mixed_variables() const;
  /// Dimension of the mesh of the chain's first space; "no mesh_fem in this brick chain"
  /// when the chain has none.
  size_type dim() const;
  /// Number of spaces of the chain (callers check indices with it).
  size_type nb_chain_mesh_fems() const;
  /// Entry i of the chain's spaces, and the index of its first unknown; i is not checked.
  const mesh_fem &get_chain_mesh_fem(size_type i) const;
  size_type get_chain_mesh_fem_position(size_type i) const;
  const std::vector<const mesh_fem *> &chain_mesh_fems() const;
  const std::vector<const mesh_im *> &chain_mesh_ims() const;
  const std::vector<mesh_fem_info> &chain_mesh_fems_info() const;
  /// The chain's first integration method (the one its bottom brick brought); "no mesh_im
  /// in this brick chain" when it has none.
  const mesh_im &first_mesh_im() const;
  const std::vector<mdbrick_abstract_common_base *> &get_subbricks() const { return subbricks; }
  /// Index of the brick's first unknown at the last computation (no check).
  size_type first_index() const { return first_index_; }

  /// The parameter registered under name, or nullptr.
  mdbrick_abstract_parameter *get_param(const std::string &name) const;
  const std::map<std::string, mdbrick_abstract_parameter *> &get_parameters() const { return parameters; }
  void parameters_set_uptodate();
  bool parameters_is_any_modified() const;

  /// Marks the brick changed (bricks built on it are touched); recount at the next check.
  void change_context() const;
  /// Called by a parameter's constructor.
  void register_parameter(const std::string &name, mdbrick_abstract_parameter *p) { parameters[name] = p; }

protected:
  /// The kind's own bookkeeping, run by the recount once the sub-bricks and own spaces are
  /// counted (so it may read nb_total_dof, mesh_fems and mesh_fem_positions).
  virtual void proper_update() = 0;

  void add_subbrick(mdbrick_abstract_common_base &b);
  void add_proper_mesh_fem(const mesh_fem &mf, size_type brick_ident, size_type info = 0);
  void add_proper_mesh_im(const mesh_im &mim);
  void add_proper_boundary_info(size_type num_fem, size_type boundary, size_type kind);
  /// Ends every constructor: recounts even when the brick was already valid.
  void force_update();

  struct boundary_cond_info {
    size_type num_fem, boundary, kind;
  };

  std::vector<mdbrick_abstract_common_base *> subbricks;
  std::vector<const mesh_fem *> proper_mesh_fems;
  std::vector<const mesh_im *> proper_mesh_ims;
  std::vector<mesh_fem_info> proper_mesh_fems_info;
  std::vector<boundary_cond_info> proper_boundary_cond_info;
  bool proper_is_linear = true, proper_is_symmetric = true, proper_is_coercive = true;
  size_type proper_additional_dof = 0;
  size_type proper_nb_constraints = 0;
  dal::bit_vector proper_mixed_variables;

  // Derived by the recount (mutable: the recount runs from const accessors).
  mutable std::vector<const mesh_fem *> mesh_fems;
  mutable std::vector<const mesh_im *> mesh_ims;
  mutable std::vector<mesh_fem_info> mesh_fems_info;
  mutable std::vector<size_type> mesh_fem_positions;
  mutable bool total_is_linear = false, total_is_symmetric = false, total_is_coercive = false;
  mutable size_type nb_total_dof = not_counted;
  mutable size_type nb_total_constraints = not_counted;
  mutable dal::bit_vector total_mixed_variables;
  size_type first_index_ = 0;
  std::map<std::string, mdbrick_abstract_parameter *> parameters;

private:
  // A setting of this brick that changes its counts is announced by touching this tag,
  // on which the brick depends: the brick becomes changed and its dependents are touched.
  struct settings_tag : context_dependencies {
    void update_from_context() const override {}
  };
  settings_tag settings_;
};

/// A brick computing on a model state of type MODEL_STATE.
template <typename MODEL_STATE> class mdbrick_abstract : public mdbrick_abstract_common_base {
public:
  /// Walks the chain: sub-bricks first (each at its running offsets), then this brick's own
  /// contribution at (i0, j0).
  void compute_tangent_matrix(MODEL_STATE &MS, size_type i0 = 0, size_type j0 = 0);
  void compute_residual(MODEL_STATE &MS, size_type i0 = 0, size_type j0 = 0);

protected:
  virtual void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) = 0;
  virtual void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) = 0;

private:
  template <bool TANGENT> void walk(MODEL_STATE &MS, size_type i0, size_type j0);
};

template <typename MODEL_STATE>
template <bool TANGENT>
void mdbrick_abstract<MODEL_STATE>::walk(MODEL_STATE &MS, size_type i0, size_type j0) {
  context_check();
  first_index_ = i0;
  size_type i = i0, j = j0;
  for (mdbrick_abstract_common_base *s : subbricks) {
    // Every brick of a chain computes on the same model state type.
    auto *sb = static_cast<mdbrick_abstract<MODEL_STATE> *>(s);
    if (TANGENT) sb->compute_tangent_matrix(MS, i, j);
    else sb->compute_residual(MS, i, j);
    i += sb->nb_dof();
    j += sb->nb_constraints();
  }
  if (TANGENT) do_compute_tangent_matrix(MS, i0, j0);
  else do_compute_residual(MS, i0, j0);
}

template <typename MODEL_STATE>
void mdbrick_abstract<MODEL_STATE>::compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) {
  walk<true>(MS, i0, j0);
}
template <typename MODEL_STATE>
void mdbrick_abstract<MODEL_STATE>::compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) {
  walk<false>(MS, i0, j0);
}

/// The region b of the mesh (created empty when absent), or every convex when b is
/// size_type(-1).
mesh_region brick_region(const mesh &m, size_type b);

/// A named parameter of a brick: a field of fsize numbers per dof of its space.
class mdbrick_abstract_parameter {
public:
  enum parameter_state { MODIFIED = 0, UPTODATE = 1 };

  mdbrick_abstract_parameter(const std::string &name, mdbrick_abstract_common_base *b);
  mdbrick_abstract_parameter(const std::string &name, const mesh_fem &mf, mdbrick_abstract_common_base *b,
                             size_type n = 0);
  mdbrick_abstract_parameter(const mdbrick_abstract_parameter &) = delete;
  mdbrick_abstract_parameter &operator=(const mdbrick_abstract_parameter &) = delete;
  virtual ~mdbrick_abstract_parameter() = default;

  /// The leading non-zero sizes among n, m, p, q (stopping at the first 0).
  virtual void reshape(size_type n = 0, size_type m = 0, size_type p = 0, size_type q = 0);
  /// Validates and completes the value (a constant field follows its space's dof count).
  virtual void check() const = 0;

  /// The space; "no mesh fem assigned to the parameter <name>" when there is none.
  const mesh_fem &get_mesh_fem() const;
  bool has_mesh_fem() const { return pmf != nullptr; }
  const std::vector<std::uint16_t> &fsizes() const { return fsizes_; }
  size_type fsize() const;
  bool is_initialized() const { return initialized; }
  bool is_constant() const { return isconstant; }
  const std::string &get_name() const { return name; }
  parameter_state get_state() const { return state; }
  void set_state(parameter_state s) { state = s; }
  mdbrick_abstract_common_base &get_brick() const { return *brick; }
  /// Gives the parameter the space mf without a value (a new space marks the parameter
  /// MODIFIED and the brick changed).
  void set_mesh_fem(const mesh_fem &mf) { change_mf(mf); }
  /// The sizes written "(s1, s2)" ("()" for a scalar field).
  std::string sizes_text() const;

protected:
  /// Step 1 of set: a different space becomes the parameter's and the brick is changed.
  void change_mf(const mesh_fem &mf);

  mdbrick_abstract_common_base *brick;
  const mesh_fem *pmf = nullptr;
  std::vector<std::uint16_t> fsizes_;
  mutable bool initialized = false;
  mutable bool isconstant = false;
  std::string name;
  parameter_state state = MODIFIED;
};

/// A parameter holding VEC (std::vector of double or complex double): fsize numbers per dof,
/// dof after dof.
template <typename VEC> class mdbrick_parameter : public mdbrick_abstract_parameter {
public:
  using value_type = typename VEC::value_type;
  using mdbrick_abstract_parameter::mdbrick_abstract_parameter;

  void check() const override;
  /// check, then the value.
  const VEC &get() const {
    check();
    return value;
  }
  /// The value as held (no check).
  const VEC &raw_value() const { return value; }
  /// Resizes the value to fsize x nb_dof, keeping the leading numbers, zeros after.
  void realloc() const;
  /// A full field (fsize x nb_dof numbers) or one dof's value repeated (fsize numbers);
  /// "inconsistent param value for '..." otherwise, leaving the parameter as it was.
  void set(const mesh_fem &mf, const VEC &v);
  void set(const VEC &v) { set(get_mesh_fem(), v); }
  /// x times the identity at every dof, for a scalar or square-matrix field.
  void set_diagonal(value_type x);
  /// x in every number of the field on mf.
  void set_constant(const mesh_fem &mf, value_type x);

private:
  mutable VEC value;
};

extern template class mdbrick_parameter<std::vector<double>>;
extern template class mdbrick_parameter<std::vector<std::complex<double>>>;

} // namespace velmor

#endif
