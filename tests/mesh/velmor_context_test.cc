#include "mesh/velmor_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "bgeot_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

struct node : public context_dependencies {
  mutable int updates = 0;
  void update_from_context() const override { ++updates; }
};

} // namespace

TEST(VelmorContext, ChainIsMarkedThenUpdatedFromTheBottom) {
  node x, y, z; // z depends on y, y on x
  y.add_dependency(x);
  z.add_dependency(y);
  y.add_dependency(x); // twice: one entry
  EXPECT_EQ(y.dependencies().size(), 1u);
  EXPECT_EQ(x.dependents().size(), 1u);

  x.touch();
  EXPECT_EQ(y.state(), context_dependencies::context_changed);
  EXPECT_EQ(z.state(), context_dependencies::context_changed);
  EXPECT_TRUE(z.context_check());
  EXPECT_EQ(y.updates, 1);
  EXPECT_EQ(z.updates, 1);
  EXPECT_FALSE(z.context_check());

  // A second touch before anyone looked at x walks nothing.
  y.touch();
  EXPECT_TRUE(z.context_check());
  y.touch(); // y was examined by z's check: announced again
  EXPECT_EQ(z.state(), context_dependencies::context_changed);
  z.context_check();

  x.touch();
  EXPECT_EQ(y.state(), context_dependencies::context_changed);
  EXPECT_EQ(z.state(), context_dependencies::context_changed);
}

TEST(VelmorContext, TouchedFlagHoldsUntilADependentLooks) {
  node a, b;
  a.touch();
  EXPECT_TRUE(a.is_touched());
  b.add_dependency(a);
  EXPECT_FALSE(a.is_touched());
  a.touch();
  a.touch();
  EXPECT_EQ(b.state(), context_dependencies::context_changed);
}

TEST(VelmorContext, DestroyingADependencyInvalidatesDependents) {
  std::unique_ptr<node> x(new node);
  node y, z;
  y.add_dependency(*x);
  z.add_dependency(y);
  x.reset();
  EXPECT_TRUE(y.dependencies().empty());
  EXPECT_EQ(y.state(), context_dependencies::context_invalid);
  EXPECT_EQ(z.state(), context_dependencies::context_invalid);
  EXPECT_EQ(message_of([&] { y.context_check(); }), "Invalid context");
  EXPECT_EQ(message_of([&] { z.context_check(); }), "Invalid context");
  node w;
  EXPECT_EQ(message_of([&] { w.add_dependency(y); }), "Invalid context");
  EXPECT_TRUE(w.dependencies().empty());
}

TEST(VelmorContext, CopiesAreUnlinked) {
  node a, b;
  b.add_dependency(a);
  node c(b);
  EXPECT_TRUE(c.dependencies().empty());
  EXPECT_EQ(a.dependents().size(), 1u);
}

// A dependency removed is unlinked both ways: destroying it, or touching it, no longer
// reaches the former dependent, whose other links stay.
TEST(VelmorContext, RemovedDependencyNoLongerReachesItsFormerDependent) {
  std::unique_ptr<node> x(new node);
  node y, z;
  z.add_dependency(y);
  z.add_dependency(*x);
  z.remove_dependency(*x);
  z.remove_dependency(*x); // not a dependency any more: nothing
  EXPECT_EQ(z.dependencies().size(), 1u);
  EXPECT_TRUE(x->dependents().empty());
  x->touch();
  EXPECT_EQ(z.state(), context_dependencies::context_valid);
  x.reset();
  EXPECT_EQ(z.state(), context_dependencies::context_valid);
  EXPECT_FALSE(z.context_check());
  y.touch();
  EXPECT_EQ(z.state(), context_dependencies::context_changed);
}
