// Context dependencies: objects built on others (spaces and integration methods on a
// mesh, cut meshes, ...) are marked when what they depend on changes, and bring
// themselves up to date the next time they are used. Marking is cheap and recursive;
// the work happens in update_from_context.
#ifndef VELMOR_CONTEXT_H
#define VELMOR_CONTEXT_H

#include <vector>

namespace velmor {

class context_dependencies {
public:
  enum context_state { context_valid = 0, context_changed = 1, context_invalid = 2 };

  context_dependencies() = default;
  /// A copy starts valid and unlinked: dependencies are never copied.
  context_dependencies(const context_dependencies &) {}
  context_dependencies &operator=(const context_dependencies &) { return *this; }
  /// Marks every transitive dependent invalid and unlinks this object.
  virtual ~context_dependencies();

  /// Brings the object in line with its dependencies; called by context_check only.
  virtual void update_from_context() const = 0;

  /// Makes this object depend on d (once). d is brought up to date first; an invalid d
  /// throws "Invalid context" before anything is linked.
  void add_dependency(const context_dependencies &d) const;
  /// Unlinks d from this object's dependencies (nothing when it is not one of them): what
  /// a change undone had made this object depend on.
  void remove_dependency(const context_dependencies &d) const;
  /// Announces a change: valid dependents become changed, depth first. A second touch
  /// before any dependent looked at this object walks nothing.
  void touch() const;
  /// Brings the object up to date; true when an update ran. Throws "Invalid context"
  /// when something it depends on was destroyed.
  bool context_check() const;

  context_state state() const { return state_; }
  bool is_context_valid() const { return state_ == context_valid; }
  bool is_touched() const { return touched_; }
  const std::vector<const context_dependencies *> &dependencies() const { return dependencies_; }
  const std::vector<const context_dependencies *> &dependents() const { return dependents_; }

private:
  mutable context_state state_ = context_valid;
  mutable bool touched_ = false;
  mutable std::vector<const context_dependencies *> dependencies_;
  mutable std::vector<const context_dependencies *> dependents_;

  void invalidate() const;
};

} // namespace velmor

#endif
