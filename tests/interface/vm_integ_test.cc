// vm_integ and vm_integ_get called as Vudavo calls them: handles of named methods, the
// queries' sizes agreeing with each other, and the messages for bad handles and methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/velmor_integration.h"
#include "interface/core/velmorint_id_tables.h"
#include "vudavo_api.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

namespace {

using vdh::value;

class VmInteg : public testing::Test {
protected:
  void SetUp() override { vdh::set_entry(scivelmor_c_); }
  void TearDown() override { EXPECT_EQ(vdh::heap_live_blocks(), 0); }
  static value handle(const std::string &name) {
    vdh::call_result r = vdh::call("vm_integ", {vdh::str(name)});
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.ok ? r.outputs.at(0) : vdh::empty();
  }
  static vdh::call_result get(const value &h, const std::string &query, std::vector<value> more = {}) {
    std::vector<value> args{h, vdh::str(query)};
    args.insert(args.end(), more.begin(), more.end());
    return vdh::call("vm_integ_get", args);
  }
};

// Whether an error text ends with the message: commands put their name first, library
// and interface errors their location, and the host a line end last.
bool ends_with_message(const std::string &error, const std::string &message) {
  std::string tail = message + "\n";
  return error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(VmInteg, PointCountsPointsAndWeightsAgree) {
  for (const char *name : {"IM_TRIANGLE(6)", "IM_QUAD(9)", "IM_TETRAHEDRON(5)", "IM_GAUSSLOBATTO1D(7)",
                           "IM_GAUSS1D(10)", "IM_PRODUCT(IM_TRIANGLE(2),IM_GAUSS1D(3))", "IM_CUBE4D(5)"}) {
    SCOPED_TRACE(name);
    value h = handle(name);
    vdh::call_result nb = get(h, "nbpts"), pts = get(h, "pts"), w = get(h, "coeffs"), d = get(h, "dim");
    ASSERT_TRUE(nb.ok && pts.ok && w.ok && d.ok);
    std::vector<double> counts(nb.outputs[0].ints.begin(), nb.outputs[0].ints.end());
    double total = 0;
    for (double c : counts) total += c;
    EXPECT_EQ(pts.outputs[0].rows, int(vdh::full(d.outputs[0])[0]));
    EXPECT_EQ(pts.outputs[0].cols, int(total));
    EXPECT_EQ(vdh::full(w.outputs[0]).size(), size_t(total));
    // face f's weights are the slice of all weights after the element and earlier faces
    std::vector<double> all = vdh::full(w.outputs[0]);
    size_t first = size_t(counts[0]);
    for (size_t f = 1; f < counts.size(); ++f) {
      vdh::call_result fw = get(h, "face_coeffs", {vdh::dbl(double(f))});
      ASSERT_TRUE(fw.ok) << fw.error;
      std::vector<double> face = vdh::full(fw.outputs[0]);
      ASSERT_EQ(face.size(), size_t(counts[f]));
      for (size_t i = 0; i < face.size(); ++i) EXPECT_EQ(face[i], all[first + i]);
      first += face.size();
    }
  }
}

TEST_F(VmInteg, HandlesAreSharedAndNamesReadBack) {
  value a = handle("IM_GAUSS1D(106)"), b = handle("IM_GAUSS1D( 106.0 )"), c = handle("IM_GAUSS1D(107)");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c); // beyond the tables an odd degree is an alias of the even one below
  EXPECT_NE(a, handle("IM_GAUSS1D(7)"));
  vdh::call_result name = get(c, "char");
  ASSERT_TRUE(name.ok);
  EXPECT_EQ(name.outputs[0].strs, std::vector<std::string>{"IM_GAUSS1D(106)"});
}

TEST_F(VmInteg, BadHandlesMethodsAndQueries) {
  value exact = handle("IM_EXACT_SIMPLEX(2)"), none = handle("IM_NONE");
  const struct {
    const char *what;
    vdh::call_result r;
    std::string error;
  } cases[] = {
      {"another class", get(vdh::objid({0}, {17}), "dim"), "Argument 1 should be an integration method descriptor"},
      {"an id never given", get(vdh::objid({4000}, {5}), "dim"), "Argument 1 is not a valid integration method handle"},
      {"unknown name", vdh::call("vm_integ", {vdh::str("IM_TRIANGLE(11)")}), "Unknown method: IM_TRIANGLE(11)"},
      {"bad parameter", vdh::call("vm_integ", {vdh::str("IM_GAUSS1D(2.5)")}), "Bad parameters"},
      {"points of an exact method", get(exact, "pts"), "this has no meaning for exact integration methods"},
      {"counts of IM_NONE", get(none, "nbpts"), "this has no meaning for exact integration methods"},
      {"weights of IM_NONE", get(none, "coeffs"), "this has no meaning for exact integration methods"},
      {"face of an exact method", get(exact, "face_pts", {vdh::dbl(1)}),
       "this has no meaning for exact integration methods"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.r.ok);
    EXPECT_TRUE(ends_with_message(c.r.error, c.error)) << c.r.error;
    EXPECT_TRUE(c.r.outputs.empty());
  }
  vdh::call_result d = get(exact, "dim"), e = get(exact, "is_exact");
  ASSERT_TRUE(d.ok && e.ok);
  EXPECT_EQ(d.outputs[0], vdh::dbl(2));
  EXPECT_EQ(e.outputs[0], vdh::dbl(1));
}

// Ids are handed out lowest first, once per method, and stay valid: the table holds the
// method for the rest of the process.
TEST(IntegrationMethodIds, OneIdPerMethodInOrderOfRequest) {
  auto &table = velmorint::integration_method_id_table();
  velmorint::id_type next = table.size();
  velmor::pintegration_method a = velmor::integration_method_from_name("IM_QUAD(5)");
  velmor::pintegration_method b = velmor::integration_method_from_name("IM_HEXAHEDRON(5)");
  EXPECT_EQ(table.id_of(a), next);
  EXPECT_EQ(table.id_of(b), next + 1);
  EXPECT_EQ(table.id_of(a), next);
  EXPECT_EQ(table.at(next + 1), b);
  EXPECT_FALSE(table.at(next + 2));
}

} // namespace
