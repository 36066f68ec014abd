/*
 * Checks the error classes and throwing macros, the settings of each interface kind and the
 * collection of information messages. Errors are told apart by the handler that catches them and
 * by their exact text. The current configuration is state shared by the whole process: its test
 * first expects the default and then changes it, so the order of its steps matters. Message text
 * is kept only while an infomsg_scope lives, and nested scopes each keep their own.
 */
#include "interface/core/velmorint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velmorint;

// The size test comes first because the subtraction would wrap around for a tail longer than the
// text.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(velmorint_errors, hierarchy_and_messages) {
  // Each class reaches the handlers of its bases, in the entry's catch order.
  try {
    throw velmorint_bad_arg("Argument 2 should be a string");
  } catch (const velmorint_interrupted &) {
    FAIL() << "bad_arg caught as interruption";
  } catch (const velmorint_error &e) {
    EXPECT_STREQ(e.what(), "Argument 2 should be a string");
  }
  try {
    throw velmorint_interrupted();
  } catch (const velmorint_bad_arg &) {
    FAIL() << "interruption caught as bad_arg";
  } catch (const std::logic_error &e) {
    EXPECT_STREQ(e.what(), "");
  }
}

TEST(velmorint_errors, internal_error_carries_the_location_prefix) {
  int line = 0;
  try {
    // Has to stay directly above the macro, whose message contains its own line number.
    line = __LINE__ + 1;
    VELMORINT_INTERNAL_ERROR;
  } catch (const velmorint_error &e) {
    EXPECT_EQ(std::string(e.what()), "Error in " + std::string(__FILE__) + ", line " +
                                         std::to_string(line) +
                                         " : \nvelmor-interface: internal error\n");
  }
  try {
    VELMORINT_THROW_BADARG("Argument " << 3 << " is bad");
  } catch (const velmorint_bad_arg &e) {
    // A bad argument carries its message alone, without the file and line that the other two
    // macros put in front.
    EXPECT_STREQ(e.what(), "Argument 3 is bad");
  }
  try {
    VELMORINT_THROW_ERROR("memory exhausted..");
  } catch (const velmorint_error &e) {
    EXPECT_TRUE(ends_with(e.what(), " : \nmemory exhausted..")) << e.what();
  }
}

TEST(interface_config, kinds_carry_their_settings) {
  struct kind_case { int kind, base; bool int32, native_sparse, as_1d; };
  const kind_case cases[] = {{0, 1, false, true, false}, {1, 0, true, false, true},
                             {2, 1, false, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const interface_config &cfg = interface_config_of_kind(c.kind);
    EXPECT_EQ(cfg.base_index, c.base);
    EXPECT_EQ(cfg.integers_as_int32, c.int32);
    EXPECT_EQ(cfg.native_sparse_output, c.native_sparse);
    EXPECT_EQ(cfg.vectors_as_1d, c.as_1d);
    // The same object must come back each time, since settings are changed through references to
    // it.
    EXPECT_EQ(&cfg, &interface_config_of_kind(c.kind));
  }
}

TEST(interface_config, unknown_kind_is_an_internal_error) {
  for (int kind : {3, -1, 100}) {
    try {
      interface_config_of_kind(kind);
      ADD_FAILURE() << kind << " accepted";
    } catch (const velmorint_error &e) {
      EXPECT_TRUE(ends_with(e.what(), " : \nvelmor-interface: internal error\n"));
    }
  }
}

TEST(interface_config, current_follows_the_last_kind_made_current) {
  EXPECT_EQ(current_interface_config().base_index, 1); // Vudavo's until set
  // The setter returns the configuration itself, so the command name assigned here is seen through
  // current_interface_config().
  set_current_interface_config(1).command_name = "mesh_get";
  EXPECT_EQ(current_interface_config().base_index, 0);
  EXPECT_EQ(current_interface_config().command_name, "mesh_get");
  // A refused kind leaves kind 1 current.
  EXPECT_THROW(set_current_interface_config(3), velmorint_error);
  EXPECT_EQ(&current_interface_config(), &interface_config_of_kind(1));
  set_current_interface_config(2);
  EXPECT_EQ(&current_interface_config(), &interface_config_of_kind(2));
}

TEST(infomsg, only_a_running_command_keeps_its_text) {
  EXPECT_FALSE(infomsg_active());
  infomsg() << "lost\n";
  {
    infomsg_scope outer;
    EXPECT_TRUE(infomsg_active());
    infomsg() << "WARNING: " << 3 << " points\n";
    {
      // While the inner scope lives it receives the text; afterwards writing goes on at the end of
      // the outer one.
      infomsg_scope inner;
      infomsg() << "inner";
      EXPECT_EQ(inner.text(), "inner");
    }
    infomsg() << "done";
    EXPECT_EQ(outer.text(), "WARNING: 3 points\ndone");
  }
  EXPECT_FALSE(infomsg_active());
  infomsg() << "lost again";
  infomsg_scope next;
  EXPECT_EQ(next.text(), "");
}

} // namespace
