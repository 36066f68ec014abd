// Grammar of the assembly language (recursive descent, one token of look-ahead) and
// the ordering of the node tree, children before parents.
#include <algorithm>
#include <iostream>
#include <sstream>

#include "core/dal_large_blocks.h"
#include "core/core_error.h"
#include "core/dal_bit_vector.h"
#include "core/dal_nesting.h"
#include "assembly/velmor_assembling_tensors.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"

namespace velmor {

namespace {

// Output numbers above this are refused as not existing: a factory would otherwise be
// asked to grow the output list to the size written in the text.
const int max_output_number = 1000000;

std::string number_text(long long n) { return std::to_string(n); }

} // namespace

// Nodes go first, so none outlives the vectors and matrices whose create_output() made the output
// nodes.
generic_assembly::~generic_assembly() {
  tensor_nodes.clear();
  output_nodes.clear();
  data_sources.clear();
  // The output vectors are deleted here only when no vector factory is set; with one set they are
  // left alone. The matrices below follow the same rule with their own factory.
  if (!vector_factory)
    for (base_asm_vec *v : vector_outputs) delete v;
  if (!matrix_factory)
    for (base_asm_mat *m : matrix_outputs) delete m;
}

// Consumes the current token only if it has the wanted kind. As everywhere in the parser, the code
// after a parse_error() call counts on it not returning: here a wrong token would otherwise be
// skipped.
void generic_assembly::expect_token(int kind, const char *msg) {
  if (tok_type() != kind) parse_error(msg);
  skip_token();
}

// Takes ownership of t at once, so the node is freed if naming or storing it throws. The pointer
// handed back does not own the node and stays good only while tensor_nodes holds it.
ATN_tensor *generic_assembly::register_node(ATN_tensor *t) {
  std::unique_ptr<ATN_tensor> owned(t);
  owned->set_name(marked_text());
  tensor_nodes.push_back(std::move(owned));
  return t;
}

void generic_assembly::register_output(ATN *t) {
  std::unique_ptr<ATN> owned(t);
  owned->set_name(marked_text());
  output_nodes.push_back(std::move(owned));
}

const mesh_fem &generic_assembly::parse_mf_ref() {
  if (tok_type() != MFREF) parse_error("expecting mesh_fem reference");
  const int n = token_selector();
  // The selector is zero-based, so #1 gives n = 0 and #0 gives -1. The cast turns a negative n
  // into a huge value, so this one comparison refuses both ends; the message adds 1 back to show
  // the number as written, in long long so that the addition cannot overflow.
  if (size_type(n) >= mesh_fems.size())
    parse_error("reference to a non-existant mesh_fem #" + number_text((long long)n + 1));
  const mesh_fem &mf = *mesh_fems[size_type(n)];
  skip_token();
  return mf;
}

// Has two modes. With a null list the item name is still the current token and exactly one
// reference is read. With a list the caller has already consumed the name; the first reference is
// returned and the further ones are appended to the list, in written order.
const mesh_fem &generic_assembly::parse_mf_ref_list(std::vector<const mesh_fem *> *list) {
  if (!list) {
    skip_token();  // the item name
    expect_token('(', "expecting '('");
    const mesh_fem &mf = parse_mf_ref();
    expect_token(')', "expecting ')'");
    return mf;
  }
  expect_token('(', "expecting '('");
  const mesh_fem &first = parse_mf_ref();
  while (tok_type() == ',') {
    skip_token();
    list->push_back(&parse_mf_ref());
  }
  expect_token(')', "expecting ')'");
  return first;
}

void generic_assembly::read_index_letter(std::string &letters, const char *chars_word) {
  if (tok().size() != 1 && !std::islower(static_cast<unsigned char>(tok()[0])))
    parse_error("invalid reduction index '" + tok() + "', only lower case " + chars_word + " allowed");
  letters.push_back(tok()[0]);
  skip_token();
}

// Gives one character per index, with a blank for ':', so "(i,:,j)" becomes "i j". Without an
// opening bracket it consumes nothing and returns an empty string, which callers read as "no
// letters given".
std::string generic_assembly::parse_index_letters() {
  std::string letters;
  if (tok_type() != '(') return letters;
  // The skip at the top of the loop consumes the '(' on the first pass and a ',' on the later
  // ones.
  do {
    skip_token();
    if (tok_type() == ':') {
      letters.push_back(' ');
      skip_token();
    } else if (tok_type() == IDENTIFIER)
      read_index_letter(letters, "characters");
  } while (tok_type() == ',');
  expect_token(')', "expecting ')'");
  return letters;
}

void generic_assembly::parse_dims(dim_spec_list &dims) {
  static const char *other = "expecting mdim(#mf) or qdim(#mf) or a number or a mesh_fem #id";
  dims.clear();
  expect_token('(', "expecting '('");
  // A ')' met where a dimension could stand also ends the list, so "()" leaves dims empty.
  while (true) {
    if (tok_type() == IDENTIFIER) {
      if (tok() == "mdim") {
        dim_spec d;
        d.size = size_type(parse_mf_ref_list(nullptr).linked_mesh().dim());
        dims.push_back(d);
      } else if (tok() == "qdim") {
        dim_spec d;
        d.size = parse_mf_ref_list(nullptr).get_qdim();
        dims.push_back(d);
      } else
        parse_error(other);
    } else if (tok_type() == NUMBER) {
      dim_spec d;
      // token_as_int() yields the written number less one, as suits indexes. A dimension is a
      // size, so the one is added back: "(3)" gives size 3.
      d.size = size_type(token_as_int(10000000) + 1);
      dims.push_back(d);
      skip_token();
    } else if (tok_type() == MFREF) {
      dim_spec d;
      // Of the forms accepted here, only a #mf entry records its mesh_fem. parse_instruction()
      // relies on that to accept M(#1,#2) and to refuse a matrix output given by plain sizes.
      d.pmf = &parse_mf_ref();
      d.size = d.pmf->nb_dof();
      dims.push_back(d);
    } else if (tok_type() != ')')
      parse_error(other);
    if (tok_type() == ')') {
      skip_token();
      break;
    }
    expect_token(',', "expecting ',' or ')'");
  }
}

// Reads "comp(" with an optional %im and then items joined by '.'. Without a %im the first mesh_im
// is used, if there is one. The caller has already consumed the word comp.
ATN_tensor *generic_assembly::parse_comp() {
  mf_comp_list list;
  expect_token('(', "expecting '('");
  if (tok_type() == IMREF) {
    const int n = token_selector();
    if (size_type(n) >= mesh_ims.size())
      parse_error("reference to a non-existant mesh_im %" + number_text((long long)n + 1));
    list.mim = mesh_ims[size_type(n)];
    skip_token();
    expect_token(',', "expecting ','");
  } else if (!mesh_ims.empty())
    list.mim = mesh_ims[0];
  bool first = true;
  while (first || tok_type() == '.') {
    if (!first) skip_token();
    first = false;
    // Stops on a bracket that comes where an item is expected, so an empty item list gets through
    // the grammar here.
    if (tok_type() == ')') break;
    if (tok_type() != IDENTIFIER) parse_error("expecting Base or Grad or Hess, Normal, etc..");
    const std::string name = tok();
    mf_comp item;
    static const char *const space_items[] = {"Base", "vBase", "mBase", "Grad", "vGrad",
                                              "mGrad", "Hess", "vHess", "mHess"};
    const auto sp = std::find_if(std::begin(space_items), std::end(space_items),
                                 [&](const char *s) { return name == s; });
    if (sp != std::end(space_items)) {
      const size_type k = size_type(sp - std::begin(space_items));
      // The table holds three families of three, so k / 3 selects the family: vGrad is at k = 4,
      // giving op 2, and mHess at k = 8, giving op 3. The order of the table must therefore keep
      // matching the enumerators of mf_comp::op_type that start at 1.
      item.op = mf_comp::op_type(1 + k / 3);
      item.shape_kind = name[0] == 'v' ? 1 : name[0] == 'm' ? 2 : 0;
      item.pmf = &parse_mf_ref_list(nullptr);
    } else if (name == "NonLin") {
      skip_token();
      // Without a $n selector the first nonlinear term is taken.
      int n = 0;
      if (tok_type() == ARGNUM_SELECTOR) {
        n = token_selector();
        skip_token();
      }
      if (size_type(n) >= nonlinear_terms.size())
        parse_error("NonLin$" + number_text((long long)n + 1) + " does not exist");
      item.op = mf_comp::NONLIN;
      item.nonlinear_term = nonlinear_terms[size_type(n)];
      // The first mesh_fem of the list becomes the item's own and the others go to extra_mfs.
      item.pmf = &parse_mf_ref_list(&item.extra_mfs);
    } else if (name == "Normal" || name == "GradGT" || name == "GradGTInv") {
      skip_token();
      expect_token('(', "expecting '('");
      expect_token(')', "expecting ')'");
      item.op = name == "Normal" ? mf_comp::NORMAL : name == "GradGT" ? mf_comp::GRADGT : mf_comp::GRADGTINV;
    } else if (identifiers.count(name)) {
      // A tensor defined by an earlier instruction can stand as an item of the product. It brings
      // no mesh_fem, which is why the check on vector spaces below leaves DATA items out.
      item.op = mf_comp::DATA;
      item.data_tensor = identifiers[name];
      skip_token();
    } else
      parse_error("expecting Base, Grad, vBase, NonLin ...");
    if (item.op != mf_comp::DATA && name[0] != 'v' && name[0] != 'm' && item.pmf && item.pmf->get_qdim() != 1 &&
        name != "NonLin")
      parse_error("Attempt to use a vector mesh_fem as a scalar mesh_fem");
    item.index_letters = parse_index_letters();
    list.items.push_back(std::move(item));
  }
  expect_token(')', "expecting ')'");
  // fresh_comp lets parse_reduction() recognise a term written directly as its first operand. Such
  // a node has no other user yet, so it may still be altered.
  fresh_comp = register_node(new ATN_computed_tensor(list));
  return fresh_comp;
}

ATN_tensor *generic_assembly::parse_data() {
  int n = 0;
  // "data(...)" without a selector reads the first data source. With "data$2(...)" the selector
  // gives n = 1, and its token is consumed before the dimensions.
  if (tok_type() != '(') {
    if (tok_type() != ARGNUM_SELECTOR) parse_error("expecting dataset number");
    n = token_selector();
    skip_token();
  }
  if (size_type(n) >= data_sources.size()) parse_error("wong dataset number: " + number_text((long long)n + 1));
  dim_spec_list dims;
  parse_dims(dims);
  const base_asm_data &src = *data_sources[size_type(n)];
  // 64-bit product: 65536 x 65536 must not wrap to 0.
  const std::uint64_t expected = dims.total_size();
  // The declared dimensions must account for the whole vector: dimensions (3,4) need exactly 12
  // values, and a longer vector is refused as well as a shorter one.
  if (expected != std::uint64_t(src.size())) {
    std::stringstream s;
    s << "invalid size for data argument " << (long long)n + 1 << " real size is " << src.size()
      << " expected size is " << expected;
    parse_error(s.str());
  }
  return register_node(new ATN_tensor_from_dofs_data(src, dims));
}

// Numbers become slices right away, while letters and colons are collected for the reduction.
// Without a bracket t comes back unchanged and letters is empty, and letters is also empty when
// only numbers were given, as in t(2).
ATN_tensor *generic_assembly::parse_indexed_term(ATN_tensor *t, std::string &letters) {
  letters.clear();
  if (tok_type() != '(') return t;
  skip_token();
  unsigned n = 0;
  while (true) {
    if (tok_type() == ':') {
      letters.push_back(' ');
      skip_token();
      ++n;
    } else if (tok_type() == NUMBER) {
      const int v = token_as_int(10000000);
      // A slice at 0 would address the value before the first.
      if (v < 0) parse_error("out of bound integer");
      if (n > 254) parse_error("out of bound integer");
      // n is not advanced after a slice, because it counts only the positions kept as ':' or a
      // letter. In t(:,3,i) the slice is taken at dimension 1 with index 2, and i then takes
      // position 1 of the sliced tensor.
      t = register_node(new ATN_sliced_tensor(*t, dim_type(n), size_type(v)));
      skip_token();
    } else if (tok_type() == IDENTIFIER) {
      read_index_letter(letters, "chars");
      ++n;
    }
    if (tok_type() != ',') break;
    skip_token();
  }
  expect_token(')', "expecting ')'");
  return t;
}

parse_value generic_assembly::parse_primary() {
  parse_value v;
  // register_node() names nodes by the marked text, so each open_mark() needs its close_mark()
  // once the nodes of this stretch are registered.
  open_mark();
  if (tok_type() == '(') {
    skip_token();
    v = parse_sum();
    expect_token(')', "expecting ')'");
  } else if (tok_type() == NUMBER) {
    v = parse_value(token_real_value());
    skip_token();
  } else if (tok_type() == IDENTIFIER) {
    // Defined names are looked up before the words comp, data and sym, so a definition of one of
    // these hides the built-in meaning in later instructions.
    const auto it = identifiers.find(tok());
    if (it != identifiers.end()) {
      v = parse_value(it->second);
      skip_token();
    } else if (tok() == "comp") {
      skip_token();
      v = parse_value(parse_comp());
    } else if (tok() == "data") {
      skip_token();
      v = parse_value(parse_data());
    } else if (tok() == "sym") {
      skip_token();
      parse_value a = parse_sum();
      if (!a.is_tensor()) parse_error("can't symmetrise a scalar!");
      v = parse_value(register_node(new ATN_symmetrized_tensor(*a.tensor())));
    } else
      parse_error("unknown identifier: " + tok());
  } else
    parse_error("unexpected token: " + tok());
  close_mark();
  return v;
}

// Collects operands joined by '.' with their index letters and builds one reduction node over
// them. A scalar is accepted only alone, in first place. Where possible, part of the work moves
// into a leading comp(...) term, which is altered in place.
parse_value generic_assembly::parse_reduction() {
  reduced_tensor_arg_type operands;
  ATN_tensor *first_fresh = nullptr;
  while (true) {
    parse_value p = parse_primary();
    // True only for a comp(...) written directly as the first operand. A named term or one in
    // brackets does not count, since an inner parse_reduction() has already cleared fresh_comp by
    // then. Clearing it on each pass also keeps a later operand from being taken for the first.
    const bool fresh = operands.empty() && p.is_tensor() && p.tensor() == fresh_comp;
    fresh_comp = nullptr;
    if (fresh) first_fresh = p.tensor();
    if (!p.is_tensor()) {
      if (operands.empty()) return p;
      parse_error("can't mix tensor and scalar into a reduction expression");
    }
    std::string letters;
    ATN_tensor *t = parse_indexed_term(p.tensor(), letters);
    operands.emplace_back(t, letters);
    if (tok_type() != '.') break;
    skip_token();
  }
  // A lone tensor without letters needs no reduction node and is passed on as it is, including one
  // that was only sliced.
  if (operands.size() == 1 && operands[0].second.empty()) return parse_value(operands[0].first);
  // A comp(...) term straight in first place contracts by itself the letters no other
  // operand names (on affine convexes one pass over its reference integral); the
  // reduction keeps the rest.
  ATN_computed_tensor *fused = nullptr;
  std::string inner, written;
  // A slice in the index list replaces the operand by a new node, so this comparison fails and the
  // sliced term is not fused. A term without outer letters has nothing to contract by itself.
  if (operands[0].first == first_fresh && !operands[0].second.empty()) {
    fused = static_cast<ATN_computed_tensor *>(first_fresh);
    // A term whose items carry letters of their own is not fused. The range is bound before the
    // loop starts, so clearing fused inside it does not disturb the iteration.
    for (const mf_comp &item : fused->items().items)
      if (!item.index_letters.empty()) fused = nullptr;
  }
  // A coefficient vector read by dofs, reduced against one index of that term alone
  // (comp(..Base(#2))(..,j).a(j)), goes into the term too: on affine convexes the
  // coefficient then weighs the reference integral, no reduction node runs per convex.
  ATN_tensor *coefficient = nullptr;
  if (fused && operands.size() == 2) {
    const auto *d = dynamic_cast<const ATN_tensor_from_dofs_data *>(operands[1].first);
    const std::string &l = operands[1].second, &w = operands[0].second;
    bool plain = true;  // a term with data items of its own keeps its reduction
    for (const mf_comp &item : fused->items().items) plain = plain && item.op != mf_comp::DATA;
    // The vector must have one dimension and one real letter, and that letter must occur exactly
    // once in the term's list. With letters "ij" and a(j) it is fused; with "jj" the first and
    // last positions differ and the reduction stays.
    if (plain && d && d->dimensions().size() == 1 && l.size() == 1 && l[0] != ' ' && w.find(l[0]) != std::string::npos &&
        w.find(l[0]) == w.rfind(l[0])) {
      coefficient = operands[1].first;
      fused->fuse_coefficient(*coefficient, l[0]);
      // The coefficient now lives in the term, so it must leave the operands or it would be
      // applied twice. Its letter then counts as unshared below and is contracted inside the term.
      operands.pop_back();
    }
  }
  if (fused) {
    written = operands[0].second;
    std::string outer;
    // Splits the letters between the term and the reduction. For comp(..)(:,i,j).t(j,k) the list
    // is " ij": i is named nowhere else, so inner becomes " i " and outer becomes " j". inner
    // keeps one character per index of the term, while outer lists only the indexes that remain
    // for the reduction.
    for (char c : operands[0].second) {
      bool shared = false;
      for (size_type k = 1; k < operands.size(); ++k) shared = shared || operands[k].second.find(c) != std::string::npos;
      inner.push_back(c == ' ' || shared ? ' ' : c);
      if (c == ' ' || shared) outer.push_back(c);
    }
    operands[0].second = outer;
  }
  ATN_reduced_tensor *r = new ATN_reduced_tensor(operands);
  register_node(r);
  if (fused) {
    fused->fuse_reduction(inner, written, *r);
    // With one operand left no letter is shared, so outer holds only blanks and the reduction has
    // nothing more to contract.
    if (operands.size() == 1) r->set_pass_through();
  }
  return parse_value(r);
}

// Applies any number of {..} groups after a reduction, each working on the result of the one
// before. A repeated position takes a diagonal, and the final list must be a permutation.
parse_value generic_assembly::parse_reorder() {
  parse_value v = parse_reduction();
  while (tok_type() == '{') {
    skip_token();
    if (!v.is_tensor()) parse_error("can't use reorder braces on a constant!");
    ATN_tensor *t = v.tensor();
    std::vector<dim_type> p;
    dal::bit_vector used;
    size_type j = 0;
    while (true) {
      // i is the zero-based index named at this place and j the place itself, so ':' keeps the
      // index where it is.
      size_type i;
      if (tok_type() == ':')
        i = j;
      else if (tok_type() == NUMBER) {
        const int k = token_as_int(1000);
        if (k < 0) parse_error("out of bound integer");  // position 0 names no index
        i = size_type(k);
      } else
        parse_error("only numbers or colons allowed here");
      if (j > 254 || i > 254) parse_error("out of bound integer");
      // A position seen before asks for a diagonal. For {1,1} the first entry gives p = [0]; at j
      // = 1 index 0 is already used, so the diagonal of dimensions 0 and 1 is taken and 1 is
      // recorded, giving p = [0,1].
      if (used.is_in(i)) {
        t = register_node(new ATN_diagonal_tensor(*t, dim_type(i), dim_type(j)));
        used.add(j);
        p.push_back(dim_type(j));
      } else {
        used.add(i);
        p.push_back(dim_type(i));
      }
      skip_token();
      if (tok_type() == '}') {
        skip_token();
        break;
      }
      expect_token(',', "expecting ','");
      ++j;
    }
    // A permutation of 0 .. n-1: every entry distinct and below the length.
    bool real = used.card() == p.size();
    // Distinct entries are not enough: {1,3} gives p = [0,2], two different values, yet 2 is not
    // below the length 2 and the list is refused.
    for (dim_type x : p) real = real && x < p.size();
    if (!real) {
      const std::string ps = permutation_text(p);
      std::cerr << used << "\n" << ps << "\n";
      parse_error("you did not give a real permutation:" + ps);
    }
    v = parse_value(register_node(new ATN_permuted_tensor(*t, p)));
  }
  return v;
}

parse_value generic_assembly::parse_product() {
  open_mark();
  set_error_position();
  parse_value v = parse_reorder();
  while (tok_type() == '*' || tok_type() == '/') {
    const bool divide = tok_type() == '/';
    skip_token();
    parse_value w = parse_reduction();
    // Only the divisor has to be a constant. A tensor divided by a constant becomes a scaling
    // below, so t / 4 is stored with factor 0.25.
    if (divide && !v.is_tensor() && w.is_tensor()) parse_error("can't divide a constant by a tensor");
    if (v.is_tensor() && w.is_tensor())
      parse_error("tensor term-by-term productor division not implemented yet! are you sure you need it ?");
    if (v.is_tensor() || w.is_tensor()) {
      ATN_tensor *t = v.is_tensor() ? v.tensor() : w.tensor();
      double k = v.is_tensor() ? w.cval() : v.cval();
      if (divide) {
        if (k == 0) parse_error("can't divide by zero");
        k = 1 / k;
      }
      ATN_tensors_sum_scaled *s = t->as_tensors_sum_scaled();
      // A sum node still private to this expression is scaled in place. A frozen one has a name
      // and may be used elsewhere, so 2*a must build a new node or it would change a for the other
      // expressions too.
      if (s && !s->frozen) {
        s->apply_scale(k);
        v = parse_value(t);
      } else
        v = parse_value(register_node(new ATN_tensors_sum_scaled(*t, k)));
    } else if (divide) {
      if (w.cval() == 0) LAVO_THROW_ERROR("error: division by zero");
      v = parse_value(v.cval() / w.cval());
    } else
      v = parse_value(v.cval() * w.cval());
  }
  close_mark();
  return v;
}

// Chains products with + and - from left to right, folding constants as it goes. Successive tensor
// terms are gathered in one sum node instead of a chain of nodes.
parse_value generic_assembly::parse_sum() {
  // Brackets and sym() come back here: the bound keeps deep nesting off the stack.
  const dal::nesting_level level(nesting_depth);
  if (level.too_deep()) parse_error(dal::nesting_error_text("expression"));
  open_mark();
  bool minus = false;
  if (tok_type() == '-') {
    skip_token();
    minus = true;
  }
  parse_value v = parse_product();
  // The sign covers the first product only: -2 + 5 gives 3, and -a + b negates a alone. A tensor
  // is negated as 0 + (-1) * t.
  if (minus) {
    if (v.is_tensor())
      v = parse_value(register_node(new ATN_tensor_scalar_add(*v.tensor(), 0, -1)));
    else
      v = parse_value(-v.cval());
  }
  while (tok_type() == '+' || tok_type() == '-') {
    const double s = tok_type() == '+' ? 1 : -1;
    skip_token();
    parse_value w = parse_product();
    if (v.is_tensor() && w.is_tensor()) {
      ATN_tensors_sum_scaled *sum = v.tensor()->as_tensors_sum_scaled();
      // A new sum starts with the left operand at factor 1 unless that operand is an unfrozen sum
      // already. In a - b + c the '-' creates the node with a at 1 and b at -1, and the '+' adds c
      // to the same node.
      if (!sum || sum->frozen) sum = static_cast<ATN_tensors_sum_scaled *>(
                                   register_node(new ATN_tensors_sum_scaled(*v.tensor(), 1)));
      sum->push_scaled_tensor(*w.tensor(), s);
      v = parse_value(static_cast<ATN_tensor *>(sum));
    } else if (v.is_tensor() || w.is_tensor()) {
      // The new node stands for c + sign * t. For 3 - t this gives c = 3 and sign = -1; for t - 3
      // it gives c = -3 and sign = 1.
      int sign = 1;
      double c;
      ATN_tensor *t;
      if (!v.is_tensor()) {  // constant on the left
        c = v.cval();
        t = w.tensor();
        sign = int(s);
      } else {
        c = w.cval() * s;
        t = v.tensor();
      }
      v = parse_value(register_node(new ATN_tensor_scalar_add(*t, c, sign)));
    } else
      v = parse_value(v.cval() + s * w.cval());
  }
  close_mark();
  return v;
}

// The token after the leading name decides the form: print takes an expression, '=' defines a
// name, and a $n or a bracket starts an output. For outputs the target is checked, and created if
// needed, before the expression is read.
void generic_assembly::parse_instruction() {
  if (tok_type() != IDENTIFIER) parse_error("expecting identifier");
  const std::string ident = tok();
  if (identifiers.count(ident)) parse_error("redefinition of identifier " + ident);
  open_mark();
  skip_token();
  enum { PRINT, OUTPUT, DEFINITION } form;
  int outnum = 0;
  dim_spec_list dims;
  size_type expr_start = tok_pos();
  if (ident == "print") {
    form = PRINT;
  } else if (tok_type() == ARGNUM_SELECTOR) {
    outnum = token_selector();
    skip_token();
    parse_dims(dims);
    form = OUTPUT;
  } else if (tok_type() == '(') {
    parse_dims(dims);
    form = OUTPUT;
  } else if (tok_type() == '=') {
    skip_token();
    form = DEFINITION;
  } else
    parse_error("missing '=' or ':='");

  bool is_vector = false;
  if (form == OUTPUT) {
    if (ident == "V")
      is_vector = true;
    else if (!(ident == "M" && dims.size() == 2 && dims[0].pmf && dims[1].pmf))
      parse_error("not a valid output statement");
    // A '$' without digits names output 0, which never exists.
    const bool bad_number = outnum < 0 || outnum > max_output_number;
    if (is_vector) {
      // Refuses a number out of range, or a missing or null slot when no factory can fill it. Past
      // this test the factory can be used without a further check.
      if (bad_number || (size_type(outnum) >= vector_outputs.size() && !vector_factory) ||
          (size_type(outnum) < vector_outputs.size() && !vector_outputs[size_type(outnum)] && !vector_factory))
        parse_error("output vector $" + number_text((long long)outnum + 1) + " does not exist");
      // Skipped slots stay null until they are asked for. With one vector present, V$3 gives
      // outnum = 2, grows the list to three and creates only the last; a later V$2 fills the gap.
      if (vector_outputs.size() <= size_type(outnum)) vector_outputs.resize(size_type(outnum) + 1, nullptr);
      if (!vector_outputs[size_type(outnum)])
        vector_outputs[size_type(outnum)] = vector_factory->create_vector(dims);
    } else {
      if (bad_number || (size_type(outnum) >= matrix_outputs.size() && !matrix_factory) ||
          (size_type(outnum) < matrix_outputs.size() && !matrix_outputs[size_type(outnum)] && !matrix_factory))
        parse_error("output matrix $" + number_text((long long)outnum + 1) + " does not exist");
      if (matrix_outputs.size() <= size_type(outnum)) matrix_outputs.resize(size_type(outnum) + 1, nullptr);
      if (!matrix_outputs[size_type(outnum)])
        matrix_outputs[size_type(outnum)] = matrix_factory->create_matrix(dims[0].pmf->nb_dof(), dims[1].pmf->nb_dof());
    }
    // The "+=" sign arrives as two separate tokens.
    expect_token('+', "syntax error");
    expect_token('=', "syntax error");
    expr_start = tok_pos();
  }

  parse_value v = parse_sum();
  if (!v.is_tensor()) parse_error("left hand side is a constant, not a tensor!");
  ATN_tensor *t = v.tensor();
  switch (form) {
  case PRINT:
    register_output(new ATN_print_tensor(*t, text_between(expr_start, tok_pos())));
    break;
  case OUTPUT:
    if (is_vector)
      register_output(vector_outputs[size_type(outnum)]->create_output(*t, dims));
    else
      register_output(matrix_outputs[size_type(outnum)]->create_output(*t, *dims[0].pmf, *dims[1].pmf));
    break;
  case DEFINITION:
    // The name is entered only after its expression was parsed, so a definition cannot refer to
    // itself.
    identifiers[ident] = t;
    // Keeps parse_product() and parse_sum() from scaling or extending this node in place when the
    // name is used later.
    t->frozen = true;
    break;
  }
  close_mark();
}

// Parses the text once; later runs reuse the node tree. Instructions are separated by ';', which
// may also follow the last one. The nodes are ordered only after the last instruction, since every
// output takes part in the numbering.
void generic_assembly::parse() {
  if (parsed) return;
  while (tok_type() != END_OF_TEXT) {
    parse_instruction();
    if (tok_type() == ';')
      skip_token();
    else if (tok_type() == END_OF_TEXT)
      break;
    else
      parse_error("unexpected token: '" + tok() + "'");
  }
  if (output_nodes.empty()) std::cerr << "warning: assembly without output\n";
  order_nodes();
  parsed = true;
}

void generic_assembly::order_nodes() {
  size_type counter = 0;
  // One counter runs through all outputs, so the numbers form a single order over the whole tree.
  for (auto &o : output_nodes) o->number_nodes(counter);
  auto by_number = [](const auto &a, const auto &b) { return a->number() < b->number(); };
  std::stable_sort(tensor_nodes.begin(), tensor_nodes.end(), by_number);
  std::stable_sort(output_nodes.begin(), output_nodes.end(), by_number);
  // Nodes that no output reached still have size_type(-1), the largest value, so the sort puts
  // them last. The stable sort keeps them in creation order, so popping from the back removes the
  // newest first, ahead of the older nodes they were built on.
  while (!tensor_nodes.empty() && tensor_nodes.back()->number() == size_type(-1)) {
    std::cerr << "warning: the expression " << tensor_nodes.back()->name()
              << " won't be evaluated since it is not used!\n";
    tensor_nodes.pop_back();
  }
}

// Needs at least one mesh_im, which assemble() checks first. Meshes are compared by address, so
// two equal copies of a mesh count as different.
void generic_assembly::consistency_check() const {
  const mesh &m = mesh_ims[0]->linked_mesh();
  for (const mesh_fem *mf : mesh_fems)
    if (&mf->linked_mesh() != &m) LAVO_THROW_ERROR("error: the mesh_fem/mesh_im live on different meshes!");
  for (const mesh_im *mim : mesh_ims)
    if (&mim->linked_mesh() != &m) LAVO_THROW_ERROR("error: the mesh_fem/mesh_im live on different meshes!");
}

// Fills kept with the convexes that have an integration method and lie in every mesh_fem. masks
// stays empty as long as each one is taken whole; otherwise it runs parallel to kept. In a mask,
// bit 0 is the convex itself and bit b is face b - 1.
void generic_assembly::collect_convexes(const mesh_region &region, convex_list &kept,
                                        dal::large_vector<std::uint32_t> &masks) const {
  const mesh_im &mim = *mesh_ims[0];
  const mesh &m = mim.linked_mesh();
  const pintegration_method none = no_integration_method();
  for (const mesh_fem *mf : mesh_fems) mf->context_check();
  // The indexes are read once: nothing changes them while the convexes are collected.
  std::vector<const dal::bit_vector *> fem_convexes;
  for (const mesh_fem *mf : mesh_fems) fem_convexes.push_back(&mf->convex_index());
  const dal::bit_vector &im_convexes = mim.convex_index();
  auto consider = [&](size_type cv, convex_face_mask mask) {
    if (!mask) return;
    // A convex without a method is passed over silently, but one that is not in the mesh at all is
    // an error.
    if (!im_convexes.is_in(cv) || mim.method_of_convex(cv) == none) {
      if (!m.convex_index().is_in(cv)) LAVO_THROW_ERROR("error: the convex " << cv << " is not part of the mesh");
      return;
    }
    for (const dal::bit_vector *ci : fem_convexes)
      if (!ci->is_in(cv)) return;
    kept.push_back(cv);
    // The list starts at the first mask other than 1. After two whole convexes, a third with mask
    // 6 first fills masks with [1,1] and then appends, giving [1,1,6]. From then on whole convexes
    // are appended too, to keep the positions matched.
    if (mask != 1u || !masks.empty()) {
      if (masks.empty()) masks.assign(kept.size() - 1, 1u);  // the convexes before, whole
      masks.push_back(mask);
    }
  };
  // Every convex of the mesh: read from the mesh's index, no region table built.
  if (region.is_all_convexes()) {
    // Written once, read by the whole run: huge pages spare most first-touch faults.
    const std::size_t n = m.convex_index().card();
    kept.reserve(n);
    for (size_type cv : m.convex_index()) consider(cv, 1u);
  } else {
    for (const auto &item : region.items()) consider(item.first, item.second);
  }
}

// Checks the input, collects the convexes, parses the text on first use, and then runs the nodes
// over each convex and face. begin_run() receives the convex list, so collection has to come
// before it.
void generic_assembly::assemble(const mesh_region &region) {
  if (mesh_ims.empty()) LAVO_THROW_ERROR("error: no mesh_im (integration methods) given for assembly!");
  if (!region.is_all_convexes()) {
    region.from_mesh(mesh_ims[0]->linked_mesh());
    region.error_if_not_homogeneous();
  }
  consistency_check();
  convex_list convexes;
  dal::large_vector<std::uint32_t> masks;
  collect_convexes(region, convexes, masks);
  parse();
  // A pair kept from an earlier run must not make the first convex of this one look done.
  reset_current_convexes();
  // A space given several times enters the key once. key_fems serves to find such repeats, and
  // key_dofs holds one reader for each distinct space.
  key_fems.clear();
  key_dofs.clear();
  for (const mesh_fem *mf : mesh_fems)
    if (std::find(key_fems.begin(), key_fems.end(), mf) == key_fems.end()) {
      key_fems.push_back(mf);
      key_dofs.emplace_back(*mf);
    }
  // One transformation, one method per mesh_im on every convex of the run and one
  // reference element per space: every convex of the run has the key of the first, which
  // is then read once.
  const mesh &m = mesh_ims[0]->linked_mesh();
  shape_key_fixed = m.nb_distinct_transformations() == 1;
  for (const mesh_im *mim : mesh_ims) shape_key_fixed = shape_key_fixed && covers_run(*mim, convexes);
  for (const convex_dofs_reader &r : key_dofs) shape_key_fixed = shape_key_fixed && r.uniform_element();
  const std::uint64_t serial = next_assembly_run_serial();
  // What a node gathers for the run is let go when the run ends, also by an error.
  struct run_scope {
    generic_assembly &ga;
    ~run_scope() {
      for (auto &t : ga.tensor_nodes) t->end_run();
      for (auto &o : ga.output_nodes) o->end_run();
    }
  } scope{*this};
  for (auto &t : tensor_nodes) t->begin_run(convexes, serial);
  for (auto &o : output_nodes) o->begin_run(convexes, serial);
  for (size_type k = 0; k < convexes.size(); ++k) {
    const size_type cv = convexes[k];
    convex_face_mask mask = masks.empty() ? 1u : masks[k];
    // Mask 6 skips bit 0 and runs faces 0 and 1. Face number 255 stands for the convex itself.
    for (unsigned bit = 0; mask; ++bit, mask >>= 1)
      if (mask & 1u) exec_convex(cv, bit == 0 ? dim_type(255) : dim_type(bit - 1));
  }
}

bool generic_assembly::covers_run(const mesh_im &mim, const convex_list &convexes) const {
  if (!mim.one_method_throughout()) return false;
  // The run's convexes are those with a method of the first mesh_im: another may lack one
  // on some of them, and its key changes there.
  if (&mim == mesh_ims[0]) return true;
  const dal::bit_vector &with = mim.convex_index();
  for (size_type k = 0; k < convexes.size(); ++k)
    if (!with.is_in(convexes[k])) return false;
  return true;
}

void generic_assembly::reset_current_convexes() {
  // With the key invalid, the first convex of the run goes through the full shape update, even
  // when shape_key_fixed is set.
  shape_key_valid = false;
  for (auto &t : tensor_nodes) {
    t->current_convex = size_type(-1);
    t->current_face = 255;
  }
  for (auto &o : output_nodes) {
    o->current_convex = size_type(-1);
    o->current_face = 255;
  }
}

// Tells whether cv has the same key as the last convex, and stores its key on the way. The key
// holds the transformation, one method per mesh_im, and the element and dof count of each distinct
// space: with one mesh_im and two spaces, 1 + 1 + 4 = 6 parts.
bool generic_assembly::shape_key_of(size_type cv) {
  if (shape_key_fixed && shape_key_valid) return true;
  // Each part is compared with the last convex's as it is read, and replaces it.
  bool same = shape_key_valid;
  std::size_t n = 0;
  auto part = [&](std::uintptr_t x) {
    if (n == shape_key.size()) {
      shape_key.push_back(x);
      same = false;
    } else if (shape_key[n] != x) {
      shape_key[n] = x;
      same = false;
    }
    ++n;
  };
  const mesh &m = mesh_ims[0]->linked_mesh();
  // Handles are read by reference, and a space given twice is read once.
  const bgeot::geometric_trans *pgt = m.trans_ref_of_convex(cv).get();
  if (!pgt) m.trans_of_convex(cv);  // its error
  part(std::uintptr_t(pgt));
  for (const mesh_im *mim : mesh_ims) part(std::uintptr_t(mim->method_of_convex(cv).get()));
  // Read through the run's readers: no virtual call, context check or reference count per
  // convex on plain spaces.
  for (const convex_dofs_reader &r : key_dofs) {
    part(std::uintptr_t(r.element(cv)));
    part(r.known(cv).size());
  }
  // Only a key that became shorter gets here, since longer ones grow through push_back. The stale
  // tail is cut off, because it would otherwise count as a difference on each call.
  if (n != shape_key.size()) {
    shape_key.resize(n);
    same = false;
  }
  return same;
}

void generic_assembly::exec_convex(size_type cv, dim_type face) {
  // Shapes depend on the convex only through its key: on a convex of the same key as the
  // last one, no node can change shape, and the per-node updates are skipped.
  if (mesh_ims.empty() || !shape_key_of(cv)) {
    // Cleared before the update and set again after it, so an error in between makes the next call
    // redo the shapes.
    shape_key_valid = false;
    bool changed = false;
    // Runs in the order set by order_nodes(), children first, so a node finds the shapes of its
    // operands already updated.
    for (auto &t : tensor_nodes) {
      t->update_shape(cv, face);
      if (t->shape_updated()) checked_tensor_size(t->ranges(), t->name());
      changed = changed || t->shape_updated();
    }
    if (changed) {
      // Required shapes flow from the outputs down, so the nodes are walked in reverse, parents
      // before children. Only when all requirements are known are the nodes set up again, children
      // first and the outputs last.
      for (auto &t : tensor_nodes) t->reset_required_shape();
      for (auto &o : output_nodes) o->propagate_required_shape();
      for (auto it = tensor_nodes.rbegin(); it != tensor_nodes.rend(); ++it) (*it)->propagate_required_shape();
      for (auto &t : tensor_nodes) t->reinit_shape();
      for (auto &o : output_nodes) o->reinit_shape();
    }
    shape_key_valid = !mesh_ims.empty();
  }
  for (auto &t : tensor_nodes)
    if (t->current_convex != cv || t->current_face != face) {
      // The pair is recorded only after the node has run, so a node that throws is not taken for
      // done. Outputs follow once all tensors hold their values for this convex and face.
      t->exec_convex(cv, face);
      t->current_convex = cv;
      t->current_face = face;
    }
  for (auto &o : output_nodes)
    if (o->current_convex != cv || o->current_face != face) {
      o->exec_convex(cv, face);
      o->current_convex = cv;
      o->current_face = face;
    }
}

} // namespace velmor
