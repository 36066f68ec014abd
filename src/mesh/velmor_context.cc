/*
 * Links objects in both directions, so a change travels to the dependents and an update pulls from
 * the dependencies. touch only sets marks; context_check later updates the dependencies first and
 * then the object. Invalid is final: no path here leads back from it.
 */
#include "mesh/velmor_context.h"

#include <algorithm>

#include "core/core_error.h"

namespace velmor {

namespace {
void erase_all(std::vector<const context_dependencies *> &v, const context_dependencies *p) {
  v.erase(std::remove(v.begin(), v.end(), p), v.end());
}
} // namespace

context_dependencies::~context_dependencies() {
  // Must precede the unlinking, because it walks dependents_.
  invalidate();
  for (const context_dependencies *d : dependencies_) erase_all(d->dependents_, this);
  for (const context_dependencies *d : dependents_) erase_all(d->dependencies_, this);
}

void context_dependencies::add_dependency(const context_dependencies &d) const {
  d.context_check();
  // Rearms touch, so that the next change also reaches the new dependent.
  d.touched_ = false;
  if (std::find(dependencies_.begin(), dependencies_.end(), &d) != dependencies_.end()) return;
  dependencies_.push_back(&d);
  d.dependents_.push_back(this);
}

void context_dependencies::remove_dependency(const context_dependencies &d) const {
  erase_all(dependencies_, &d);
  erase_all(d.dependents_, this);
}

void context_dependencies::touch() const {
  if (touched_) return;
  touched_ = true;
  for (const context_dependencies *d : dependents_)
    if (d->state_ == context_valid) {
      d->state_ = context_changed;
      d->touch();
    }
}

bool context_dependencies::context_check() const {
  switch (state_) {
  case context_valid: return false;
  case context_changed:
    // Valid first, so that a cycle of dependencies ends instead of recursing.
    state_ = context_valid;
    for (const context_dependencies *d : dependencies_) {
      d->context_check();
      // Without this reset, the dependency's next touch would return early and this object would
      // miss it.
      d->touched_ = false;
    }
    update_from_context();
    return true;
  case context_invalid: break;
  }
  LAVO_THROW_ERROR("Invalid context");
}

void context_dependencies::invalidate() const {
  if (state_ == context_invalid) return;
  state_ = context_invalid;
  for (const context_dependencies *d : dependents_) d->invalidate();
}

} // namespace velmor
