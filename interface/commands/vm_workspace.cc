// vm_workspace: nested workspaces (push, pop, keep, clear), their printout, the class name
// of a handle, and the registry of stored library objects.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "core/core_error.h"
#include "core/dal_static_stored_objects.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Used in place of __FILE__ in the errors raised here, with fixed numbers beside it, so their
// texts stay the same when the code moves.
const char *const this_source = "..\\..\\interface\\src\\vm_workspace";

struct sub_vm_workspace : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};

typedef sub_command_table<sub_vm_workspace> table_type;

void print_object(std::ostream &o, const velmor_object &obj) {
  // A brick shows its kind in the column after the class name.
  const velmorint_mdbrick *b = dynamic_cast<const velmorint_mdbrick *>(&obj);
  // setw holds for the next item only, so each column sets its own. Id 7 is padded to four
  // characters; a class name longer than 14 is not cut but pushes the rest of the line to the
  // right.
  o << " ID" << std::setw(4) << obj.get_id() << " " << std::setw(14) << name_of_velmorint_class_id(obj.class_id())
    << std::setw(20) << (b ? "(" + b->class_name() + ")" : std::string()) << "   " << std::setw(9) << obj.memory_size() << " bytes"
    << (obj.is_static() ? " * " : "   ") << (obj.is_const() ? "Const" : "     ");
  if (!obj.get_used_by().empty()) {
    o << " used by ";
    for (id_type u : obj.get_used_by()) o << " ID" << u;
  }
  o << "\n";
}

// Writes the header of workspace w (or of the anonymous one) and one line per object.
void workspace_stat(std::ostream &o, id_type w) {
  workspace_stack &ws = workspace();
  std::stringstream s;
  if (w == workspace_stack::anonymous_workspace) {
    s << "Anonymous workspace (objects waiting for deletion)\n";
  } else {
    // The list is checked before the entry is read, so an id that is not a listed workspace ends
    // in an internal error.
    if (!ws.get_wrk_list().is_in(w)) throw_internal_error(this_source, 52);
    s << "Workspace " << w << " [" << ws.get_workspace_entry(w).name << " -- " << ws.count_objects_in_workspace(w)
      << " objects]\n";
  }
  // Goes through the objects of all workspaces and keeps those that belong to w. The null test has
  // to come first, because get_workspace is called on the pointer.
  for (id_type i : ws.get_obj_list()) {
    const velmor_object *obj = ws.object_at(i);
    if (obj && obj->get_workspace() == w) print_object(s, *obj);
  }
  // Built whole first, so a failure leaves no half printout in the message.
  o << s.str();
}

void workspace_stats(std::ostream &o) {
  workspace_stack &ws = workspace();
  // The anonymous workspace is printed only when it holds something; the listed ones are printed
  // even when empty.
  if (ws.count_objects_in_workspace(workspace_stack::anonymous_workspace) > 0)
    workspace_stat(o, workspace_stack::anonymous_workspace);
  for (id_type w : ws.get_wrk_list()) workspace_stat(o, w);
}

// Moves each object named in the remaining arguments one level up. With no arguments the loop does
// nothing, which lets "pop" share it although its handles are optional.
void keep_arguments(mexargs_in &in) {
  workspace_stack &ws = workspace();
  while (in.remaining()) {
    mexarg_in &a = in.pop();
    id_type id, cid;
    a.to_velmor_object(&id, &cid);
    // A handle to no object gets the workspace's own "does not exist" text; a handle of a
    // class outside the workspace, or not matching its object, is refused as a bad argument.
    if (!is_workspace_class_id(cid) || ws.object_at(id)) a.to_workspace_object();
    ws.send_object_to_parent_workspace(id);
  }
}

// Defines and registers one sub-command in a block of its own, so that the name subc can be used
// again each time. It relies on a map called m at the place of use. The body is a single macro
// argument: a comma outside parentheses, as in a declaration of two variables, would split it and
// break the expansion.
#define VM_WORKSPACE_SUB(name, imin, imax, omin, omax, sig, code)                                     \
  {                                                                                                   \
    struct subc : public sub_vm_workspace {                                                           \
      void run(mexargs_in &in, mexargs_out &out) override {                                          \
        (void)in;                                                                                     \
        (void)out;                                                                                    \
        code                                                                                          \
      }                                                                                               \
    };                                                                                                \
    table_type::add<subc>(m, name, imin, imax, omin, omax, sig);                                      \
  }

void fill_table(table_type::map_type &m) {
  VM_WORKSPACE_SUB("push", 0, 1, 0, 0, "[NAME] -> -", {
    std::string name = in.remaining() ? in.pop().to_string() : std::string("unnamed");
    workspace().push_workspace(name);
  });
  // The main workspace is refused before any object is moved. The named objects must go to the
  // parent before pop_workspace, while their own workspace is still the current one.
  VM_WORKSPACE_SUB("pop", 0, 256, 0, 0, "[OBJ] ...256 -> -", {
    workspace_stack &ws = workspace();
    if (ws.get_current_workspace() == ws.get_base_workspace())
      throw velmorint_error("Can't pop main workspace");
    keep_arguments(in);
    ws.pop_workspace();
  });
  // Writes to the informational stream, so the printout reaches the caller as the info text of a
  // successful command.
  VM_WORKSPACE_SUB("stat", 0, 0, 0, 0, "- -> -", {
    std::ostream &o = infomsg();
    workspace_stat(o, workspace().get_current_workspace());
    o << "\n";
  });
  VM_WORKSPACE_SUB("stats", 0, 0, 0, 0, "- -> -", {
    std::ostream &o = infomsg();
    workspace_stats(o);
    o << "\n";
  });
  VM_WORKSPACE_SUB("keep", 1, 256, 0, 0, "OBJ ...256 -> -", { keep_arguments(in); });
  VM_WORKSPACE_SUB("keep all", 0, 0, 0, 0, "- -> -", { workspace().send_all_objects_to_parent_workspace(); });
  // Makes no pop_workspace call, so unlike "pop" it is also accepted in the main workspace.
  VM_WORKSPACE_SUB("clear", 0, 0, 0, 0, "- -> -", {
    workspace_stack &ws = workspace();
    ws.clear_workspace(ws.get_current_workspace());
  });
  // Pops down to the main workspace, which is then cleared because it cannot be popped. With two
  // workspaces pushed on the main one, this makes two pops and one clear.
  VM_WORKSPACE_SUB("clear all", 0, 0, 0, 0, "- -> -", {
    workspace_stack &ws = workspace();
    while (ws.get_current_workspace() != ws.get_base_workspace()) ws.pop_workspace();
    ws.clear_workspace(ws.get_base_workspace());
  });
  // Only the class id is needed, hence the null for the object id. There is no
  // is_workspace_class_id test here, unlike in keep_arguments.
  VM_WORKSPACE_SUB("class name", 1, 1, 0, 1, "OBJ -> ?", {
    id_type cid = 0;
    in.pop().to_velmor_object(nullptr, &cid);
    out.pop().from_string(name_of_velmorint_class_id(cid));
  });
  // Throws whatever the arguments are, so the caller is told about the missing rpc support.
  VM_WORKSPACE_SUB("connect", 0, -1, 0, -1, "[...] -> -", {
    throw velmorint_error(lavo::error_location_prefix(this_source, 249) +
                          "cannot connect: the toolbox was built without rpc support");
  });
  // Prints straight to std::cout, not to infomsg(), so the list is not part of the info text
  // returned to the caller.
  VM_WORKSPACE_SUB("list static objects", 0, -1, 0, -1, "[...] -> -", { dal::list_stored_objects(std::cout); });
  VM_WORKSPACE_SUB("nb static objects", 0, -1, 0, 1, "[...] -> N",
                   { out.pop().from_integer(int(dal::nb_stored_objects())); });
}
const table_listing listed("vm_workspace", "", list_of<table_type, fill_table>);

} // namespace

void vm_workspace(mexargs_in &in, mexargs_out &out) {
  // Static, so the table is kept from one call to the next.
  static table_type table;
  table.dispatch(fill_table, in, out);
}

} // namespace velmorint
