/*
 * Tests the registry that keeps shared objects under typed keys and records which object depends
 * on which. The fixture's tests store counted descriptors, often link them, delete some and check
 * what is still registered or alive. Deleting an object takes its dependents along, while an
 * object it depended on goes only if marked autodelete and left without dependents. Each of these
 * tests has to empty the registry itself, as the fixture checks this before and after.
 */
#include "core/dal_static_stored_objects.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using dal::pstatic_stored_object;

// A descriptor that counts the live instances, so tests see exactly what was freed.
struct descriptor : virtual public dal::static_stored_object {
  static int alive;
  int n;
  explicit descriptor(int k = 0) : n(k) { ++alive; }
  ~descriptor() override { --alive; }
};
int descriptor::alive = 0;

// Adds nothing but a second dynamic type, so that the listing test sees two different type names.
struct other_descriptor : public descriptor {};

typedef dal::simple_key<int> int_key;
// Inherits the comparison of simple_key<int> unchanged; only its type sets it apart from int_key,
// and the lookups must respect that.
struct named_int_key : public dal::simple_key<int> {
  explicit named_int_key(int v) : dal::simple_key<int>(v) {}
};

// Each test deletes what it stores: the registry is empty between tests, and once a test's
// pointers are gone every descriptor has been freed.
class registry : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(dal::nb_stored_objects(), 0u); }
  // Runs after the test body has returned and its local pointers are gone, so a nonzero count of
  // live descriptors means that something else still holds one.
  void TearDown() override {
    EXPECT_EQ(dal::nb_stored_objects(), 0u);
    EXPECT_EQ(descriptor::alive, 0);
  }
  // The returned pointer is a reference of the caller's own: the object outlives its deletion from
  // the registry until that pointer is dropped too.
  static pstatic_stored_object store(int key,
                                     dal::permanence perm = dal::STANDARD_STATIC_OBJECT) {
    pstatic_stored_object o(new descriptor(key));
    dal::add_stored_object(new int_key(key), o, perm);
    return o;
  }
};

std::string error_of(void (*f)()) {
  try {
    f();
  } catch (const lavo::lavo_error &e) {
    return e.what();
  }
  return "";
}

// Only the end of an error text is compared, because it begins with the file and line of the
// throw. The size test comes first, since the subtraction would wrap around for a text shorter
// than the tail.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(registry, stored_object_is_found_by_an_equal_key_only) {
  pstatic_stored_object a = store(1), b = store(2);
  EXPECT_EQ(dal::search_stored_object(int_key(1)), a);
  EXPECT_EQ(dal::search_stored_object(int_key(2)), b);
  EXPECT_EQ(dal::search_stored_object(int_key(3)), nullptr);
  // Same value, another key type: not found.
  EXPECT_EQ(dal::search_stored_object(named_int_key(1)), nullptr);
  EXPECT_TRUE(dal::exists_stored_object(a));
  EXPECT_EQ(dal::nb_stored_objects(), 2u);
  const auto *k = dynamic_cast<const int_key *>(dal::key_of_stored_object(b));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->value(), 2);
  pstatic_stored_object unstored(new descriptor);
  EXPECT_FALSE(dal::exists_stored_object(unstored));
  EXPECT_EQ(dal::key_of_stored_object(unstored), nullptr);
  dal::del_stored_objects({a, b});
}

TEST_F(registry, keys_of_different_types_coexist) {
  pstatic_stored_object a = store(1);
  pstatic_stored_object b(new descriptor(1));
  dal::add_stored_object(new named_int_key(1), b);
  EXPECT_EQ(dal::search_stored_object(int_key(1)), a);
  EXPECT_EQ(dal::search_stored_object(named_int_key(1)), b);
  dal::del_stored_objects({a, b});
}

TEST_F(registry, storing_twice_is_refused) {
  pstatic_stored_object a = store(1);
  try {
    // Key 99 is free, so the refusal comes from the object alone; the second attempt below is the
    // reverse, a new object under the used key 1.
    dal::add_stored_object(new int_key(99), a);
    ADD_FAILURE() << "stored twice";
  } catch (const lavo::lavo_error &e) {
    EXPECT_TRUE(ends_with(e.what(), " : \nThis object has already been stored, possibly with another key"))
        << e.what();
  }
  pstatic_stored_object b(new descriptor);
  try {
    dal::add_stored_object(new int_key(1), b);
    ADD_FAILURE() << "key reused";
  } catch (const lavo::lavo_error &e) {
    EXPECT_TRUE(ends_with(e.what(), " : \nAn object is already stored under an equal key"));
  }
  // Neither refusal may leave a trace in the registry.
  EXPECT_EQ(dal::nb_stored_objects(), 1u);
  EXPECT_FALSE(dal::exists_stored_object(b));
  EXPECT_EQ(dal::search_stored_object(int_key(99)), nullptr);
  dal::del_stored_object(a);
}

TEST_F(registry, deleting_a_dependency_deletes_its_dependents) {
  pstatic_stored_object o2 = store(2), o1 = store(1);
  // The first argument depends on the second: o1 needs o2, so removing o2 must remove o1.
  dal::add_dependency(o1, o2);
  // Leaves the registry as the only holder of o1; with this pointer kept, the count at the end
  // would be 2.
  o1.reset();
  dal::del_stored_object(o2);
  EXPECT_FALSE(dal::exists_stored_object(o2));
  EXPECT_EQ(dal::search_stored_object(int_key(1)), nullptr);
  EXPECT_EQ(dal::nb_stored_objects(), 0u);
  // o1 had no other holder: it is freed; o2 survives while this test holds it.
  EXPECT_EQ(descriptor::alive, 1);
}

TEST_F(registry, deleting_a_dependent_keeps_the_dependency_unless_autodelete) {
  struct case_t { dal::permanence perm_o2; bool o2_deleted; };
  const case_t cases[] = {{dal::STANDARD_STATIC_OBJECT, false},
                          {dal::AUTODELETE_STATIC_OBJECT, true},
                          {dal::PERMANENT_STATIC_OBJECT, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.perm_o2);
    pstatic_stored_object o2 = store(2, c.perm_o2), o1 = store(1);
    dal::add_dependency(o1, o2);
    dal::del_stored_object(o1);
    EXPECT_FALSE(dal::exists_stored_object(o1));
    EXPECT_EQ(dal::exists_stored_object(o2), !c.o2_deleted);
    // In the autodelete case o2 has already gone with o1; passing true makes the call accept an
    // object that is no longer stored. The permanent o2 can go because it is named directly.
    dal::del_stored_object(o2, true);
  }
}

TEST_F(registry, autodelete_waits_for_the_last_dependent) {
  pstatic_stored_object pre = store(10, dal::AUTODELETE_STATIC_OBJECT);
  pstatic_stored_object a(new descriptor), b(new descriptor);
  // The last argument makes the new object depend on pre in the same call that stores it.
  dal::add_stored_object(new int_key(1), a, pre);
  dal::add_stored_object(new int_key(2), b, pre);
  dal::del_stored_object(a);
  EXPECT_TRUE(dal::exists_stored_object(pre));
  dal::del_stored_object(b);
  EXPECT_FALSE(dal::exists_stored_object(pre));
}

TEST_F(registry, deletion_is_transitive) {
  pstatic_stored_object base = store(0), mid = store(1), top = store(2), aside = store(3);
  // A chain: top depends on mid and mid on base, so deleting base removes three of the four
  // objects and leaves aside.
  dal::add_dependency(mid, base);
  dal::add_dependency(top, mid);
  dal::del_stored_object(base);
  EXPECT_EQ(dal::nb_stored_objects(), 1u);
  EXPECT_TRUE(dal::exists_stored_object(aside));
  dal::del_stored_object(aside);
}

TEST_F(registry, permanent_dependent_stops_the_whole_deletion) {
  pstatic_stored_object o2 = store(2), o1 = store(1, dal::PERMANENT_STATIC_OBJECT);
  dal::add_dependency(o1, o2);
  try {
    dal::del_stored_object(o2);
    ADD_FAILURE() << "deleted";
  } catch (const lavo::lavo_error &e) {
    std::stringstream expected;
    // The message names the address of o1, which blocks the deletion, not of o2, which was asked
    // for.
    expected << " : \nTrying to delete a permanent object " << o1.get();
    EXPECT_TRUE(ends_with(e.what(), expected.str())) << e.what();
  }
  EXPECT_TRUE(dal::exists_stored_object(o1));
  EXPECT_TRUE(dal::exists_stored_object(o2));
  EXPECT_EQ(dal::search_stored_object(int_key(2)), o2);
  // A permanent object named itself is deleted.
  dal::del_stored_object(o1);
  EXPECT_FALSE(dal::exists_stored_object(o1));
  EXPECT_TRUE(dal::exists_stored_object(o2));
  dal::del_stored_object(o2);
}

// A refused deletion must leave every link in place: here o2 depends on o3 and the
// permanent o1 on o2, so o3 cannot go either, now or after the first refusal.
TEST_F(registry, refused_deletion_changes_nothing) {
  pstatic_stored_object o3 = store(3), o2 = store(2), o1 = store(1, dal::PERMANENT_STATIC_OBJECT);
  pstatic_stored_object aux = store(4, dal::AUTODELETE_STATIC_OBJECT);
  dal::add_dependency(o2, o3);
  dal::add_dependency(o1, o2);
  dal::add_dependency(o2, aux);
  // o2 is refused for its direct dependent o1, and o3 for the same o1 reached through o2. The list
  // is refused as a whole; aux is blocked too, since o2 depends on it.
  EXPECT_THROW(dal::del_stored_object(o2), lavo::lavo_error);
  EXPECT_THROW(dal::del_stored_object(o3), lavo::lavo_error);
  EXPECT_THROW(dal::del_stored_objects({aux, o3}), lavo::lavo_error);
  EXPECT_EQ(dal::nb_stored_objects(), 4u);
  // The links are intact: deleting o1 then o3 takes o2 with it, and aux with o2.
  dal::del_stored_object(o1);
  dal::del_stored_object(o3);
  EXPECT_EQ(dal::nb_stored_objects(), 0u);
}

TEST_F(registry, deleting_an_unstored_object) {
  pstatic_stored_object loose(new descriptor);
  try {
    dal::del_stored_object(loose);
    ADD_FAILURE() << "no error";
  } catch (const lavo::lavo_error &e) {
    std::stringstream expected;
    expected << " : \nThis object is not stored : " << loose.get() << " typename: "
             << typeid(*loose).name();
    EXPECT_TRUE(ends_with(e.what(), expected.str())) << e.what();
  }
  pstatic_stored_object kept = store(1);
  // With true, an unstored object in the list is passed over and the rest is still deleted.
  EXPECT_NO_THROW(dal::del_stored_objects({loose, kept}, true));
  EXPECT_FALSE(dal::exists_stored_object(kept));
}

TEST_F(registry, dependency_with_unstored_object_is_reported) {
  pstatic_stored_object a = store(1);
  pstatic_stored_object loose(new descriptor);
  struct dep_case { bool loose_first; const char *which; };
  // The failure is reported twice, with details on the error stream and a short text in the
  // exception, so each round captures the stream around the call and checks both.
  for (const dep_case &c : {dep_case{true, "First object does not exist."},
                            dep_case{false, "Second object does not exist."}}) {
    ::testing::internal::CaptureStderr();
    std::string what;
    try {
      if (c.loose_first) dal::add_dependency(loose, a); else dal::add_dependency(a, loose);
    } catch (const lavo::lavo_error &e) {
      what = e.what();
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ends_with(what, " : \nAdd_dependency : Inexistent object")) << what;
    const pstatic_stored_object &o1 = c.loose_first ? loose : a, &o2 = c.loose_first ? a : loose;
    std::stringstream expected;
    expected << "Problem adding dependency between " << o1.get() << " of type "
             << typeid(*o1).name() << " and " << o2.get() << " of type " << typeid(*o2).name()
             << ". " << c.which << "\n";
    EXPECT_EQ(err, expected.str());
  }
  // No link was made, so loose has no dependent and the answer is true.
  EXPECT_TRUE(dal::del_dependency(a, loose));
  dal::del_stored_object(a);
}

TEST_F(registry, del_dependency_tells_when_no_dependent_is_left) {
  pstatic_stored_object base = store(0), a = store(1), b = store(2);
  dal::add_dependency(a, base);
  dal::add_dependency(b, base);
  // False because b still depends on base; once b is unlinked too, none is left and the answer is
  // true.
  EXPECT_FALSE(dal::del_dependency(a, base));
  EXPECT_TRUE(dal::del_dependency(b, base));
  // Unlinked: deleting base leaves a and b.
  dal::del_stored_object(base);
  EXPECT_EQ(dal::nb_stored_objects(), 2u);
  dal::del_stored_objects({a, b});
}

TEST_F(registry, object_outlives_its_deletion_while_referenced) {
  pstatic_stored_object o = store(1);
  dal::del_stored_object(o);
  EXPECT_FALSE(dal::exists_stored_object(o));
  EXPECT_EQ(descriptor::alive, 1);
  // The one remaining reference is o itself, so the registry has given up its own.
  EXPECT_EQ(o->pointer_ref_count(), 1);
  o.reset();
  EXPECT_EQ(descriptor::alive, 0);
}

TEST_F(registry, listing) {
  std::stringstream empty;
  dal::list_stored_objects(empty);
  EXPECT_EQ(empty.str(), "No static stored objects\n");

  pstatic_stored_object a = store(1), b(new other_descriptor);
  dal::add_stored_object(new int_key(2), b);
  // The listing goes by ascending address, and addresses need not follow the order of creation, so
  // the expected text sorts the two pointers first.
  const dal::static_stored_object *lo = std::min(a.get(), b.get()), *hi = std::max(a.get(), b.get());
  std::stringstream expected, listed;
  expected << "Static stored objects\n"
           << "Object: " << static_cast<const void *>(lo) << " typename: " << typeid(*lo).name() << "\n"
           << "Object: " << static_cast<const void *>(hi) << " typename: " << typeid(*hi).name() << "\n";
  dal::list_stored_objects(listed);
  EXPECT_EQ(listed.str(), expected.str());
  dal::del_stored_objects({a, b});
}

TEST(stored_object_key, base_compare_should_not_be_called) {
  EXPECT_TRUE(ends_with(error_of([] {
    dal::static_stored_object_key a, b;
    a.compare(b);
  }), " : \nThis method should not be called"));
}

TEST(stored_object_key, pair_keys_compare_lexicographically) {
  typedef std::pair<int, int> P;
  dal::simple_key<P> a(P(1, 5)), b(P(2, 0)), c(P(1, 6));
  // compare acts as a strict less-than: (1, 5) comes before (2, 0) by its first part and before
  // (1, 6) by its second, and a key is not less than itself.
  EXPECT_TRUE(a.compare(b));
  EXPECT_FALSE(b.compare(a));
  EXPECT_TRUE(a.compare(c));
  EXPECT_FALSE(a.compare(a));
}

} // namespace
