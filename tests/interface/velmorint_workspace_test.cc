// The workspace stack: ids, visibility of a running command's objects, deletion with the
// objects that use them, nested workspaces and their errors. Each test builds its own
// stack, so nothing leaks between tests.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/core/velmorint.h"
#include "interface/core/velmorint_workspace.h"
#include "vmi_test_records.h"

using namespace velmorint;

namespace {

typedef std::vector<std::string> event_log;
using testrec::error_of;

// An object that records its clean-up and destruction.
class logged_object : public velmor_object {
public:
  // The log is held by reference and written to by the destructor, so it must outlive the object.
  logged_object(event_log &log, std::string name, id_type cid = MESH_CLASS_ID)
      : log_(log), name_(std::move(name)), cid_(cid) {}
  ~logged_object() override { log_.push_back("destroy " + name_); }
  id_type class_id() const override { return cid_; }
  void clear_wrapped_object() override { log_.push_back("clear " + name_); }

private:
  event_log &log_;
  std::string name_;
  id_type cid_;
};

class WorkspaceStack : public testing::Test {
protected:
  // Declared before ws, and therefore destroyed after it: objects still in the stack write to the
  // log while the stack goes down.
  event_log log;
  std::unique_ptr<workspace_stack> ws{new workspace_stack()};

  // Pushes an object and ends its "command" at once, so that it can be looked up.
  id_type add(const std::string &name, id_type cid = MESH_CLASS_ID) {
    // The stack takes over the raw pointer and destroys the object when it is deleted or when the
    // stack itself ends.
    id_type id = ws->push_object(new logged_object(log, name, cid));
    ws->commit_newly_created_objects();
    return id;
  }
  // Records that user needs used. Both must be committed already, since object() does not find the
  // objects of a running command.
  void uses(id_type user, id_type used) { ws->add_used_by(ws->object(user), ws->object(used)); }
  bool valid(id_type id) const { return ws->get_obj_list().is_in(id); }
};

// The path is fixed text and the number is part of the expected message, so the numbers given in
// the Errors test must agree with those the stack reports, character for character.
std::string internal_error_text(int line) {
  return "Error in ..\\..\\interface\\src\\velmorint_workspace, line " + std::to_string(line) +
         " : \nvelmor-interface: internal error\n";
}

// Workspace 0 is "main", and its parent is the anonymous workspace. Asking for an id that does not
// exist, such as 7, gives an entry named "invalid" instead of an error.
TEST_F(WorkspaceStack, FreshStackHasMainOnly) {
  EXPECT_EQ(ws->get_current_workspace(), 0u);
  EXPECT_EQ(ws->get_base_workspace(), 0u);
  EXPECT_EQ(ws->get_wrk_list().card(), 1u);
  EXPECT_EQ(ws->get_workspace_entry(0).name, "main");
  EXPECT_EQ(ws->get_workspace_entry(0).parent, workspace_stack::anonymous_workspace);
  EXPECT_EQ(ws->get_workspace_entry(7).name, "invalid");
  EXPECT_EQ(ws->get_workspace_entry(7).parent, 0xFFFFFFFEu);
}

// Ids 0 to 4 are taken, then 3 and 1 are freed in that order. The next objects get 1, then 3, then
// 5: the lowest free id wins, not the one freed last.
TEST_F(WorkspaceStack, IdsAreLowestFreeAndReused) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(add("o" + std::to_string(i)), id_type(i));
  ws->delete_object(3);
  ws->delete_object(1);
  EXPECT_EQ(add("a"), 1u);
  EXPECT_EQ(add("b"), 3u);
  EXPECT_EQ(add("c"), 5u);
  EXPECT_EQ(ws->object(3)->get_id(), 3u);
  EXPECT_EQ(ws->object(3)->get_workspace(), 0u);
}

TEST_F(WorkspaceStack, RunningCommandObjectsAreInvisibleUntilItEnds) {
  id_type id = ws->push_object(new logged_object(log, "m"));
  // The class name given by the caller only serves the message. Without one its place stays empty,
  // which explains the two blanks in the text expected further down.
  EXPECT_EQ(error_of([&] { ws->object(id, "vmMesh"); }), "object vmMesh [id=0] not found");
  ws->commit_newly_created_objects();
  EXPECT_EQ(ws->object(id, "vmMesh")->get_id(), id);
  EXPECT_EQ(error_of([&] { ws->object(9); }), "object  [id=9] not found");
}

TEST_F(WorkspaceStack, FailedCommandDeletesItsObjectsLastFirst) {
  id_type old = add("old");
  id_type a = ws->push_object(new logged_object(log, "five"));
  id_type b = ws->push_object(new logged_object(log, "six"));
  // object_at() is needed here because neither object is committed and object() would throw. The
  // relation says that "six" uses "five", so "five" cannot go before it.
  ws->add_used_by(ws->object_at(b), ws->object_at(a));
  ws->delete_newly_created_objects();
  // "six" goes first; "five", no longer used, goes with the next sweep at once.
  EXPECT_EQ(log, (event_log{"clear six", "destroy six", "clear five", "destroy five"}));
  EXPECT_FALSE(valid(a));
  EXPECT_FALSE(valid(b));
  EXPECT_TRUE(valid(old));
  // The ids are free again, as if the command never ran.
  EXPECT_EQ(add("next"), a);
}

TEST_F(WorkspaceStack, UsedObjectWaitsForItsLastUser) {
  id_type mesh = add("mesh"), mf1 = add("mf1"), mf2 = add("mf2");
  uses(mf1, mesh);
  uses(mf2, mesh);
  uses(mf2, mesh); // recorded once
  EXPECT_EQ(ws->object(mesh)->get_used_by(), (std::vector<id_type>{mf1, mf2}));

  // An object still in use is not destroyed: it moves to the anonymous workspace, keeps its id and
  // waits there without being cleaned up.
  ws->delete_object(mesh);
  EXPECT_TRUE(valid(mesh));
  EXPECT_EQ(ws->object(mesh)->get_workspace(), workspace_stack::anonymous_workspace);
  EXPECT_TRUE(log.empty());

  // The deleted user is also struck from the list of the mesh, which still waits for mf2.
  ws->delete_object(mf1);
  EXPECT_EQ(log, (event_log{"clear mf1", "destroy mf1"}));
  EXPECT_EQ(ws->object(mesh)->get_used_by(), (std::vector<id_type>{mf2}));

  log.clear();
  // With its last user gone, the waiting mesh is swept in the same call.
  ws->delete_object(mf2);
  // Every clean-up runs before any destruction, in ascending id order.
  EXPECT_EQ(log, (event_log{"clear mesh", "clear mf2", "destroy mesh", "destroy mf2"}));
  EXPECT_FALSE(valid(mesh));
}

TEST_F(WorkspaceStack, DeletionFollowsChainsOfWaitingObjects) {
  // a <- b <- c (c uses b, b uses a); a and b deleted first wait for c.
  id_type a = add("a"), b = add("b"), c = add("c"), d = add("d");
  uses(b, a);
  uses(c, b);
  uses(d, a); // a is also used by d, which stays
  ws->delete_object(a);
  ws->delete_object(b);
  // Deleting c leaves b without users, so both go together. That strikes b from the users of a,
  // but d remains, so a keeps waiting.
  ws->delete_object(c);
  EXPECT_EQ(log, (event_log{"clear b", "clear c", "destroy b", "destroy c"}));
  EXPECT_TRUE(valid(a));
  EXPECT_EQ(ws->object(a)->get_used_by(), (std::vector<id_type>{d}));
  // Deleting a waiting object again is no error: it sweeps anew.
  ws->delete_object(a);
  EXPECT_TRUE(valid(a));
}

TEST_F(WorkspaceStack, LosingAUserLetsTheNextDeletionSweepAWaitingObject) {
  id_type mesh = add("mesh"), mf = add("mf"), other = add("other");
  uses(mf, mesh);
  ws->delete_object(mesh);
  // Removing the relation does not destroy anything by itself. The mesh has no user left, yet
  // stays until some deletion, here of an unrelated object, sweeps the anonymous workspace.
  ws->remove_used_by(ws->object(mf), ws->object(mesh));
  EXPECT_TRUE(valid(mesh));
  ws->delete_object(other);
  EXPECT_FALSE(valid(mesh));
  EXPECT_TRUE(valid(mf));
}

TEST_F(WorkspaceStack, UndeleteBringsAWaitingObjectBack) {
  id_type mesh = add("mesh"), mf = add("mf");
  uses(mf, mesh);
  ws->push_workspace("w");
  ws->delete_object(mesh);
  // The object returns to the current workspace, here 1, and not to main where it was created. It
  // is no longer waiting, so deleting its last user leaves it alive.
  ws->undelete_object(mesh);
  EXPECT_EQ(ws->object(mesh)->get_workspace(), 1u);
  ws->delete_object(mf);
  EXPECT_TRUE(valid(mesh));
  // An object in a workspace is left where it is.
  ws->undelete_object(mesh);
  EXPECT_EQ(ws->object(mesh)->get_workspace(), 1u);
}

TEST_F(WorkspaceStack, PopDeletesTheWorkspaceObjectsNotKept) {
  id_type kept_before = add("main obj");
  ws->push_workspace("w1");
  EXPECT_EQ(ws->get_current_workspace(), 1u);
  EXPECT_EQ(ws->get_workspace_entry(1).parent, 0u);
  id_type kept = add("kept"), dropped = add("dropped"), used = add("used");
  uses(kept_before, used); // an object of main uses one of w1
  // Must come before the pop, which deletes what is still in the workspace. The object "used" was
  // not kept either, but an object of main needs it, so it waits in the anonymous workspace.
  ws->send_object_to_parent_workspace(kept);
  ws->pop_workspace();
  EXPECT_EQ(ws->get_current_workspace(), 0u);
  EXPECT_FALSE(ws->get_wrk_list().is_in(1));
  EXPECT_EQ(ws->object(kept)->get_workspace(), 0u);
  EXPECT_FALSE(valid(dropped));
  EXPECT_EQ(ws->object(used)->get_workspace(), workspace_stack::anonymous_workspace);
  // The popped id is reused.
  ws->push_workspace("again");
  EXPECT_EQ(ws->get_current_workspace(), 1u);
  EXPECT_EQ(ws->get_workspace_entry(1).name, "again");
}

TEST_F(WorkspaceStack, KeepMovesOnlyObjectsOfTheCurrentWorkspaceOneLevelUp) {
  id_type in_main = add("in main");
  // In main there is no level above: objects stay (they would be deleted otherwise).
  ws->send_object_to_parent_workspace(in_main);
  ws->send_all_objects_to_parent_workspace();
  EXPECT_EQ(ws->object(in_main)->get_workspace(), 0u);
  // Any deletion sweeps the anonymous workspace, which is the parent of main. Had the two calls
  // above moved the object there, it would vanish here.
  ws->delete_object(add("unrelated"));
  EXPECT_TRUE(valid(in_main));

  ws->push_workspace("w1");
  id_type in_w1 = add("in w1");
  ws->push_workspace("w2");
  id_type a = add("a"), b = add("b");
  // An object of an outer workspace does not move down a level.
  ws->send_object_to_parent_workspace(in_main);
  ws->send_object_to_parent_workspace(in_w1);
  EXPECT_EQ(ws->object(in_main)->get_workspace(), 0u);
  EXPECT_EQ(ws->object(in_w1)->get_workspace(), 1u);
  // Only a and b, which belong to workspace 2, move up to workspace 1. The object in_w1 stays in 1
  // because it was not in the current workspace.
  ws->send_all_objects_to_parent_workspace();
  EXPECT_EQ(ws->object(a)->get_workspace(), 1u);
  EXPECT_EQ(ws->object(b)->get_workspace(), 1u);
}

TEST_F(WorkspaceStack, ClearDeletesTheWorkspaceObjectsOnly) {
  id_type keep = add("main");
  ws->push_workspace("w1");
  id_type a = add("a"), b = add("b"), c = add("c");
  uses(b, a);
  uses(keep, c);
  // a is used by b, but both belong to the workspace and go together. c has a user in main, so it
  // leaves workspace 1 and becomes the one object waiting in the anonymous workspace.
  ws->clear_workspace(1);
  EXPECT_TRUE(valid(keep));
  EXPECT_FALSE(valid(a));
  EXPECT_FALSE(valid(b));
  EXPECT_EQ(ws->object(c)->get_workspace(), workspace_stack::anonymous_workspace);
  EXPECT_EQ(ws->count_objects_in_workspace(1), 0u);
  EXPECT_EQ(ws->count_objects_in_workspace(workspace_stack::anonymous_workspace), 1u);
}

TEST_F(WorkspaceStack, KeyMapFindsTheWrapperOfALibraryObject) {
  int library_object = 0;
  auto *o = new logged_object(log, "keyed");
  // The key is set before the push, and the lookup works at once, even before the commit. Deleting
  // the wrapper must drop the key too, or the map would hand out a dangling pointer.
  o->set_ikey(&library_object);
  ws->push_object(o);
  EXPECT_EQ(ws->object_of_key(&library_object), o);
  ws->commit_newly_created_objects();
  ws->delete_object(o->get_id());
  EXPECT_EQ(ws->object_of_key(&library_object), nullptr);
}

TEST_F(WorkspaceStack, Errors) {
  id_type mesh = add("mesh"), mf = add("mf");
  uses(mf, mesh);
  ws->delete_object(mesh);

  auto static_without_key = [&] {
    // The push is expected to throw, so the unique_ptr keeps ownership and frees the refused
    // object.
    std::unique_ptr<logged_object> o(new logged_object(log, "static"));
    o->set_flags(velmor_object::STATIC_OBJ);
    ws->push_object(o.get());
  };
  struct {
    const char *what;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"delete unknown", [&] { ws->delete_object(42); }, "object number 42 no longer exists : can't delete it"},
      {"undelete unknown", [&] { ws->undelete_object(42); }, "this object does not exist\n"},
      {"keep unknown", [&] { ws->send_object_to_parent_workspace(42); }, "this object does not exist\n"},
      {"keep waiting", [&] { ws->send_object_to_parent_workspace(mesh); }, internal_error_text(176)},
      {"static without key", static_without_key, internal_error_text(155)},
      {"clear anonymous", [&] { ws->clear_workspace(workspace_stack::anonymous_workspace); }, internal_error_text(191)},
      {"pop main", [&] { ws->pop_workspace(); }, internal_error_text(206)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.call), c.text);
  }
  // None of the failures changed anything.
  EXPECT_EQ(ws->get_obj_list().card(), 2u);
  EXPECT_EQ(ws->get_wrk_list().card(), 1u);
}

TEST_F(WorkspaceStack, UndeleteOfAStaticObjectWithoutKeyIsRefused) {
  id_type id = add("s");
  // The flag is set after the push because pushing a static object without a key is refused
  // already.
  ws->object(id)->set_flags(velmor_object::STATIC_OBJ);
  EXPECT_EQ(error_of([&] { ws->undelete_object(id); }), "o->is_static() && o->ikey == 0");
}

TEST_F(WorkspaceStack, UnloadDestroysWhatIsLeftCleanUpsFirst) {
  id_type mesh = add("mesh"), mf = add("mf");
  uses(mf, mesh);
  // At the end of the stack the relations no longer hold anything back: the clean-ups run for both
  // objects first, then the destructors, in ascending id order.
  ws.reset();
  EXPECT_EQ(log, (event_log{"clear mesh", "clear mf", "destroy mesh", "destroy mf"}));
}

TEST(WorkspaceClasses, NamesAndWorkspaceClasses) {
  EXPECT_STREQ(name_of_velmorint_class_id(0), "vmCvStruct");
  EXPECT_STREQ(name_of_velmorint_class_id(9), "vmMesh");
  EXPECT_STREQ(name_of_velmorint_class_id(17), "vmSpmat");
  EXPECT_STREQ(name_of_velmorint_class_id(18), "vmPoly");
  EXPECT_STREQ(name_of_velmorint_class_id(19), "not_a_velmor_class");
  // Indexed by class id from 0 to 18; the false entries are 0, 1, 3, 5 and 18. A larger
  // VELMOR_NB_CLASS would fill the missing entries with false, so a new class needs its own value
  // here.
  const bool expected[VELMOR_NB_CLASS] = {false, false, true,  false, true, false, true, true, true, true,
                                          true,  true,  true,  true,  true, true,  true, true, false};
  for (id_type c = 0; c < VELMOR_NB_CLASS; ++c) {
    SCOPED_TRACE(name_of_velmorint_class_id(c));
    EXPECT_EQ(is_workspace_class_id(c), expected[c]);
  }
  // An id past the last class gives false rather than reading outside a table.
  EXPECT_FALSE(is_workspace_class_id(25));
}

} // namespace
