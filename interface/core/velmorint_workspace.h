// The workspace stack: every library object that the host can name by a handle lives
// here, wrapped in a velmor_object. The stack gives it an id, records which workspace
// holds it and which objects use it, and deletes it when the user deletes it, when its
// workspace is cleared or popped, or when the command that created it fails.
//
// Workspaces nest; the stack starts with "main" (id 0). An object deleted by the user
// while other objects still use it waits in the anonymous workspace (id 0xFFFFFFFF) and
// goes with the last of its users.
#ifndef VELMORINT_WORKSPACE_H
#define VELMORINT_WORKSPACE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/dal_basic.h"

namespace velmorint {

typedef std::uint32_t id_type;

/// Class ids of handles; the names of name_of_velmorint_class_id follow this order.
enum velmor_class_id : id_type {
  CVSTRUCT_CLASS_ID = 0,
  ELTM_CLASS_ID,
  FEM_CLASS_ID,
  GEOTRANS_CLASS_ID,
  GLOBAL_FUNCTION_CLASS_ID,
  INTEG_CLASS_ID,
  LEVELSET_CLASS_ID,
  MDBRICK_CLASS_ID,
  MDSTATE_CLASS_ID,
  MESH_CLASS_ID,
  MESHFEM_CLASS_ID,
  MESHIM_CLASS_ID,
  MESH_LEVELSET_CLASS_ID,
  MESHER_OBJECT_CLASS_ID,
  MODEL_CLASS_ID,
  PRECOND_CLASS_ID,
  SLICE_CLASS_ID,
  SPMAT_CLASS_ID,
  POLY_CLASS_ID,
  VELMOR_NB_CLASS
};

/// "vmCvStruct" .. "vmPoly" for the 19 class ids, "not_a_velmor_class" beyond.
const char *name_of_velmorint_class_id(id_type cid);

/// True for the classes whose handles carry workspace ids. Convex structures, elementary
/// matrix types, geometric transformations and integration methods carry ids of their
/// own tables (which overlap workspace ids), and no object is of the polynomial class.
bool is_workspace_class_id(id_type cid);

class workspace_stack;

/// Base of every workspace object.
class velmor_object {
public:
  /// Bits of flags(): the wrapper does not own its library object; the object is read-only.
  enum { STATIC_OBJ = 1, CONST_OBJ = 2 };

  velmor_object() = default;
  velmor_object(const velmor_object &) = delete;
  velmor_object &operator=(const velmor_object &) = delete;
  virtual ~velmor_object();

  virtual id_type class_id() const = 0;
  /// Bytes used, shown by the workspace statistics.
  virtual std::size_t memory_size() const { return 0; }
  /// Called on every object of a deletion batch before any of them is destroyed, so that
  /// a library object can detach from those it depends on while they still exist.
  virtual void clear_wrapped_object() {}

  id_type get_workspace() const { return workspace_; }
  id_type get_id() const { return id_; }
  /// Ids of the objects that use this one, in order of insertion, each once.
  const std::vector<id_type> &get_used_by() const { return used_by_; }

  /// The wrapped library object, key of the stack's key map (null: none). Set before
  /// push_object; a static object must have one.
  const void *ikey() const { return ikey_; }
  void set_ikey(const void *k) { ikey_ = k; }
  unsigned flags() const { return flags_; }
  void set_flags(unsigned f) { flags_ = f; }
  bool is_static() const { return (flags_ & STATIC_OBJ) != 0; }
  bool is_const() const { return (flags_ & CONST_OBJ) != 0; }

private:
  friend class workspace_stack;
  id_type workspace_ = 0;
  id_type id_ = 0;
  std::vector<id_type> used_by_;
  const void *ikey_ = nullptr;
  unsigned flags_ = 0;
  // The reverse of used_by_: the objects this one uses. Lets a deletion visit only the
  // objects it can free instead of sweeping the whole table.
  std::vector<id_type> uses_;
};

/// A workspace: its name and the workspace that was current when it was pushed.
struct workspace_entry {
  std::string name = "invalid";
  id_type parent = 0xFFFFFFFEu;
};

class workspace_stack {
public:
  /// The workspace of objects deleted by the user and still used by others.
  static constexpr id_type anonymous_workspace = 0xFFFFFFFFu;

  /// One workspace, "main" (id 0), current and base, its parent the anonymous id.
  workspace_stack();
  /// Deletes the objects still held (clean-up of every object first, then destruction),
  /// so nothing outlives the library.
  ~workspace_stack();
  workspace_stack(const workspace_stack &) = delete;
  workspace_stack &operator=(const workspace_stack &) = delete;

  /// Takes ownership of o, gives it the lowest free id and the current workspace, and
  /// lists it as created by the running command. A static object without key is an
  /// internal error (the object is then still the caller's).
  id_type push_object(velmor_object *o);

  /// The object of id, when that id is valid and was not created by the running command;
  /// else throws velmorint_error "object <class_name> [id=<id>] not found".
  velmor_object *object(id_type id, const char *class_name = "");
  /// The object wrapping library object key, or null.
  velmor_object *object_of_key(const void *key) const;
  /// The object stored at id, or null (no visibility rule): read access for statistics.
  velmor_object *object_at(id_type id) const { return objects_[id]; }

  /// Records that user uses used (once).
  void add_used_by(velmor_object *user, velmor_object *used);
  /// Removes user from the users of used.
  void remove_used_by(velmor_object *user, velmor_object *used);

  /// Sends the object to the anonymous workspace, then deletes every waiting object none
  /// of whose users remain. Throws velmorint_error "object number <id> no longer exists :
  /// can't delete it" for an id that is not valid.
  void delete_object(id_type id);
  /// Brings an object waiting for deletion back into the current workspace; an object in a
  /// workspace stays. Throws "this object does not exist\n" when id holds no object.
  void undelete_object(id_type id);

  /// Opens a workspace named name above the current one.
  void push_workspace(const std::string &name);
  /// Clears the current workspace and makes its parent current. The base workspace cannot
  /// be popped (internal error).
  void pop_workspace();
  /// Deletes every object of workspace wid (those still used elsewhere wait).
  void clear_workspace(id_type wid);
  /// Moves an object of the current workspace one level up, so that it survives the next
  /// pop. Objects of other workspaces, and every object while "main" is current, stay
  /// where they are: they would otherwise be deleted or change level behind the user.
  void send_object_to_parent_workspace(id_type id);
  /// The same for every object of the current workspace.
  void send_all_objects_to_parent_workspace();

  /// The running command failed: deletes the objects it created, last created first.
  void delete_newly_created_objects();
  /// The running command succeeded: its objects become ordinary workspace objects.
  void commit_newly_created_objects();

  id_type get_current_workspace() const { return current_; }
  id_type get_base_workspace() const { return base_; }
  const dal::bit_vector &get_obj_list() const { return valid_objects_; }
  const dal::bit_vector &get_wrk_list() const { return valid_workspaces_; }
  /// The entry of wid; name "invalid" for an id never used.
  const workspace_entry &get_workspace_entry(id_type wid) const { return workspaces_[wid]; }
  /// Number of valid objects held by workspace wid (linear in the number of objects).
  id_type count_objects_in_workspace(id_type wid) const;

private:
  id_type current_ = anonymous_workspace;
  id_type base_ = 0;
  dal::dynamic_array<velmor_object *> objects_;
  dal::bit_vector valid_objects_;
  dal::dynamic_array<workspace_entry> workspaces_;
  dal::bit_vector valid_workspaces_;
  std::map<const void *, velmor_object *> keys_;
  std::vector<id_type> newly_created_;
  dal::bit_vector newly_created_set_;
  // Waiting objects that lost a user since the last deletion: they may have become
  // deletable, so the next deletion looks at them too.
  std::vector<id_type> recheck_;
  // Scratch of one deletion, kept to avoid allocating per deletion.
  std::vector<id_type> batch_, work_;
  dal::bit_vector in_batch_;

  velmor_object *checked_at(id_type id, int missing_line) const;
  void collect_deletable(id_type id);
  void destroy_batch();
};

/// The process-wide stack, created on first use.
workspace_stack &workspace();

} // namespace velmorint

#endif
