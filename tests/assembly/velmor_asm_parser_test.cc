/*
 * Feeds short texts in the assembly language to generic_assembly and checks what parse() leaves
 * behind: an exception message, a list of tensor and output nodes, or a warning on stderr. Most
 * tests build a program, which registers mesh_fems, data and outputs and then sets the text;
 * parse() is left to the test, so stderr can be captured or exceptions caught around that step
 * alone. Error tests go through parse_message, which turns the exception into a string. Tests of
 * accepted texts inspect the node list, where operands come before the nodes that use them.
 */
#include <gtest/gtest.h>

#include "bgeot_test_util.h"
#include "space/velmor_mesh_fem.h"
#include "velmor_asm_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using asm_test::probe_mat;
using asm_test::probe_vec;
using bgeot_test::message_of;

namespace {

// Two triangles; #1 is P1 (4 dofs), #2 is P1 with Qdim 2; one data array of 4 values,
// one output vector, no matrix.
struct program : asm_test::data_store {
  // m has to stay declared ahead of mf1 and mf2: members are initialised in declaration order and
  // both take m. Destruction runs backwards, so ga goes first, then the mesh_fems, then the mesh.
  mesh m;
  mesh_fem mf1{m, 1}, mf2{m, 2};
  generic_assembly ga;
  probe_vec *vec = new probe_vec;
  // Without with_matrix no matrix output is registered, and a text such as M(#1,#1)+=... then ends
  // in "output matrix $1 does not exist". Tests that need a parsed matrix statement must pass
  // true.
  explicit program(const std::string &text, bool with_matrix = false) {
    space_test::two_triangles(m);
    mf1.set_classical_element(1);
    mf2.set_classical_element(1);
    // The order of these two calls gives the numbers used in the texts: mf1 becomes #1 and mf2
    // becomes #2, so #3 is the first number that does not exist.
    ga.add_mesh_fem(mf1);
    ga.add_mesh_fem(mf2);
    // Four values match the 4 dofs of #1, so data$1(#1) fits, while data(2) is refused with real
    // size 4 against expected size 2.
    ga.add_data(new asm_data<std::vector<double>>(keep({1, 2, 3, 4})));
    ga.add_vector_output(vec);
    if (with_matrix) ga.add_matrix_output(new probe_mat);
    ga.set_text(text);
  }
};

// The program is built outside the lambda, so an exception from the set-up is not mistaken for a
// parse message. A text that parses gives "<no error>".
std::string parse_message(const std::string &text) {
  program p(text);
  return message_of([&] { p.ga.parse(); });
}

// Drops the source window that follows the message. Without a newline, find gives npos and substr
// returns the whole string.
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

} // namespace

TEST(AsmParser, ErrorMessages) {
  // Messages are compared to the letter, so a reworded message in the library needs its row
  // changed too. Several rows fix how numbers are read: a missing number counts as 0, one too
  // large for an int stops at 2147483647, and 65536 * 65536 is reported as 4294967296 rather than
  // wrapping to 0 in 32 bits. Permutations are written from 1 but reported from 0, so {1,5} shows
  // as [ 0, 4 ].
  const struct {
    const char *text, *message;
  } rows[] = {
      {"V(#1)=comp(Base(#1))", "syntax error"},
      {"M(#1,2)+=comp(Base(#1))", "not a valid output statement"},
      {"M(#1)+=comp(Base(#1))", "not a valid output statement"},
      {"W(#1)+=comp(Base(#1))", "not a valid output statement"},
      {"a=2", "left hand side is a constant, not a tensor!"},
      {"a=comp(Base(#1));a=comp(Base(#1))", "redefinition of identifier a"},
      {"x:=comp(Base(#1))", "missing '=' or ':='"},
      {"V$2(#1)+=comp(Base(#1))", "output vector $2 does not exist"},
      {"V$(#1)+=comp(Base(#1))", "output vector $0 does not exist"},
      {"V$99999999999999999999(#1)+=comp(Base(#1))", "output vector $2147483647 does not exist"},
      {"M(#1,#1)+=comp(Base(#1).Base(#1))", "output matrix $1 does not exist"},
      {"V(#3)+=comp(Base(#1))", "reference to a non-existant mesh_fem #3"},
      {"V(#)+=comp(Base(#1))", "reference to a non-existant mesh_fem #0"},
      {"V(#1)+=comp(Base(#99999999999))", "reference to a non-existant mesh_fem #2147483647"},
      {"V(#1)+=data$3(#1)", "wong dataset number: 3"},
      {"V(#1)+=data$(#1)", "wong dataset number: 0"},
      {"V(#1)+=data(2)", "invalid size for data argument 1 real size is 4 expected size is 2"},
      {"V(#1)+=data(65536,65536)", "invalid size for data argument 1 real size is 4 expected size is 4294967296"},
      {"V(#1)+=data", "expecting dataset number"},
      {"V(#1)+=data(,)", "expecting mdim(#mf) or qdim(#mf) or a number or a mesh_fem #id"},
      {"V(#1)+=data(size)", "expecting mdim(#mf) or qdim(#mf) or a number or a mesh_fem #id"},
      {"V(#1)+=data(#1 #1)", "expecting ',' or ')'"},
      {"V(#1)+=comp(Base(#1))(:,1.5)", "not an integer"},
      {"V(#1)+=comp(Base(#1))(:,1e30)", "out of bound integer"},
      {"V(#1)+=comp(Base(#1))(:,10000001)", "out of bound integer"},
      {"V(#1)+=comp(Base(#1))(:,0)", "out of bound integer"},
      {"V(#1)+=comp(Base(#1)){1001}", "out of bound integer"},
      {"V(#1)+=comp(Base(#1)){0}", "out of bound integer"},
      {"V(#1)+=comp(Base(#1)){2,2}", "you did not give a real permutation:vector(2) [ 1, 1 ]"},
      {"V(#1)+=comp(Base(#1)){1,5}", "you did not give a real permutation:vector(2) [ 0, 4 ]"},
      {"V(#1)+=comp(Base(#1)){a}", "only numbers or colons allowed here"},
      {"V(#1)+=comp(Base(#1)){1 2}", "expecting ','"},
      {"V(#1)+=2{1}", "can't use reorder braces on a constant!"},
      {"V(#1)+=comp(Base(#1))*comp(Base(#1))",
       "tensor term-by-term productor division not implemented yet! are you sure you need it ?"},
      {"V(#1)+=2/comp(Base(#1))", "can't divide a constant by a tensor"},
      {"V(#1)+=comp(Base(#1))/0", "can't divide by zero"},
      {"V(#1)+=comp(Base(#1))(Ij)", "invalid reduction index 'Ij', only lower case chars allowed"},
      {"V(#1)+=comp(Base(#1)(Ij))", "invalid reduction index 'Ij', only lower case characters allowed"},
      {"V(#1)+=foo", "unknown identifier: foo"},
      {"V(#1)+=comp(Base(#1)).2", "can't mix tensor and scalar into a reduction expression"},
      {"V(#1)+=sym(2)", "can't symmetrise a scalar!"},
      {"V(#1)+=comp(Base(#2))", "Attempt to use a vector mesh_fem as a scalar mesh_fem"},
      {"V(#1)+=comp(Foo(#1))", "expecting Base, Grad, vBase, NonLin ..."},
      {"V(#1)+=comp(2)", "expecting Base or Grad or Hess, Normal, etc.."},
      {"V(#1)+=comp(Base 1)", "expecting '('"},
      {"V(#1)+=comp(Base(1))", "expecting mesh_fem reference"},
      {"V(#1)+=comp(%1,Base(#1))", "reference to a non-existant mesh_im %1"},
      {"V(#1)+=comp(NonLin$2(#1))", "NonLin$2 does not exist"},
      {"V(#1)+=comp(Base(#1)", "expecting ')'"},
      {"V(#1)+=(comp(Base(#1))", "expecting ')'"},
      {"V(#1)+=comp(Base(#1)) 3", "unexpected token: '3'"},
      {"V(#1)+=", "unexpected token: "},
      {"V(#1)+=\xc3\xa9", "unexpected token: \xc3"},
      {";", "expecting identifier"},
      {"V(#1)+=comp(Base(#1));;", "expecting identifier"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    testing::internal::CaptureStderr();
    // An EXPECT and not an ASSERT: a mismatch must not leave the loop before the capture is ended
    // below, since gtest allows one stderr capture at a time.
    EXPECT_EQ(first_line(parse_message(r.text)), std::string("parse error: ") + r.message);
    const std::string err = testing::internal::GetCapturedStderr();
    // A false permutation is also written out: the set of positions, then the list.
    if (std::string(r.text).find("{2,2}") != std::string::npos) {
      // {2,2} becomes positions 1 and 1. The set merges them into [1], while the list still shows
      // both.
      EXPECT_EQ(err, "[1]\nvector(2) [ 1, 1 ]\n");
    }
  }
}

// Dividing two constants fails with the prefix "error: " and no source window, hence the
// comparison with the full message. A tensor divided by 0 takes the other path and gives a "parse
// error: " instead.
TEST(AsmParser, ErrorsWithoutWindow) {
  EXPECT_EQ(parse_message("V(#1)+=comp(Base(#1))+1/0"), "error: division by zero");
}

// The excerpt is printed after one space, so the second caret is the one below the token. In the
// first text comp(Base(#1)) has 14 characters and a blank follows, which puts the 3 at offset 15:
// 15 dashes, then the carets.
TEST(AsmParser, SourceWindow) {
  // The caret pair stands under the current token, the window starts at the last product.
  EXPECT_EQ(parse_message("V(#1)+=comp(Base(#1)) 3"),
            "parse error: unexpected token: '3'\nfound here:\n comp(Base(#1)) 3\n"
            "---------------^^");
  // Far from the product's start the window moves to 40 characters before the token; a
  // long rest is cut to 70 characters.
  const std::string pad(100, ' ');
  const std::string text = "V(#1)+=comp(Base(#1))" + pad + "$" + std::string(100, 'x');
  const std::string msg = parse_message(text);
  // The '$' is at index 7 + 14 + 100 = 121, so the window starts at 81 and holds 40 blanks, the
  // '$' and 29 of the 100 x's.
  const std::string from = text.substr(text.find('$') - 40, 70);
  EXPECT_EQ(msg, "parse error: unexpected token: '$'\nfound here:\n " + from + " ... (truncated)\n" +
                     std::string(40, '-') + "^^");
}

TEST(AsmParser, TreeOfAMassMatrix) {
  program p("M(#1,#1)+=sym(comp(Base(#1).Base(#1)))", true);
  p.ga.parse();
  // ASSERT stops the test here on a wrong count, before the list is indexed below.
  ASSERT_EQ(p.ga.tensor_nodes_list().size(), 2u);
  EXPECT_NE(dynamic_cast<ATN_computed_tensor *>(p.ga.tensor_nodes_list()[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<ATN_symmetrized_tensor *>(p.ga.tensor_nodes_list()[1].get()), nullptr);
  EXPECT_EQ(p.ga.output_nodes_list().size(), 1u);
  EXPECT_EQ(p.ga.tensor_nodes_list()[0]->name(), "comp(Base(#1).Base(#1))");
}

TEST(AsmParser, ConstantsFoldAndScalesMerge) {
  const struct {
    const char *text;
    double scale;
  } rows[] = {
      {"V(#1)+=comp(Base(#1))(:)*2/4", 0.5},
      {"V(#1)+=comp(Base(#1))(:)*(2*3-1)", 5},
      {"V(#1)+=3*comp(Base(#1))(:)", 3},
      {"V(#1)+=comp(Base(#1))(:)*0x1p3", 8},
      {"V(#1)+=comp(Base(#1))(:)*2.", 2},
      {"V(#1)+=comp(Base(#1))(:)*2.5e-1", 0.25},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    program p(r.text);
    p.ga.parse();
    const auto &nodes = p.ga.tensor_nodes_list();
    // A count of 3 shows that a chain of factors ends in one node: *2/4 gives the single factor
    // 0.5, not one node for 2 and another for 1/4.
    ASSERT_EQ(nodes.size(), 3u);  // comp, reduction, one sum node
    auto *s = nodes[2]->as_tensors_sum_scaled();
    ASSERT_NE(s, nullptr);
    // Exact comparison works because the expected scales, such as 0.5 and 0.25, have exact binary
    // values.
    EXPECT_EQ(s->scale_factors(), std::vector<double>{r.scale});
  }
}

// The node stands for constant + sign * tensor. So 1-comp(...) is stored as constant 1 with sign
// -1, and comp(...)-2 as constant -2 with sign 1.
TEST(AsmParser, SignsAndShifts) {
  const struct {
    const char *text;
    double constant;
    int sign;
  } rows[] = {
      {"V(#1)+=-comp(Base(#1))", 0, -1},
      {"V(#1)+=comp(Base(#1))-2", -2, 1},
      {"V(#1)+=1-comp(Base(#1))", 1, -1},
      {"V(#1)+=1+comp(Base(#1))", 1, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    program p(r.text);
    p.ga.parse();
    auto *a = dynamic_cast<ATN_tensor_scalar_add *>(p.ga.tensor_nodes_list().back().get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->constant_value(), r.constant);
    EXPECT_EQ(a->sign_value(), r.sign);
  }
}

TEST(AsmParser, FrozenIdentifiersAreNotExtended) {
  // t is a sum node of its own: adding to it must build a new sum, not change t.
  program p("t=comp(Base(#1))+comp(Base(#1)); V(#1)+=t+t; V(#1)+=t");
  p.ga.parse();
  auto *t = p.ga.identifier_table().at("t")->as_tensors_sum_scaled();
  ASSERT_NE(t, nullptr);
  // Had t+t been appended to t itself, t would hold more than its own two factors here.
  EXPECT_EQ(t->scale_factors().size(), 2u);
}

TEST(AsmParser, UnusedExpressionsArePrunedWithAWarning) {
  program p("u=comp(Base(#1)); V(#1)+=comp(Base(#1))");
  testing::internal::CaptureStderr();
  p.ga.parse();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: the expression comp(Base(#1)) won't be evaluated since it is not used!\n");
  // The text holds two equal comp expressions; the one bound to u is dropped and the one feeding V
  // remains.
  EXPECT_EQ(p.ga.tensor_nodes_list().size(), 1u);

  // A text of blanks is a valid program without statements: it warns, does not throw, and still
  // counts as parsed.
  program blank("   \n ");
  testing::internal::CaptureStderr();
  blank.ga.parse();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: assembly without output\n");
  EXPECT_TRUE(blank.ga.is_parsed());
}

TEST(AsmParser, FactoriesMakeMissingOutputs) {
  struct factory : base_vec_factory {
    base_asm_vec *create_vector(const dim_spec_list &d) override {
      for (const dim_spec &s : d) sizes.push_back(s.size);
      made.emplace_back(new probe_vec);
      // The caller gets a plain pointer while made keeps ownership, so the vectors live as long as
      // f.
      return made.back().get();
    }
    std::vector<size_type> sizes;
    std::vector<std::unique_ptr<probe_vec>> made;
  } f;
  mesh m;
  space_test::two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(2);
  {
    // f is declared outside this block and outlives ga, so what it recorded can be read after the
    // assembly is gone.
    generic_assembly ga("V$2(#1,3)+=comp(Base(#1))(:).comp(Base(#1))(:)");
    ga.add_mesh_fem(mf);
    ga.set_vector_factory(f);
    ga.parse();
  }
  // Degree 2 on two triangles sharing an edge gives 4 vertices + 5 edge midpoints = 9 dofs for #1;
  // the 3 is the literal in the text. Asking for $2 makes one vector, with none created for $1.
  EXPECT_EQ(f.sizes, (std::vector<size_type>{9, 3}));
  EXPECT_EQ(f.made.size(), 1u);
  // A '$' without digits never names an output, factory or not.
  generic_assembly ga("V$(#1)+=comp(Base(#1))");
  ga.add_mesh_fem(mf);
  ga.set_vector_factory(f);
  EXPECT_EQ(first_line(message_of([&] { ga.parse(); })), "parse error: output vector $0 does not exist");
}

TEST(AsmParser, EveryPrefixOfAProgramParsesOrFailsCleanly) {
  // Cut anywhere, a text gives a parse or a library error, never a crash.
  const std::string texts[] = {
      "t=comp(Base(#1).Grad(#1))(:,i,i); u=data$1(#1); V(#1)+=-t(:).u(:)*2/4+sym(t{1,2}(:,:))",
      "a=data(mdim(#1),qdim(#2),#1); print a{:,:,:}; V$1(#1,mdim(#1))+=a(:,:,:)(2,:,:)",
      "M(#1,#1)+=sym(comp(NonLin$1(#1,#2).vGrad(#2)(i,j,:,i,j)))+comp(%1,Normal())",
      std::string("V(#1)+=comp(Base(#1))(\0)") + "\xff\x80{1e400}(:,99999999999)",
  };
  // n runs from 0 to full.size() inclusive, so the empty text and the whole text are tried as
  // well.
  for (const std::string &full : texts)
    for (size_t n = 0; n <= full.size(); ++n) {
      const std::string text = full.substr(0, n);
      SCOPED_TRACE(text);
      // A fresh program for each prefix keeps a failed parse from affecting the next one.
      program p(text);
      testing::internal::CaptureStderr();
      // Only lavo_error is swallowed. An exception of another type leaves the loop and fails the
      // test, with the prefix shown by the trace.
      try {
        p.ga.parse();
      } catch (const lavo::lavo_error &) {
      }
      testing::internal::GetCapturedStderr();
    }
}

TEST(AsmParser, AnObjectWithoutTextParsesTheEmptyText) {
  generic_assembly ga;
  testing::internal::CaptureStderr();
  ga.parse();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: assembly without output\n");
  EXPECT_TRUE(ga.tensor_nodes_list().empty());
}

// Brackets and sym() nest by recursion and are bounded; a chain of nodes as long as the
// text is numbered without recursion.
TEST(AsmParser, NestingIsBounded) {
  for (const char *open : {"(", "sym("}) {
    SCOPED_TRACE(open);
    // Both openers are closed by one ')', so depth 2 with "sym(" gives
    // V(#1)+=sym(sym(comp(Base(#1)))).
    auto nested = [&](int depth) {
      std::string t = "V(#1)+=";
      for (int k = 0; k < depth; ++k) t += open;
      t += "comp(Base(#1))";
      return t + std::string(std::size_t(depth), ')');
    };
    EXPECT_EQ(parse_message(nested(30)), "<no error>");
    EXPECT_EQ(first_line(parse_message(nested(10000))), "parse error: expression nested deeper than 100 levels");
  }
  std::string chain = "V(#1)+=comp(Base(#1))";
  for (int k = 0; k < 100000; ++k) chain += "+1";
  program p(chain);
  p.ga.parse();
  // One comp node plus one node per "+1": successive shifts are not merged, unlike the scale
  // factors above, which is what makes the chain this long.
  EXPECT_EQ(p.ga.tensor_nodes_list().size(), 100001u);
}
