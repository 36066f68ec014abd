/*
 * Holds legacy bricks and model states, each in a real or a complex version, behind one object
 * type per kind. A brick is stored through its common base together with a flag that set_brick
 * keeps in step with the pointer, and the typed accessors check that flag before they downcast. A
 * model state has one pointer per version, and a non-null complex pointer marks it as complex.
 * Asking for the wrong version throws.
 */
#include "interface/objects/velmorint_mdbrick.h"

#include "mechanics/velmor_plasticity.h"

#include "legacy/velmor_mdbrick_constraint.h"
#include "interface/core/velmorint.h"

namespace velmorint {

namespace {
const char *const this_source = "..\\..\\interface\\src\\velmorint_mdbrick";
}

// Defined here because the header only forward-declares the projection, and its unique_ptr needs
// the complete type to delete it.
velmorint_mdbrick::~velmorint_mdbrick() = default;

const velmor::abstract_constraints_projection &
velmorint_mdbrick::set_projection(velmor::abstract_constraints_projection *p) {
  // The previous projection dies here, so a brick built on it must not be used afterwards.
  projection_.reset(p);
  return *p;
}

real_mdbrick &velmorint_mdbrick::real_brick() const {
  if (is_complex_) throw velmorint_error("cannot use a real-valued model brick in this context");
  // The static_cast is valid only because set_brick sets the flag with the pointer.
  return static_cast<real_mdbrick &>(common());
}

complex_mdbrick &velmorint_mdbrick::complex_brick() const {
  if (!is_complex_) throw velmorint_error("cannot use a complex-valued model brick in this context");
  return static_cast<complex_mdbrick &>(common());
}

velmor::mdbrick_abstract_common_base &velmorint_mdbrick::common() const {
  // An object starts without a brick, so every accessor that goes through here fails until
  // set_brick is called.
  if (!brick_) throw_internal_error(this_source, 24);
  return *brick_;
}

void velmorint_mdbrick::set_brick(real_mdbrick *b, const std::string &name) {
  // Resetting a unique_ptr to the pointer it already holds would delete the brick and keep a
  // dangling pointer. With this test, the same brick can be passed again to change its name.
  if (brick_.get() != b) brick_.reset(b);
  is_complex_ = false;
  class_name_ = name;
}

void velmorint_mdbrick::set_brick(complex_mdbrick *b, const std::string &name) {
  if (brick_.get() != b) brick_.reset(b);
  is_complex_ = true;
  class_name_ = name;
}

// The two versions are unrelated template instances, so the flag picks which one to test. Without
// a brick the cast gives null and the answer is false.
bool velmorint_mdbrick::is_constraint_brick() const {
  if (is_complex_) return dynamic_cast<velmor::mdbrick_constraint<velmor::standard_complex_model_state> *>(brick_.get());
  return dynamic_cast<velmor::mdbrick_constraint<velmor::standard_model_state> *>(brick_.get());
}

void velmorint_mdbrick::cast_failed(const char *message) {
  if (message) throw velmorint_error(message);
  throw_internal_error(this_source, 49);
}

velmorint_mdstate::~velmorint_mdstate() {
  delete rstate_;
  delete cstate_;
}

std::size_t velmorint_mdstate::memory_size() const {
  auto size_of = [](const auto &s, std::size_t per_entry, std::size_t per_value) {
    // A real state with 100 matrix entries in both matrices together and 30 vector elements counts
    // 12 * 100 + 8 * 30 = 1440 bytes.
    return per_entry * (std::size_t(s.tangent_matrix().nnz()) + s.constraints_matrix().nnz()) +
           per_value * (s.constraints_rhs().size() + s.residual().size() + s.state().size());
  };
  if (cstate_) return size_of(*cstate_, 20, 16);
  if (rstate_) return size_of(*rstate_, 12, 8);
  return 0;
}

velmor::standard_model_state &velmorint_mdstate::real_state() const {
  if (cstate_ || !rstate_) throw_internal_error(this_source, 68);
  return *rstate_;
}

velmor::standard_complex_model_state &velmorint_mdstate::complex_state() const {
  if (!cstate_) throw_internal_error(this_source, 73);
  return *cstate_;
}

void velmorint_mdstate::set_state(velmor::standard_model_state *s) {
  // Passing the state already held must not delete it.
  if (rstate_ != s) delete rstate_;
  rstate_ = s;
}

void velmorint_mdstate::set_state(velmor::standard_complex_model_state *s) {
  if (cstate_ != s) delete cstate_;
  cstate_ = s;
}

velmorint_mdbrick *to_velmorint_mdbrick(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mdbrick *>(
      a.to_object_of_class(MDBRICK_CLASS_ID, " should be a md-brick descriptor, its class is ", writeable));
}

velmorint_mdstate *to_velmorint_mdstate(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mdstate *>(
      a.to_object_of_class(MDSTATE_CLASS_ID, " should be a md-state descriptor, its class is ", writeable));
}

bool is_mdbrick(const mexarg_in &a) {
  id_type id, cid;
  // The class id is read only after is_object_id has accepted the argument, so a number or string
  // gives false.
  return a.is_object_id(&id, &cid) && cid == MDBRICK_CLASS_ID;
}

} // namespace velmorint
