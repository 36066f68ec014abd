// The model: names, entries and their sizes, values and copies, brick records, update
// rules and the assembly of the global system, on bricks with fixed terms.
#include "model/velmor_models.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <type_traits>
#include <utility>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "velmor_model_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using model_test::cubic_brick;
using model_test::dense;
using model_test::fixed_brick;

namespace {

// A P1 space on a 1-D mesh of n cells: n + 1 dofs.
struct line_space {
  mesh m;
  // Declared after m because it refers to it. The comma expression fills the mesh first and then
  // yields m to the constructor, so the space is built on a mesh that already has its cells.
  mesh_fem mf;
  explicit line_space(bgeot::size_type n) : mf((space_test::unit_mesh(m, {n}), m)) { mf.set_classical_element(1); }
};

// The tests keep this handle next to the model's own, which lets them change the terms between
// assemblies and read how often the brick was called.
boost::intrusive_ptr<fixed_brick> new_fixed(bool linear = true) { return new fixed_brick(linear); }

// The argument first only matters for bricks: it is the number printed for brick 0, so first = 1
// lists bricks 0 and 1 as 1 and 2.
std::string listing(const model &md, bool bricks = false, size_type first = 0) {
  std::ostringstream o;
  if (bricks)
    md.listbricks(o, first);
  else
    md.listvar(o);
  return o.str();
}

} // namespace

TEST(ModelNames, LegalNamesAndNewNames) {
  model md;
  // A legal name starts with a letter. The empty name, a leading digit or underscore, an operator
  // sign and bytes outside ASCII are refused.
  const struct {
    const char *name;
    bool legal;
  } rows[] = {{"u2", true}, {"a_b", true}, {"X", true}, {"", false}, {"2u", false}, {"_u", false}, {"u-v", false},
              {"\xc3\xa9", false}};
  // With false as second argument an illegal name is only reported by the return value; with true
  // it raises the error checked next.
  for (const auto &r : rows) EXPECT_EQ(md.check_name_validity(r.name, false), r.legal) << r.name;
  EXPECT_EQ(message_of([&] { md.check_name_validity("2u", true); }), "Illegal variable name : \"2u\"");

  md.add_fixed_size_variable("mult_on_u", 1);
  // Variables and data share one set of names, so a data cannot take the name of a variable.
  EXPECT_EQ(message_of([&] { md.add_fixed_size_data("mult_on_u", 2); }), "Variable mult_on_u already exists");
  // A free name comes back unchanged. A taken one gets the first free suffix counted from 2, and
  // new_name does not reserve it: _3 appears only once _2 has really been added.
  EXPECT_EQ(md.new_name("v"), "v");
  EXPECT_EQ(md.new_name("mult_on_u"), "mult_on_u_2");
  md.add_fixed_size_data("mult_on_u_2", 1);
  EXPECT_EQ(md.new_name("mult_on_u"), "mult_on_u_3");
  EXPECT_EQ(message_of([&] { md.new_name("1x"); }), "Illegal variable name : 1x");
}

TEST(ModelEntries, SizesIntervalsAndListing) {
  line_space s(9); // 10 dofs
  model md;
  EXPECT_EQ(listing(md), "Model with no variable nor data\n");
  md.add_fixed_size_variable("a", 3);
  // The third argument means different things in these two calls: for the data it is the number of
  // values per dof (3 × 10 = 30 values), for the variable the number of copies (3 copies of 10
  // values).
  md.add_fem_data("c", s.mf, 3);
  md.add_fem_variable("b", s.mf, 3);
  md.add_fixed_size_data("d", 1);
  EXPECT_TRUE(md.sizes_stale());
  // Asking for the dof count is what brings the sizes up to date, so the stale flag drops here.
  // The count is 3 + 10, as data take no part in the system.
  EXPECT_EQ(md.nb_dof(), 13u);
  EXPECT_FALSE(md.sizes_stale());
  // Intervals follow the order of the names, not the order of addition, and skip the data between
  // them: a has [0, 3) and b has [3, 13).
  EXPECT_EQ(md.interval_of_variable("a"), std::make_pair(size_type(0), size_type(3)));
  EXPECT_EQ(md.interval_of_variable("b"), std::make_pair(size_type(3), size_type(13)));
  EXPECT_EQ(md.real_variable("c").size(), 30u);
  EXPECT_EQ(message_of([&] { md.interval_of_variable("c"); }), "c is a data and has no interval");
  EXPECT_EQ(md.leading_dimension(), 1);
  EXPECT_EQ(md.real_tangent_matrix().nrows(), 13u);
  EXPECT_EQ(listing(md), "List of model variables and data:\n"
                         "Variable a                    1 copy   constant size        3 doubles.\n"
                         "Variable b                    3 copies fem dependant       10 doubles.\n"
                         "Data     c                    1 copy   fem dependant       30 doubles.\n"
                         "Data     d                    1 copy   constant size        1 double.\n");
  model cm(true);
  cm.add_fixed_size_variable("a_rather_long_variable_name", 2);
  // A name longer than its column is printed in full and pushes the rest of the line to the right.
  EXPECT_EQ(listing(cm), "List of model variables and data:\n"
                         "Variable a_rather_long_variable_name 1 copy   constant size        2 complex doubles.\n");

  // A change of the space reaches the sizes at the next access.
  s.mf.set_classical_element(2);
  // With degree 2 the 9 cells have 2 × 9 + 1 = 19 dofs, so c grows to 3 × 19 = 57 values. No call
  // on the model announced the change.
  EXPECT_EQ(md.nb_dof(), 3u + 19u);
  EXPECT_EQ(md.real_variable("c").size(), 57u);
  // The size of a fem variable follows from its space, so only fixed-size entries can be resized
  // by hand.
  EXPECT_EQ(message_of([&] { md.resize_fixed_size_variable("b", 2); }),
            "Cannot explicitely resize  a fem variable or data");
  md.resize_fixed_size_variable("a", 5);
  EXPECT_EQ(md.nb_dof(), 24u);
  EXPECT_EQ(message_of([&] { md.resize_fixed_size_variable("nothing", 2); }), "Undefined variable nothing");
  // The failed resize must not leave an empty entry behind, as a lookup with operator[] on a map
  // would.
  EXPECT_EQ(md.variables().count("nothing"), 0u);
}

TEST(ModelEntries, ValuesCopiesAndErrors) {
  model md;
  // Two copies: iterations 0 and 1 are valid and 2 is the first one refused.
  md.add_fixed_size_variable("u", 2, 2);
  md.add_initialized_fixed_size_data("f", std::vector<double>{1.5, 2.5});
  EXPECT_EQ(md.real_variable("f"), (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(message_of([&] { md.real_variable("u", 2); }), "Unvalid iteration number 2 for u");
  EXPECT_EQ(message_of([&] { md.real_variable("w"); }), "Undefined variable w");
  EXPECT_EQ(message_of([&] { md.complex_variable("u"); }), "This model is a real one");
  EXPECT_EQ(message_of([&] { md.set_default_iter("u", 3); }), "Inexistent iteration 3");

  const std::uint64_t before = md.variable_description("u").value_version;
  // The failing access still moves the version, so a caller that compares versions sees a change
  // although no value was written.
  EXPECT_THROW(md.set_real_variable("u", 7), lavo::lavo_error);
  EXPECT_GT(md.variable_description("u").value_version, before); // stamped before the check

  md.set_real_variable("u", 1)[0] = 4.0;
  // From here an access without an iteration number reads copy 1, until the reset below brings it
  // back to copy 0, which still holds zeros.
  md.set_default_iter("u", 1);
  EXPECT_EQ(md.real_variable("u")[0], 4.0);
  md.reset_default_iter({"u"});
  EXPECT_EQ(md.real_variable("u")[0], 0.0);

  // Temporaries: one per owner, current until the values change.
  size_type k;
  // The number 77 stands for the owner and is used again to find the slot. Temporaries come after
  // the regular copies, so u with copies 0 and 1 gets index 2.
  md.add_temporaries({"u", "f"}, 77); // f has a single copy: none for it
  // An entry without a temporary counts as current and returns size_type(-1), which a caller must
  // not use as a copy index.
  EXPECT_TRUE(md.temporary_is_current("f", 77, k));
  EXPECT_EQ(k, size_type(-1));
  // The question also changes the state: the first call answers false and marks the temporary as
  // current, so the second answers true. A caller that gets false has to fill the slot right away.
  EXPECT_FALSE(md.temporary_is_current("u", 77, k));
  EXPECT_EQ(k, 2u);
  EXPECT_TRUE(md.temporary_is_current("u", 77, k));
  md.set_real_variable("u")[1] = 1.0;
  EXPECT_FALSE(md.temporary_is_current("u", 77, k));

  model cm(true);
  // The name does not exist either, but the kind of the model is checked before the name.
  EXPECT_EQ(message_of([&] { cm.real_variable("nothing"); }), "This model is a complex one");
  cm.add_initialized_fixed_size_data("z", std::vector<std::complex<double>>{{1, 2}});
  EXPECT_EQ(cm.complex_variable("z")[0], std::complex<double>(1, 2));

  // A cleared space has no dofs, so no number of values per dof can fit the one value given.
  line_space empty_space(2);
  empty_space.mf.clear();
  // The refusal names both sizes: values that are no whole number (1 to 255) per dof.
  EXPECT_EQ(message_of([&] { md.add_initialized_fem_data("g", empty_space.mf, std::vector<double>{1.0}); }),
            "dimensions mismatch: 1 values for 0 dofs (1 to 255 values per dof)");
  // Three dofs: 4 values do not divide evenly, 2 are fewer than one per dof, and 768 would make
  // 256 per dof, one above the limit.
  line_space s(2);
  EXPECT_EQ(message_of([&] { md.add_initialized_fem_data("h", s.mf, std::vector<double>{1, 2, 3, 4}); }),
            "dimensions mismatch: 4 values for 3 dofs (1 to 255 values per dof)");
  EXPECT_EQ(message_of([&] { md.add_initialized_fem_data("h", s.mf, std::vector<double>{1, 2}); }),
            "dimensions mismatch: 2 values for 3 dofs (1 to 255 values per dof)");
  EXPECT_EQ(message_of([&] { md.add_initialized_fem_data("h", s.mf, std::vector<double>(256 * 3, 1.0)); }),
            "dimensions mismatch: 768 values for 3 dofs (1 to 255 values per dof)");
  // A refused call adds nothing: the name is still free.
  EXPECT_TRUE(md.check_name_validity("h", false));
  // The number of values per dof is derived from the vector: 6 / 3 = 2 here, and 765 / 3 = 255
  // below, the largest accepted.
  md.add_initialized_fem_data("q", s.mf, std::vector<double>{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(md.variable_description("q").qdim, 2);
  md.add_initialized_fem_data("q255", s.mf, std::vector<double>(255 * 3, 1.0));
  EXPECT_EQ(md.variable_description("q255").qdim, 255);
}

TEST(ModelBricks, AdditionChecksAndListing) {
  model md;
  md.add_fixed_size_variable("u", 2);
  md.add_fixed_size_data("f", 2);
  const struct {
    const char *what;
    velmor::varnamelist vars, data;
    bool complex_only;
    const char *message;
  } rows[] = {
      {"complex brick", {"u"}, {}, true, "Impossible to add a complex brick to a real model"},
      {"unknown variable", {"u", "v"}, {}, false, "Undefined model variable v"},
      {"unknown data", {"u"}, {"g"}, false, "Undefined model data or variable g"},
  };
  for (const auto &r : rows) {
    // The flags are linear, real and complex in this order, so the first row gives a brick with
    // complex terms only.
    boost::intrusive_ptr<fixed_brick> b(new fixed_brick(true, !r.complex_only, r.complex_only));
    EXPECT_EQ(message_of([&] { md.add_brick(b, r.vars, r.data, {term_description("u")}, {}, size_type(-1)); }),
              r.message)
        << r.what;
    // The checks come before the record is stored, so a refused brick uses up no number.
    EXPECT_EQ(md.nb_bricks(), 0u) << r.what;
  }
  EXPECT_EQ(listing(md, true), "Model with no bricks\n");
  // A data name in the variable list passes: one name space.
  EXPECT_EQ(md.add_brick(new_fixed(), {"u", "f"}, {}, {term_description("u")}, {}, size_type(-1)), 0u);
  EXPECT_EQ(md.add_brick(new_fixed(false), {"u"}, {"f"},
                         {term_description("u", "u", true), term_description("u")}, {}, size_type(-1)),
            1u);
  md.disable_brick(0);
  // Numbering starts at 1 here, so the disabled brick 0 is printed as brick 1. It stays in the
  // list with a mark.
  EXPECT_EQ(listing(md, true, 1), "List of model bricks:\n"
                                  "Brick   1                fixed (desactivated)\n"
                                  "  concerned variables: u, f.\n"
                                  "  brick with 1 term\n"
                                  "Brick   2                fixed\n"
                                  "  concerned variables: u.\n"
                                  "  brick with 2 terms\n");
  // Brick 0 is linear but disabled; the enabled brick 1 is not, and it decides.
  EXPECT_FALSE(md.is_linear());
  // Without a second argument this returns the second variable of the brick: f for brick 0, which
  // has u and f, and an error for brick 1, which has u alone.
  EXPECT_EQ(md.brick_variable_name(0), "f");
  EXPECT_EQ(message_of([&] { md.brick_variable_name(1); }), "Inexistent brick variable");
  EXPECT_EQ(md.brick_data_name(1), "f");
  EXPECT_EQ(message_of([&] { md.brick_data_name(0); }), "Inexistent brick data");
  EXPECT_EQ(message_of([&] { md.touch_brick(2); }), "Inexistent brick");
  EXPECT_EQ(message_of([&] { md.enable_brick(2); }), "Inexistent brick");
  // Brick 0 has only a right-hand side term, and brick 1 has a matrix but is nonlinear. The
  // request for term 5 of brick 1 shows that the term number is checked before linearity.
  EXPECT_EQ(message_of([&] { md.linear_real_matrix_term(0, 0); }), "Not a matrix term !");
  EXPECT_EQ(message_of([&] { md.linear_real_matrix_term(1, 0); }), "Nonlinear term !");
  EXPECT_EQ(message_of([&] { md.linear_real_matrix_term(3, 0); }), "Inexistent brick");
  EXPECT_EQ(message_of([&] { md.linear_real_matrix_term(1, 5); }), "Inexistent term");

  // Clearing keeps the brick records: the next brick gets the following number.
  md.clear();
  EXPECT_EQ(listing(md), "Model with no variable nor data\n");
  EXPECT_EQ(md.nb_dof(), 0u);
  md.add_fixed_size_variable("w", 1);
  EXPECT_EQ(md.add_brick(new_fixed(), {"w"}, {}, {term_description("w")}, {}, size_type(-1)), 2u);
  // The two older records still take up their numbers but no longer count as valid.
  EXPECT_EQ(md.valid_bricks().card(), 1u);

  // A brick that never calls set_flags must raise an error when asked for a property, not answer
  // with a default.
  struct unflagged : public virtual_brick {};
  boost::intrusive_ptr<unflagged> nb(new unflagged);
  EXPECT_EQ(message_of([&] { nb->is_linear(); }), "Set brick flags !");
}

// K = [[2, -1], [-1, 2]] on u, F = (1, 2): the linear model gets F alone, the complete
// right-hand side and a nonlinear model F - K u.
TEST(ModelAssembly, LinearTermsAndTheCompleteResidual) {
  // The version is a set of bits: 1 builds the right-hand side, 2 the matrix, and 8 asks for the
  // complete residual, so 3 builds both and 9 is the residual alone.
  model md;
  md.add_fixed_size_variable("u", 2);
  boost::intrusive_ptr<fixed_brick> b = new_fixed();
  b->mats = {{2, -1, -1, 2}};
  b->vecs = {{1, 2}};
  md.add_brick(b, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  md.set_real_variable("u") = {1, 1};
  md.assembly(3);
  EXPECT_EQ(dense(md.real_tangent_matrix()), (std::vector<double>{2, -1, -1, 2}));
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{1, 2}));
  md.assembly(9);
  // F - K u with u = (1, 1): (1, 2) - (1, 1) = (0, 1).
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{0, 1}));
  EXPECT_EQ(b->calls, 1); // a linear brick is computed once
  // Version 1 leaves the matrix of the previous assembly in place.
  md.assembly(1);
  EXPECT_EQ(dense(md.real_tangent_matrix()), (std::vector<double>{2, -1, -1, 2}));

  // A zero load changes no value, but being nonlinear it turns the whole model nonlinear. Version
  // 3 then gives the residual without bit 8.
  boost::intrusive_ptr<fixed_brick> nl = new_fixed(false);
  nl->vecs = {{0, 0}};
  md.add_brick(nl, {"u"}, {}, {term_description("u")}, {}, size_type(-1));
  md.assembly(3);
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{0, 1}));
  md.assembly(3);
  EXPECT_EQ(nl->calls, 2); // a nonlinear brick at every assembly
  EXPECT_EQ(b->calls, 1);

  // A disabled brick contributes nothing and is not computed.
  md.disable_brick(1);
  md.disable_brick(0);
  md.assembly(3);
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{0, 0}));
  // The matrix is rebuilt from nothing, so no entry of the earlier assemblies remains once both
  // bricks are disabled.
  EXPECT_EQ(md.real_tangent_matrix().nnz(), 0u);
  EXPECT_EQ(nl->calls, 2);
}

// A symmetric term between u and a multiplier m adds B and Bᵀ (with their complete
// residual parts), a symmetric term of u with itself adds its matrix once.
TEST(ModelAssembly, SymmetricTermsBetweenTwoVariables) {
  model md;
  md.add_fixed_size_variable("u", 2);
  md.add_fixed_size_variable("m", 1);
  boost::intrusive_ptr<fixed_brick> b = new_fixed();
  b->mats = {{1, 3}};     // B: 2 x 1 at (u, m)
  b->vecs = {{5, 6}};     // at u
  b->sym_vecs = {{7}};    // at m
  md.add_brick(b, {"u", "m"}, {}, {term_description("u", "m", true)}, {}, size_type(-1));
  // The zero load leaves the numbers alone; it is there so that version 3 produces the residual.
  boost::intrusive_ptr<fixed_brick> nl = new_fixed(false); // makes the model nonlinear
  nl->vecs = {{0}};
  md.add_brick(nl, {"m"}, {}, {term_description("m")}, {}, size_type(-1));
  md.set_real_variable("u") = {1, 2};
  md.set_real_variable("m") = {10};
  // In numbers, Bᵀ u = 1 × 1 + 3 × 2 = 7 cancels the load on m, and B m = (10, 30) leaves (-5,
  // -24) on u.
  md.assembly(3);
  // Names in order m, u: m has [0, 1), u has [1, 3).
  EXPECT_EQ(dense(md.real_tangent_matrix()), (std::vector<double>{0, 1, 3, 1, 0, 0, 3, 0, 0}));
  // rhs(u) = (5, 6) - B m; rhs(m) = 7 - Bᵀ u.
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{7 - (1 + 6), 5 - 10, 6 - 30}));
}

TEST(ModelAssembly, UpdatesFollowStampsAndData) {
  model md;
  md.add_fixed_size_variable("u", 1);
  md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
  boost::intrusive_ptr<fixed_brick> b = new_fixed();
  b->mats = {{1}};
  b->vecs = {{1}};
  md.add_brick(b, {"u"}, {"f"}, {term_description("u", "u", true)}, {}, size_type(-1));
  md.assembly(3);
  EXPECT_EQ(b->calls, 1);
  EXPECT_EQ(b->last_version, 3u);
  // The terms of a linear brick do not depend on the values of its unknowns, so the stored ones
  // stay valid.
  md.set_real_variable("u")[0] = 2.0; // values of a variable alone: not recomputed
  md.assembly(3);
  EXPECT_EQ(b->calls, 1);
  md.set_real_variable("f")[0] = 2.0; // a data changed: recomputed with bit 4
  md.assembly(1);
  EXPECT_EQ(b->calls, 2);
  // 5 is the requested 1 plus bit 4, which tells the brick that its data changed.
  EXPECT_EQ(b->last_version, 5u);
  // Touching a brick forces a new computation even though neither its data nor its variables
  // changed.
  md.touch_brick(0);
  md.assembly(2);
  EXPECT_EQ(b->calls, 3);
  // The fixed terms do not follow the variable, so the test has to enlarge them to 2 × 2 and 2
  // entries before the next assembly.
  md.resize_fixed_size_variable("u", 2); // a new structure of its variable
  b->mats = {{1, 0, 0, 1}};
  b->vecs = {{1, 1}};
  md.assembly(3);
  EXPECT_EQ(b->calls, 4);
  EXPECT_EQ(md.nb_dof(), 2u);
}

// A linear brick on a fem variable is computed again when the dofs of its space are
// numbered anew, also when their count stays, and only then.
TEST(ModelAssembly, RenumberedSpaceRecomputesItsBricks) {
  line_space s(3);  // 4 dofs; a convex of its own partition doubles a node: 5
  // Convex 2 no longer shares its node with convex 1, which gives the fifth dof.
  s.mf.set_dof_partition(2, 1);
  model md;
  md.add_fem_variable("u", s.mf);
  boost::intrusive_ptr<fixed_brick> b = new_fixed();
  b->mats = {std::vector<double>(25, 0.0)};
  // The step of 6 walks the diagonal of a 5 × 5 matrix stored as one vector.
  for (size_type i = 0; i < 5; ++i) b->mats[0][i * 6] = 1.0;
  b->vecs = {std::vector<double>(5, 1.0)};
  md.add_brick(b, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  md.assembly(3);
  ASSERT_EQ(b->calls, 1);
  struct step {
    const char *what;
    std::function<void()> change;
    int calls;
  };
  // The call counts add up from step to step, so the order of the rows matters. Moving convex 1
  // into the partition of convex 2 joins these two again and splits it from convex 0: still 5
  // dofs, but numbered differently.
  const step steps[] = {
      {"nothing", [] {}, 1},
      {"the node doubled elsewhere", [&] { s.mf.set_dof_partition(1, 1); }, 2},
      {"the same partition again", [&] { s.mf.set_dof_partition(1, 1); }, 2},
      {"back where it was", [&] { s.mf.set_dof_partition(1, 0); }, 3},
  };
  for (const step &st : steps) {
    SCOPED_TRACE(st.what);
    st.change();
    md.assembly(3);
    EXPECT_EQ(b->calls, st.calls);
    // The count stays at 5 throughout, so comparing sizes alone would miss the renumbering.
    EXPECT_EQ(md.nb_dof(), 5u);
  }
}

TEST(ModelAssembly, PseudoPotential) {
  model md;
  md.add_fixed_size_variable("u", 1);
  md.add_initialized_fixed_size_data("b", std::vector<double>{2.0});
  md.add_brick(new cubic_brick, {"u"}, {"b"}, {term_description("u", "u", true)}, {}, size_type(-1));
  md.add_brick(new_fixed(), {"u"}, {}, {term_description("u")}, {}, size_type(-1));
  md.set_real_variable("u")[0] = 1.0;
  // The level is set back to 3 right after the assembly so that later tests still see warnings.
  lavo::set_warning_level(0); // the fixed brick has no potential: it warns
  md.assembly(16);
  lavo::set_warning_level(3);
  // The potential of the cubic brick is u⁴ / 4 + u² / 2 - b u, at u = 1 and b = 2. Its derivative
  // is the negative of the brick's residual b - u³ - u.
  EXPECT_DOUBLE_EQ(md.pseudo_potential(), 0.25 + 0.5 - 2.0);
}

namespace {
// Two right-hand sides with coefficients 2 and 3, matrix factor 4.
struct test_dispatcher : public virtual_dispatcher {
  // The base class receives the number of right-hand side lists, which must match the number of
  // coefficients set below.
  test_dispatcher() : virtual_dispatcher(2) {}
  void set_dispatch_coeff(const model &md, size_type ib) const override {
    const brick_description &b = md.brick_record(ib);
    b.matrix_coeff = 4;
    b.rhs_coeffs = {2, 3};
  }
  // The brick itself is run first through the model and fills list 0 with its own vector; list 1
  // then gets fixed values, so the two weights can be told apart in the sum.
  void asm_real_tangent_terms(const model &md, size_type ib, real_matlist &, std::vector<real_veclist> &lists,
                              std::vector<real_veclist> &, unsigned version) const override {
    md.brick_call(ib, version);
    lists[1][0] = {10, 20};
  }
};
} // namespace

TEST(ModelAssembly, DispatchedBrickWeightsItsLists) {
  model md;
  md.add_fixed_size_variable("u", 2);
  boost::intrusive_ptr<fixed_brick> b = new_fixed();
  b->mats = {{1, 0, 0, 1}};
  b->vecs = {{1, 2}};
  md.add_brick(b, {"u"}, {}, {term_description("u", "u", false)}, {}, size_type(-1));
  md.set_brick_dispatcher(0, new test_dispatcher);
  // Setting the dispatcher resizes the record of the brick to one list per coefficient.
  EXPECT_EQ(md.brick_record(0).real_rhs_lists.size(), 2u);
  EXPECT_NE(listing(md, true).find(" (dispatched)"), std::string::npos);
  // The coefficients have to be set before the assembly, which multiplies with what the record
  // holds: the right-hand side becomes (32, 64) and the identity matrix is scaled by 4.
  md.set_all_dispatch_coeffs();
  md.assembly(3);
  EXPECT_EQ(md.real_rhs(), (std::vector<double>{2 * 1 + 3 * 10, 2 * 2 + 3 * 20}));
  EXPECT_EQ(dense(md.real_tangent_matrix()), (std::vector<double>{4, 0, 0, 4}));
  lavo::set_warning_level(0);
  EXPECT_EQ(message_of([&] { md.assembly(16); }), "Pseudo potential not supported by brick dispatcher, sorry");
  lavo::set_warning_level(3);
  EXPECT_EQ(message_of([&] { md.set_brick_dispatcher(3, nullptr); }), "Inexistent brick");
}

namespace {
// Whether a dispatcher can be set through an M: a model held read-only must refuse.
template <class M, class = void> struct sets_dispatcher : std::false_type {};
// Chosen only if the call compiles for an lvalue of type M. For a const model the expression is
// ill-formed, so the primary template answers false instead of stopping the build.
template <class M>
struct sets_dispatcher<M, std::void_t<decltype(std::declval<M &>().set_brick_dispatcher(0, pdispatcher()))>>
    : std::true_type {};
} // namespace
static_assert(sets_dispatcher<model>::value && !sets_dispatcher<const model>::value,
              "setting a dispatcher changes the model");

// The global system is handed out, read-only or for change, by the model of its kind only.
TEST(ModelAssembly, GlobalSystemOfTheOtherKindIsRefused) {
  model real_md, complex_md(true);
  // References to the same two models: calls through them pick the const overloads, calls on the
  // objects themselves the writable ones.
  const model &real_c = real_md, &complex_c = complex_md;
  const struct {
    const char *what;
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {"complex matrix", [&] { complex_c.real_tangent_matrix(); }, "This model is a complex one"},
      {"complex matrix for change", [&] { complex_md.real_tangent_matrix(); }, "This model is a complex one"},
      {"complex rhs", [&] { complex_c.real_rhs(); }, "This model is a complex one"},
      {"complex rhs for change", [&] { complex_md.real_rhs(); }, "This model is a complex one"},
      {"real matrix", [&] { real_c.complex_tangent_matrix(); }, "This model is a real one"},
      {"real matrix for change", [&] { real_md.complex_tangent_matrix(); }, "This model is a real one"},
      {"real rhs", [&] { real_c.complex_rhs(); }, "This model is a real one"},
      {"real rhs for change", [&] { real_md.complex_rhs(); }, "This model is a real one"},
  };
  for (const auto &c : cases) EXPECT_EQ(message_of(c.call), c.message) << c.what;
  // The writable forms reach the stored system.
  real_md.add_fixed_size_variable("u", 2);
  // The vector must already have its two entries on this first access, although no assembly or dof
  // count was asked for after adding u.
  real_md.real_rhs()[1] = 7;
  EXPECT_EQ(real_c.real_rhs(), (std::vector<double>{0, 7}));
}

TEST(ModelAssembly, ComplexModelTakesRealBricks) {
  model md(true);
  md.add_fixed_size_variable("u", 1);
  boost::intrusive_ptr<fixed_brick> r = new_fixed();
  r->mats = {{2}};
  r->vecs = {{1}};
  // This brick offers both real and complex terms; in a complex model the complex ones are used,
  // as the record shows below.
  boost::intrusive_ptr<fixed_brick> c(new fixed_brick(true, true, true));
  c->mats = {{3}};
  c->vecs = {{4}};
  md.add_brick(r, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  md.add_brick(c, {"u"}, {}, {term_description("u", "u", true)}, {}, size_type(-1));
  md.set_complex_variable("u")[0] = {0, 1};
  md.assembly(3 | 8);
  EXPECT_EQ(dense(md.complex_tangent_matrix())[0], std::complex<double>(5, 0));
  // The residual is (1 + 4) - (2 + 3) i = 5 - 5i. The real brick takes part in the product with
  // the complex values too.
  EXPECT_EQ(md.complex_rhs()[0], std::complex<double>(5, -5));
  // Each brick keeps its terms in the storage of its own kind; the real ones are only combined
  // with complex numbers in the global system.
  EXPECT_EQ(md.brick_record(0).real_matrices.size(), 1u);
  EXPECT_EQ(md.brick_record(1).complex_matrices.size(), 1u);
  EXPECT_EQ(message_of([&] { md.linear_real_matrix_term(1, 0); }), "This model is a complex one");
}

// Multipliers keep the dofs whose coupling columns are independent.
TEST(ModelMultipliers, FilteredAgainstTheirPrimal) {
  line_space s(3); // 4 dofs
  model md;
  md.add_fem_variable("u", s.mf);
  md.add_multiplier("m", s.mf, "u");
  md.add_multiplier("n", s.mf, "u");
  // B couples m's dofs 0 and 1 with u's dof 0 (rank 1) and m's dof 2 with u's dof 3.
  boost::intrusive_ptr<fixed_brick> b = new_fixed();
  std::vector<double> B(16, 0.0); // 4 x 4, rows m, columns u
  // The matrix is stored by columns: the entry of row i and column j is at i + 4 j.
  B[0 + 4 * 0] = 1;
  B[1 + 4 * 0] = 2;
  B[2 + 4 * 3] = 1;
  b->mats = {B};
  b->vecs = {std::vector<double>(4, 0.0)};
  md.add_brick(b, {"m", "u"}, {}, {term_description("m", "u", true)}, {}, size_type(-1));
  lavo::set_warning_level(0); // n has no coupling term: cancelled with a warning
  // Four dofs for u and two for m: one of the dependent dofs 0 and 1, and dof 2. Dof 3 of m has an
  // empty row and is dropped, and n keeps nothing.
  EXPECT_EQ(md.nb_dof(), 4u + 2u);
  lavo::set_warning_level(3);
  EXPECT_EQ(md.real_variable("m").size(), 2u);
  EXPECT_EQ(md.real_variable("n").size(), 0u);
  // The model hands out the reduced space, not the one with 4 dofs given to add_multiplier.
  EXPECT_EQ(md.mesh_fem_of_variable("m").nb_dof(), 2u);

  model bad;
  // Adding the multiplier does not look up the primal variable. The error appears when the sizes
  // are computed.
  bad.add_multiplier("m", s.mf, "nothing");
  EXPECT_EQ(message_of([&] { bad.nb_dof(); }), "The primal variable of the multiplier does not exist");
  model fixed_primal;
  fixed_primal.add_fixed_size_variable("p", 2);
  fixed_primal.add_multiplier("m", s.mf, "p");
  EXPECT_EQ(message_of([&] { fixed_primal.nb_dof(); }), "The primal variable of the multiplier is not a fem variable");
  EXPECT_EQ(message_of([&] { fixed_primal.mesh_fem_of_variable("p"); }), "This variable is not linked to a fem");
  // The pointer form answers null for a variable without a space, where the reference form raises
  // an error.
  EXPECT_EQ(fixed_primal.mesh_fem_ptr_of_variable("p"), nullptr);
}

TEST(ModelStates, FromAndToVariablesAndIterations) {
  model md;
  md.add_fixed_size_variable("b", 2, 3);
  md.add_fixed_size_variable("a", 1);
  md.add_fixed_size_data("d", 4);
  // The state vector holds the variables in the order of their names and leaves out the data: a
  // takes the first entry and b the next two, although b was added first.
  md.to_variables(std::vector<double>{1, 2, 3});
  EXPECT_EQ(md.real_variable("a"), std::vector<double>{1});
  EXPECT_EQ(md.real_variable("b"), (std::vector<double>{2, 3}));
  std::vector<double> st(3);
  md.from_variables(st);
  EXPECT_EQ(st, (std::vector<double>{1, 2, 3}));
  // Two entries cannot fill the three dofs, and the call must fail rather than read past the end.
  EXPECT_EQ(message_of([&] { md.to_variables(std::vector<double>{1, 2}); }), "sub vector too large");

  // Three copies keep the older steps.
  md.first_iter();
  // Each next_iter shifts the copies by one: (2, 3) moves from copy 0 to 1 here and on to 2 at the
  // second call, while (5, 6) reaches copy 1.
  md.next_iter();
  md.set_real_variable("b", 0) = {5, 6};
  md.next_iter();
  EXPECT_EQ(md.real_variable("b", 1), (std::vector<double>{5, 6}));
  EXPECT_EQ(md.real_variable("b", 2), (std::vector<double>{2, 3}));
  const std::uint64_t va = md.variable_description("a").value_version;
  // With nothing to shift, the version of a must stay, or bricks that use such an entry as data
  // would be computed again at each step.
  md.next_iter();
  EXPECT_EQ(md.variable_description("a").value_version, va); // one copy: untouched
}
