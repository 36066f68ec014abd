// The workspace objects of the legacy road: a brick (class vmMdBrick) and a legacy model
// state (class vmMdState), each real or complex.
#ifndef VELMORINT_MDBRICK_H
#define VELMORINT_MDBRICK_H

#include <memory>
#include <string>

#include "legacy/velmor_model_state.h"
#include "legacy/velmor_modeling.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class abstract_constraints_projection;
}

namespace velmorint {

typedef velmor::mdbrick_abstract<velmor::standard_model_state> real_mdbrick;
typedef velmor::mdbrick_abstract<velmor::standard_complex_model_state> complex_mdbrick;

class velmorint_mdbrick : public velmor_object {
public:
  velmorint_mdbrick() = default;
  ~velmorint_mdbrick() override;
  id_type class_id() const override { return MDBRICK_CLASS_ID; }

  bool is_complex() const { return is_complex_; }
  const std::string &class_name() const { return class_name_; }
  /// "cannot use a real-valued model brick in this context" for a complex brick.
  real_mdbrick &real_brick() const;
  /// "cannot use a complex-valued model brick in this context" for a real brick.
  complex_mdbrick &complex_brick() const;
  velmor::mdbrick_abstract_common_base &common() const;
  /// Takes b (deleting a different previous brick).
  void set_brick(real_mdbrick *b, const std::string &class_name);
  void set_brick(complex_mdbrick *b, const std::string &class_name);
  /// The brick as a C (real or complex instance as the caller picks); the message, or the
  /// internal error without one, when it is not.
  template <typename C> C &cast(const char *message = nullptr) const {
    C *c = dynamic_cast<C *>(brick_.get());
    if (!c) cast_failed(message);
    return *c;
  }
  /// True for a constraint brick or one derived from it.
  bool is_constraint_brick() const;
  /// The stress projection of a plasticity brick, owned by the object (null otherwise).
  const velmor::abstract_constraints_projection *projection() const { return projection_.get(); }
  /// Takes p (deleting a previous projection) and returns it.
  const velmor::abstract_constraints_projection &set_projection(velmor::abstract_constraints_projection *p);

private:
  [[noreturn]] static void cast_failed(const char *message);
  // Declared before the brick: the brick, which refers to the projection, goes first.
  std::unique_ptr<velmor::abstract_constraints_projection> projection_;
  std::unique_ptr<velmor::mdbrick_abstract_common_base> brick_;
  bool is_complex_ = false;
  std::string class_name_;
};

class velmorint_mdstate : public velmor_object {
public:
  velmorint_mdstate() = default;
  ~velmorint_mdstate() override;
  id_type class_id() const override { return MDSTATE_CLASS_ID; }
  /// 12 bytes per stored matrix entry and 8 per vector element (20 and 16 when complex);
  /// the reduced system is not counted.
  std::size_t memory_size() const override;

  bool is_complex() const { return cstate_ != nullptr; }
  /// The internal error when the object holds the other kind.
  velmor::standard_model_state &real_state() const;
  velmor::standard_complex_model_state &complex_state() const;
  void set_state(velmor::standard_model_state *s);
  void set_state(velmor::standard_complex_model_state *s);
  /// f(state) on the real or the complex state, as the object holds.
  template <typename F> void visit(F &&f) const {
    if (is_complex()) f(complex_state());
    else f(real_state());
  }

private:
  velmor::standard_model_state *rstate_ = nullptr;
  velmor::standard_complex_model_state *cstate_ = nullptr;
};

/// Brick and state handles ("argument N should be a md-brick descriptor, its class is ..."
/// and "... md-state descriptor ..."); writeable refuses read-only objects.
velmorint_mdbrick *to_velmorint_mdbrick(const mexarg_in &a, bool writeable = false);
velmorint_mdstate *to_velmorint_mdstate(const mexarg_in &a, bool writeable = false);
/// True for a handle of a brick object (nothing is taken).
bool is_mdbrick(const mexarg_in &a);

} // namespace velmorint

#endif
