// The workspace object of a model (class vmModel): it owns one real or complex model.
#ifndef VELMORINT_MODELS_H
#define VELMORINT_MODELS_H

#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace lavo {
class iteration_controller;
}
namespace velmor {
class model;
}

namespace velmorint {

class velmorint_model : public velmor_object {
public:
  velmorint_model() = default;
  /// Deletes the model when one is attached.
  ~velmorint_model() override;
  id_type class_id() const override { return MODEL_CLASS_ID; }
  /// 224 + 12 per stored entry of the tangent matrix + 24 per unknown (20 and 48 for a
  /// complex model); the model's sizes are brought up to date first.
  std::size_t memory_size() const override;

  velmor::model &model() const { return *md_; }
  /// Attaches m (the previous model, when another one, is deleted).
  void set(velmor::model *m);

private:
  velmor::model *md_ = nullptr;
};

/// A model handle ("argument N should be a model descriptor, its class is ...");
/// writeable refuses read-only objects.
velmorint_model *to_velmorint_model(const mexarg_in &a, bool writeable = false);

/// Called at every convergence test of the model's solve before the interruption check
/// (tests use it to raise an interruption at a chosen test); null in normal use.
extern void (*model_solve_test_hook)(const lavo::iteration_controller &);

} // namespace velmorint

#endif
