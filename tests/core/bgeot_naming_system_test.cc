/*
 * Checks the registry that turns a textual name such as SH_BOX(1,2) into a shared object, using a
 * small descriptor type and a builder that counts its calls. A name is parsed with its nested
 * names, brought to a canonical form and built only if no object is stored under that form.
 * Comparing pointers and the call count therefore shows whether two spellings met in the same
 * object. The number reader beneath the parser and the bound on nesting are checked as well.
 */
#include "core/dal_naming_system.h"

#include "geometry/bgeot_geometric_trans.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <cmath>

using bgeot_test::message_of;

namespace {

// A descriptor of its own type, so that its names never meet those of the library.
struct shape : virtual public dal::static_stored_object {
  std::string what;
  explicit shape(const std::string &w) : what(w) {}
};
typedef dal::naming_system<shape> shape_names;
typedef boost::intrusive_ptr<const shape> pshape;

// Shared by the whole file and never reset by the fixture: a test that reads it must set it to 0
// first.
int builds = 0;

pshape box(shape_names::param_list &p, std::vector<dal::pstatic_stored_object> &) {
  ++builds;
  std::string w = "box";
  // Parameters of type 0 are numbers, written with six decimals by std::to_string; others are
  // nested objects, shown in brackets. The text so records what the builder really received.
  for (const auto &q : p) w += q.type() == 0 ? " " + std::to_string(q.num()) : " [" + q.method()->what + "]";
  return pshape(new shape(w));
}

// The fixture is made anew for each test, so a builder replaced in one test does not reach the
// next.
struct BgeotNamingSystem : ::testing::Test {
  shape_names names{"SH"};
  void SetUp() override {
    names.add_suffix("BOX", box);
    // SH_CUBE(n) is another name of SH_BOX(n,n,n).
    names.add_suffix("CUBE", [this](shape_names::param_list &p, std::vector<dal::pstatic_stored_object> &) {
      // number_text writes 3 for a parameter given as 3.0, so both spellings lead to the same
      // SH_BOX name and thus to the same object.
      std::string n = dal::naming_detail::number_text(p.at(0).num());
      return names.method("SH_BOX(" + n + "," + n + "," + n + ")");
    });
  }
};

} // namespace

TEST_F(BgeotNamingSystem, UnknownNamesWithoutRaising) {
  // The position is passed by reference and moved by the call, so it is set again before each use.
  dal::size_type i = 0;
  EXPECT_FALSE(names.build_from_name("SH_FOO(1)", i, false));
  i = 0;
  EXPECT_FALSE(names.build_from_name("SH_BOX(SH_FOO(1),2)", i, false)); // unknown at any depth
  EXPECT_EQ(message_of([&] { names.method("SH_FOO(1)"); }), "Unknown method: SH_FOO(1)");
  // Syntax errors are raised all the same.
  i = 0;
  // Position 9, counted from 0, is the second comma.
  EXPECT_EQ(message_of([&] { names.build_from_name("SH_BOX(1,,2)", i, false); }),
            "Syntax error on position 9 of the string : SH_BOX(1,,2)");
}

TEST_F(BgeotNamingSystem, BuiltOncePerCanonicalName) {
  builds = 0;
  pshape a = names.method("SH_BOX(1,2.5,SH_BOX())");
  EXPECT_EQ(a->what, "box 1.000000 2.500000 [box]");
  // Blanks, a trailing zero and empty parentheses do not make a new name, so this call finds the
  // stored object.
  EXPECT_EQ(names.method(" SH_BOX( 1 , 2.50 , SH_BOX( ) ) "), a);
  EXPECT_EQ(builds, 2); // the outer box and the nested one
  EXPECT_EQ(names.canonical_name(a), "SH_BOX(1,2.5,SH_BOX)");
  dal::size_type i = 3;
  EXPECT_EQ(names.build_from_name("xx SH_BOX(7) tail", i, true)->what, "box 7.000000");
  EXPECT_EQ(i, 12u); // just past the name
  // An object that did not come from the registry has no name of its own.
  EXPECT_EQ(names.canonical_name(pshape(new shape("loose"))), "SH_UNKNOWN");
}

TEST_F(BgeotNamingSystem, AliasesAndShorterNames) {
  builds = 0;
  // The alias is used first, yet the canonical name is that of the builder that made the object.
  pshape c = names.method("SH_CUBE(3)");
  EXPECT_EQ(c, names.method("SH_BOX(3,3,3)"));
  EXPECT_EQ(names.canonical_name(c), "SH_BOX(3,3,3)");
  EXPECT_EQ(names.shorter_name(c), "SH_CUBE(3)");
  EXPECT_EQ(names.method("SH_CUBE(3.0)"), c); // through the alias, no builder call
  EXPECT_EQ(builds, 1);
}

TEST_F(BgeotNamingSystem, ReplacedAndGenericBuilders) {
  names.add_suffix("BOX", [](shape_names::param_list &, std::vector<dal::pstatic_stored_object> &) {
    return pshape(new shape("replaced"));
  });
  EXPECT_EQ(names.method("SH_BOX(11)")->what, "replaced");
  // A generic builder gets the full name as text and declines it by returning null, after which
  // the name counts as unknown.
  names.add_generic_builder([](const std::string &n, std::vector<dal::pstatic_stored_object> &) {
    return n == "SH_TABLE(4)" ? pshape(new shape("tabulated")) : pshape();
  });
  EXPECT_EQ(names.method("SH_TABLE(4)")->what, "tabulated");
  EXPECT_EQ(message_of([&] { names.method("SH_TABLE(5)"); }), "Unknown method: SH_TABLE(5)");
}

TEST(BgeotNamingNumbers, OutOfRangeReadLikeStrtod) {
  const double inf = HUGE_VAL;
  struct row { const char *txt; double value; dal::size_type read; };
  const row rows[] = {
      {"1e999", inf, 5},  {"-1e999)", -inf, 6}, {"+1E+999,", inf, 7}, {"1e-999", 0, 6},
      {"-1e-999", -0.0, 7}, {"2.5e3)", 2500, 5}, {"1e-320", 1e-320, 6},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.txt);
    // The odd start value exposes a reader that leaves the result untouched.
    double v = 12345;
    EXPECT_EQ(dal::naming_detail::read_number(r.txt, 0, v), r.read);
    EXPECT_EQ(v, r.value);
    // Needed besides the equality above, because -0.0 and 0.0 compare equal.
    EXPECT_EQ(std::signbit(v), std::signbit(r.value));
  }
}

TEST_F(BgeotNamingSystem, OutOfRangeParametersKeepTheirMagnitude) {
  EXPECT_EQ(names.canonical_name(names.method("SH_BOX(1e999,-1e999)")), "SH_BOX(inf,-inf)");
  // A transformation refuses a parameter that overflowed rather than reading it as 0.
  for (const char *name : {"GT_PK(1e999,1)", "GT_PK(-1e999,1)", "GT_PK(2,1e999)", "GT_QK(2,-1e400)"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(message_of([&] { bgeot::geotrans_from_name(name); }), "Bad parameters");
  }
}

// Each nested name is parsed by a recursive call: "FEM_PRODUCT(FEM_PRODUCT(..." past
// the bound is refused, with the name cut short in the message, before any is built.
TEST_F(BgeotNamingSystem, NestingIsBounded) {
  // The innermost SH_BOX() counts as a level, so depth - 1 names are opened around it.
  auto nested = [](int depth) {
    std::string s;
    for (int k = 1; k < depth; ++k) s += "SH_BOX(";
    return s + "SH_BOX()" + std::string(std::size_t(depth - 1), ')');
  };
  EXPECT_EQ(message_of([&] { names.method(nested(int(dal::max_nesting_depth))); }), "<no error>");
  for (int depth : {int(dal::max_nesting_depth) + 1, 10000}) {
    SCOPED_TRACE(depth);
    builds = 0;
    const std::string m = message_of([&] { names.method(nested(depth)); });
    // Each opened "SH_BOX(" takes 7 characters, so the 101st name starts at position 700. Both
    // depths stop there and give the same position.
    EXPECT_EQ(m.find("name nested deeper than 100 levels at position 700 of the string : SH_BOX(SH_BOX("), 0u) << m;
    EXPECT_LT(m.size(), 200u) << "the name is cut short";
    EXPECT_EQ(builds, 0);
  }
}
