/*
 * Manages the one model a workspace object owns: set replaces it, the destructor deletes it, and
 * memory_size estimates its footprint.
 */
#include "interface/objects/velmorint_models.h"

#include "model/velmor_models.h"
#include "interface/core/velmorint.h"

namespace velmorint {

void (*model_solve_test_hook)(const lavo::iteration_controller &) = nullptr;

velmorint_model::~velmorint_model() { delete md_; }

std::size_t velmorint_model::memory_size() const {
  if (!md_) return 224;
  // The entry count of whichever form holds the tangent matrix: no conversion for a figure.
  if (md_->is_complex())
    return 224 + 20 * std::size_t(md_->tangent_matrix_nnz()) + 48 * md_->complex_rhs().size();
  // With 1000 stored entries and 100 unknowns this gives 224 + 12000 + 2400 = 14624 bytes.
  return 224 + 12 * std::size_t(md_->tangent_matrix_nnz()) + 24 * md_->real_rhs().size();
}

void velmorint_model::set(velmor::model *m) {
  // Passing the model already held must not delete it; null drops the current one.
  if (md_ && md_ != m) delete md_;
  md_ = m;
}

velmorint_model *to_velmorint_model(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_model *>(
      a.to_object_of_class(MODEL_CLASS_ID, " should be a model descriptor, its class is ", writeable));
}

} // namespace velmorint
