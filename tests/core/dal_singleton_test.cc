/*
 * Checks when singletons are built and in which order they are destroyed at exit. The first tests
 * count constructor calls to show that an object appears on first use and that a constructor that
 * threw is tried again. The death tests let a child process create objects and exit, then compare
 * what the destructors printed with the expected order.
 */
#include "core/dal_singleton.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

struct counted {
  static int built;
  int value = 7;
  counted() { ++built; }
};
int counted::built = 0;

TEST(singleton, created_once_on_first_use) {
  // Asking for the existing object must not build one: the count is still 0 afterwards.
  EXPECT_EQ(dal::singleton_instance<counted>::existing(), nullptr);
  EXPECT_EQ(counted::built, 0);
  counted &a = dal::singleton<counted>::instance();
  // Level 1 is the default, so naming it gives the same object, not a second one.
  counted &b = dal::singleton_instance<counted, 1>::instance();
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(counted::built, 1);
  EXPECT_EQ(dal::singleton_instance<counted>::existing(), &a);
}

struct fails_first {
  static int attempts;
  fails_first() {
    if (++attempts == 1) throw std::runtime_error("not yet");
  }
};
int fails_first::attempts = 0;

TEST(singleton, failed_construction_leaves_nothing_and_is_retried) {
  // The counter is raised before the throw, so the retry sees 2 and succeeds.
  EXPECT_THROW(dal::singleton<fails_first>::instance(), std::runtime_error);
  EXPECT_EQ(dal::singleton_instance<fails_first>::existing(), nullptr);
  fails_first &f = dal::singleton<fails_first>::instance();
  EXPECT_EQ(dal::singleton_instance<fails_first>::existing(), &f);
  EXPECT_EQ(fails_first::attempts, 2);
}

// Each announces its destruction on the error stream, which the death test reads.
struct pool_like {
  ~pool_like() { std::fputs("level 1000 destroyed\n", stderr); }
};
struct table_like {
  ~table_like() { std::fputs("level 1 destroyed\n", stderr); }
};
struct other_table {
  ~other_table() { std::fputs("level 1 destroyed\n", stderr); }
};

void create_then_exit() {
  // The high level first: order of creation must not matter.
  dal::singleton<pool_like, 1000>::instance();
  dal::singleton<table_like, 1>::instance();
  dal::singleton<other_table, 1>::instance();
  std::exit(0);
}

TEST(singleton_death, unload_destroys_by_ascending_level) {
  // The pattern ends in $, so nothing may be printed after the last destructor.
  EXPECT_EXIT(create_then_exit(), ::testing::ExitedWithCode(0),
              "level 1 destroyed\nlevel 1 destroyed\nlevel 1000 destroyed\n$");
}

// Enough holders of one level that an unstable sort would mix them.
template <int K> struct numbered {
  ~numbered() { std::fprintf(stderr, "%d ", K); }
};

template <int... K> void create_numbered_then_exit(std::integer_sequence<int, K...>) {
  // Every third one at level 1000, the others at level 1, created in increasing K.
  (dal::singleton<numbered<K>, K % 3 == 0 ? 1000 : 1>::instance(), ...);
  std::exit(0);
}

TEST(singleton_death, unload_order_within_a_level_is_reverse_registration) {
  std::string expected;
  // Level 1 comes first, giving 38 37 35 34 down to 1, then level 1000, giving 39 36 33 down to 0.
  for (int k = 39; k >= 0; --k)
    if (k % 3) expected += std::to_string(k) + " ";
  for (int k = 39; k >= 0; --k)
    if (k % 3 == 0) expected += std::to_string(k) + " ";
  EXPECT_EXIT(create_numbered_then_exit(std::make_integer_sequence<int, 40>()),
              ::testing::ExitedWithCode(0), expected + "$");
}

} // namespace
