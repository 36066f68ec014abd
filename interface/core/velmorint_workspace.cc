#include "interface/core/velmorint_workspace.h"

#include <algorithm>
#include <sstream>

#include "core/dal_singleton.h"
#include "interface/core/velmorint.h"

namespace velmorint {

namespace {

const char *const class_names[VELMOR_NB_CLASS] = {
    "vmCvStruct", "vmEltm",          "vmFem",          "vmGeoTrans",     "vmGlobalFunction",
    "vmInteg",    "vmLevelSet",      "vmMdBrick",      "vmMdState",      "vmMesh",
    "vmMeshFem",  "vmMeshIm",        "vmMeshLevelSet", "vmMesherObject", "vmModel",
    "vmPrecond",  "vmSlice",         "vmSpmat",        "vmPoly"};

// Broken invariants of the stack.
[[noreturn]] void internal_error(int line) {
  throw_internal_error("..\\..\\interface\\src\\velmorint_workspace", line);
}

void erase_value(std::vector<id_type> &v, id_type x) { v.erase(std::remove(v.begin(), v.end(), x), v.end()); }

} // namespace

const char *name_of_velmorint_class_id(id_type cid) {
  return cid < VELMOR_NB_CLASS ? class_names[cid] : "not_a_velmor_class";
}

bool is_workspace_class_id(id_type cid) {
  switch (cid) {
  case CVSTRUCT_CLASS_ID:
  case ELTM_CLASS_ID:
  case GEOTRANS_CLASS_ID:
  case INTEG_CLASS_ID:
  case POLY_CLASS_ID:
    return false;
  default:
    return cid < VELMOR_NB_CLASS;
  }
}

velmor_object::~velmor_object() {
  // Poison the identity so that a dangling pointer shows itself in a debugger.
  workspace_ = id_ = 0x77777777u;
  ikey_ = nullptr;
}

workspace_stack::workspace_stack() {
  push_workspace("main");
  base_ = current_;
}

workspace_stack::~workspace_stack() {
  // The objects still here are deleted as one batch, so that each one's clean-up runs
  // while the objects it depends on still exist.
  batch_.assign(valid_objects_.begin(), valid_objects_.end());
  batch_.erase(std::remove_if(batch_.begin(), batch_.end(), [this](id_type i) { return !object_at(i); }),
               batch_.end());
  for (id_type i : batch_) in_batch_.add(i);
  destroy_batch();
}

velmor_object *workspace_stack::checked_at(id_type id, int missing_line) const {
  velmor_object *o = object_at(id);
  if (!o) internal_error(missing_line);
  return o;
}

id_type workspace_stack::push_object(velmor_object *o) {
  if (o->is_static() && !o->ikey_) internal_error(155);
  id_type id = valid_objects_.first_false();
  // Grow the tables before marking anything, so that a failure leaves them as they were.
  newly_created_.push_back(id);
  bool stored = false;
  try {
    objects_[id] = o;
    stored = true;
    if (o->ikey_) keys_[o->ikey_] = o;
  } catch (...) {
    newly_created_.pop_back();
    if (stored) objects_[id] = nullptr;
    throw;
  }
  valid_objects_.add(id);
  o->workspace_ = current_;
  o->id_ = id;
  newly_created_set_.add(id);
  return id;
}

velmor_object *workspace_stack::object(id_type id, const char *class_name) {
  if (!valid_objects_.is_in(id) || newly_created_set_.is_in(id)) {
    std::stringstream s;
    s << "object " << class_name << " [id=" << id << "] not found";
    throw velmorint_error(s.str());
  }
  return checked_at(id, 221);
}

velmor_object *workspace_stack::object_of_key(const void *key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : it->second;
}

void workspace_stack::add_used_by(velmor_object *user, velmor_object *used) {
  std::vector<id_type> &u = used->used_by_;
  if (std::find(u.begin(), u.end(), user->id_) != u.end()) return;
  u.push_back(user->id_);
  user->uses_.push_back(used->id_);
}

void workspace_stack::remove_used_by(velmor_object *user, velmor_object *used) {
  erase_value(used->used_by_, user->id_);
  erase_value(user->uses_, used->id_);
  if (used->workspace_ == anonymous_workspace) recheck_.push_back(used->id_);
}

// Gathers in batch_ every waiting object whose users are all in the batch, starting from
// id and the waiting objects that lost users. An object can only become deletable through
// one of those or through the deletion of its last user, so following the "uses" links
// from each object that joins finds the same set as sweeping every object, at the cost
// of the objects and links actually involved.
void workspace_stack::collect_deletable(id_type id) {
  work_.assign(1, id);
  work_.insert(work_.end(), recheck_.begin(), recheck_.end());
  recheck_.clear();
  try {
    while (!work_.empty()) {
      id_type x = work_.back();
      work_.pop_back();
      if (!valid_objects_.is_in(x)) {
        if (x == id) internal_error(60);
        continue; // a stale entry of recheck_
      }
      velmor_object *o = checked_at(x, 62);
      if (in_batch_.is_in(x) || o->workspace_ != anonymous_workspace) continue;
      bool all_users_go = true;
      for (id_type u : o->used_by_) {
        if (!valid_objects_.is_in(u)) internal_error(60);
        checked_at(u, 62);
        if (!in_batch_.is_in(u)) {
          all_users_go = false;
          break;
        }
      }
      if (!all_users_go) continue;
      in_batch_.add(x);
      batch_.push_back(x);
      work_.insert(work_.end(), o->uses_.begin(), o->uses_.end());
    }
  } catch (...) {
    for (id_type d : batch_) in_batch_.sup(d);
    batch_.clear();
    throw;
  }
}

// Deletes the objects of batch_ (all marked in in_batch_), in ascending id order: every
// clean-up first, then the unlinking from the objects that stay, then destruction.
void workspace_stack::destroy_batch() {
  std::sort(batch_.begin(), batch_.end());
  for (id_type d : batch_) object_at(d)->clear_wrapped_object();
  for (id_type d : batch_)
    for (id_type y : object_at(d)->uses_)
      if (!in_batch_.is_in(y) && object_at(y)) erase_value(object_at(y)->used_by_, d);
  for (id_type d : batch_) {
    velmor_object *o = object_at(d);
    if (o->ikey_) {
      auto it = keys_.find(o->ikey_);
      if (it != keys_.end() && it->second == o) keys_.erase(it);
    }
    delete o;
    objects_[d] = nullptr;
    valid_objects_.sup(d);
    newly_created_set_.sup(d);
    in_batch_.sup(d);
  }
  batch_.clear();
}

void workspace_stack::delete_object(id_type id) {
  if (!valid_objects_.is_in(id)) {
    std::stringstream s;
    s << "object number " << id << " no longer exists : can't delete it";
    throw velmorint_error(s.str());
  }
  checked_at(id, 99)->workspace_ = anonymous_workspace;
  collect_deletable(id);
  if (!batch_.empty()) destroy_batch();
}

void workspace_stack::undelete_object(id_type id) {
  velmor_object *o = object_at(id);
  if (!o) throw velmorint_error("this object does not exist\n");
  if (o->is_static() && !o->ikey_) throw velmorint_error("o->is_static() && o->ikey == 0");
  if (o->workspace_ == anonymous_workspace) o->workspace_ = current_;
}

void workspace_stack::push_workspace(const std::string &name) {
  id_type wid = valid_workspaces_.first_false();
  workspace_entry &e = workspaces_[wid];
  e.name = name;
  e.parent = current_;
  valid_workspaces_.add(wid);
  current_ = wid;
}

void workspace_stack::pop_workspace() {
  if (!valid_workspaces_.is_in(current_)) internal_error(205);
  if (current_ == base_) internal_error(206);
  id_type popped = current_;
  clear_workspace(popped);
  current_ = workspaces_[popped].parent;
  valid_workspaces_.sup(popped);
}

void workspace_stack::clear_workspace(id_type wid) {
  if (wid == anonymous_workspace) internal_error(191);
  dal::bit_vector ids = valid_objects_;
  for (id_type i : ids) {
    if (!valid_objects_.is_in(i)) continue; // went with an earlier object of this loop
    velmor_object *o = checked_at(i, 99);
    if (o->workspace_ != anonymous_workspace && !valid_workspaces_.is_in(o->workspace_)) internal_error(196);
    if (o->workspace_ == wid) delete_object(i);
  }
}

void workspace_stack::send_object_to_parent_workspace(id_type id) {
  velmor_object *o = object_at(id);
  if (!o) throw velmorint_error("this object does not exist\n");
  if (o->workspace_ == anonymous_workspace) internal_error(176);
  if (!valid_workspaces_.is_in(o->workspace_)) internal_error(177);
  if (current_ == base_ || o->workspace_ != current_) return;
  o->workspace_ = workspaces_[current_].parent;
}

void workspace_stack::send_all_objects_to_parent_workspace() {
  if (current_ == base_) return;
  id_type parent = workspaces_[current_].parent;
  for (id_type i : valid_objects_) {
    velmor_object *o = object_at(i);
    if (o && o->workspace_ == current_) o->workspace_ = parent;
  }
}

void workspace_stack::delete_newly_created_objects() {
  while (!newly_created_.empty()) {
    id_type id = newly_created_.back();
    newly_created_.pop_back();
    // An object of the command may already be gone: deleted by the command itself or
    // together with one of its users.
    if (valid_objects_.is_in(id) && newly_created_set_.is_in(id)) delete_object(id);
  }
  newly_created_set_.clear();
}

void workspace_stack::commit_newly_created_objects() {
  newly_created_.clear();
  newly_created_set_.clear();
}

id_type workspace_stack::count_objects_in_workspace(id_type wid) const {
  id_type n = 0;
  for (id_type i : valid_objects_)
    if (object_at(i) && object_at(i)->workspace_ == wid) ++n;
  return n;
}

workspace_stack &workspace() { return dal::singleton<workspace_stack>::instance(); }

} // namespace velmorint
