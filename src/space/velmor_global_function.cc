/*
 * Evaluates scalar functions of the plane with their gradients and hessians: parsed formulas,
 * closed-form crack-tip terms, radial cut-offs, and products or sums of two such functions. The xy
 * classes share one interface of val, grad and hess at a point (x, y), so the combinations simply
 * apply the product or sum rule to what their operands return. The global_function base works from
 * an element context instead, and throws for each order a derived class does not supply.
 */
#include "space/velmor_global_function.h"

#include <cmath>
#include <iostream>

#include <muParser.h>

#include "core/core_error.h"

namespace velmor {

double global_function::val(const element_eval_context &) const {
  LAVO_THROW_ERROR("this global_function has no value");
}
void global_function::grad(const element_eval_context &, base_small_vector &) const {
  LAVO_THROW_ERROR("this global_function has no gradient");
}
void global_function::hess(const element_eval_context &, base_matrix &) const {
  LAVO_THROW_ERROR("this global_function has no hessian");
}
global_function::~global_function() = default;

abstract_xy_function::~abstract_xy_function() = default;

namespace {

base_small_vector vec2(double a, double b) {
  base_small_vector v(2);
  v[0] = a;
  v[1] = b;
  return v;
}

base_matrix mat2(double a, double b, double c, double d) {
  base_matrix h(2, 2);
  h(0, 0) = a;
  h(0, 1) = b;
  h(1, 0) = c;
  h(1, 1) = d;
  return h;
}

// The formulas of a ';'-terminated list: the texts before each of the first n ';'.
// A text with fewer ';' leaves the missing formulas empty.
std::vector<std::string> split_formulas(const std::string &text, unsigned n) {
  // Text after the last ';' is dropped: "2*x;2*y" yields "2*x" and an empty second formula, while
  // "2*x;2*y;" yields both.
  std::vector<std::string> out(n);
  std::string::size_type start = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::string::size_type semi = text.find(';', start);
    if (semi == std::string::npos) break;
    out[i] = text.substr(start, semi - start);
    start = semi + 1;
  }
  return out;
}

} // namespace

void report_parser_error(const mu::ParserError &e) {
  std::cerr << "Message  : " << e.GetMsg() << "\n"
            << "Formula  : " << e.GetExpr() << "\n"
            << "Token    : " << e.GetToken() << "\n"
            << "Position : " << e.GetPos() << "\n"
            << "Errc     : " << e.GetCode() << "\n";
}

// Seven muParser parsers reading the same four variables by address. Each evaluation needs set(x,
// y) first, and since the const methods of parser_xy_function write var, calls on one object must
// not overlap.
struct parser_xy_function::parsers {
  mu::Parser p[7];  // value, gx, gy, hxx, hxy, hyx, hyy
  double var[4];    // x, y, r, theta
  bool empty[7] = {false, false, false, false, false, false, false};
  void set(double x, double y) {
    var[0] = x;
    var[1] = y;
    var[2] = std::sqrt(std::fabs(x * x + y * y));
    var[3] = std::atan2(y, x);
  }
  double eval(int k, const char *what) {
    try {
      // The constructor accepts a blank formula, so a function given without a hessian works until
      // hess is called. Throwing the parser's own exception sends this case through the same
      // report as a bad formula.
      if (empty[k]) throw mu::Parser::exception_type(mu::ecUNEXPECTED_EOF, 0, "");
      return p[k].Eval();
    } catch (const mu::Parser::exception_type &e) {
      report_parser_error(e);
      LAVO_THROW_ERROR("Error in \"" << what << "\" expression.");
    }
  }
};

parser_xy_function::parser_xy_function(const std::string &value, const std::string &gradient,
                                       const std::string &hessian)
    : p_(new parsers) {
  std::vector<std::string> f(1, value);
  for (const std::string &g : split_formulas(gradient, 2)) f.push_back(g);
  for (const std::string &h : split_formulas(hessian, 4)) f.push_back(h);
  static const char *const names[4] = {"x", "y", "r", "theta"};
  for (int k = 0; k < 7; ++k) {
    try {
      for (int v = 0; v < 4; ++v) p_->p[k].DefineVar(names[v], &p_->var[v]);
      p_->empty[k] = f[k].find_first_not_of(" \t\r\n") == std::string::npos;
      // SetExpr stores the text and muParser parses it at the first Eval, so a syntax error
      // usually surfaces in eval rather than here.
      if (!p_->empty[k]) p_->p[k].SetExpr(f[k]);
    } catch (const mu::Parser::exception_type &e) {
      report_parser_error(e);
      LAVO_THROW_ERROR("Error in math expression.");
    }
  }
}

parser_xy_function::~parser_xy_function() = default;

double parser_xy_function::val(double x, double y) const {
  p_->set(x, y);
  return p_->eval(0, "val");
}

base_small_vector parser_xy_function::grad(double x, double y) const {
  p_->set(x, y);
  const double gx = p_->eval(1, "grad");
  return vec2(gx, p_->eval(2, "grad"));
}

base_matrix parser_xy_function::hess(double x, double y) const {
  p_->set(x, y);
  const double a = p_->eval(3, "hess"), b = p_->eval(4, "hess"), c = p_->eval(5, "hess");
  return mat2(a, b, c, p_->eval(6, "hess"));
}

// ------------------------------------------------------------------ crack tip

namespace {
// Polar terms of a point: sh and ch are the sine and cosine of half the polar angle, from the
// half-angle formulas. For (3, 4), r = 5 and x / (2r) = 0.3, so sh = sqrt(0.2) and ch = sqrt(0.8).
// fabs absorbs rounding that would make a root's argument slightly negative. At r = 0, sh and ch
// are not numbers.
struct crack_terms {
  double r, sr, sh, ch;
  crack_terms(double x, double y) {
    r = std::sqrt(x * x + y * y);
    sr = std::sqrt(r);
    // y = 0 counts as the upper side, so sh jumps across the negative x axis: sr * sh is 2 at (-4,
    // 0) and close to -2 just below it.
    sh = (y < 0 ? -1.0 : 1.0) * std::sqrt(std::fabs(0.5 - x / (2 * r)));
    ch = std::sqrt(std::fabs(0.5 + x / (2 * r)));
  }
};
} // namespace

double crack_singular_xy_function::val(double x, double y) const {
  const crack_terms t(x, y);
  // This also holds for the terms that grow without bound near the origin, such as cases 8 and 14:
  // they return 0 there.
  if (t.r < 1e-10) return 0;
  const double r = t.r, sr = t.sr, sh = t.sh, ch = t.ch;
  switch (index_) {
  case 0: case 10: case 13: return sr * sh;
  case 1: case 11: return sr * ch;
  case 2: return sh * y / sr;
  case 3: return ch * y / sr;
  case 4: return r * sr * sh;
  case 5: return r * sr * ch;
  case 6: return r * sr * sh * ch * ch;
  case 7: return r * sr * ch * ch * ch;
  case 8: return -sh / sr;
  case 9: return ch / sr;
  case 12: return r * sh * sh;
  case 14: return sh / r;
  case 15: return ch / r;
  default: LAVO_THROW_ERROR("arg");
  }
}

// Each case is the derivative of the same case in val, rewritten with cos(theta) = 2 * c2 - 1 and
// sin(theta) = 2 * sh * ch, so the two switches must change together. Near the origin it warns and
// still evaluates the formula, where val returns 0.
base_small_vector crack_singular_xy_function::grad(double x, double y) const {
  const crack_terms t(x, y);
  if (t.r < 1e-10) LAVO_WARNING(0, "Warning, point close to the singularity (r=" << t.r << ")");
  const double r = t.r, sr = t.sr, sh = t.sh, ch = t.ch, c2 = ch * ch, c4 = c2 * c2;
  switch (index_) {
  case 0: case 10: case 13: return vec2(-sh / (2 * sr), ch / (2 * sr));
  case 1: case 11: return vec2(ch / (2 * sr), sh / (2 * sr));
  case 2: return vec2((4 * c4 - 5 * c2 + 1) * ch / sr, (4 * c4 - 3 * c2 + 1) * sh / sr);
  case 3: return vec2(-(4 * c2 - 3) * c2 * sh / sr, (4 * c4 - 5 * c2 + 2) * ch / sr);
  case 4: return vec2(sr * sh * (4 * c2 - 3) / 2, sr * ch * (5 - 4 * c2) / 2);
  case 5: return vec2(sr * ch * (4 * c2 - 1) / 2, sr * sh * (4 * c2 + 1) / 2);
  case 6: return vec2(sr * sh * c2 / 2, sr * ch * (2 - c2) / 2);
  case 7: return vec2(3 * sr * c2 * ch / 2, 3 * sr * sh * c2 / 2);
  case 8: return vec2((4 * c2 - 1) * sh / (2 * r * sr), -(4 * c2 - 3) * ch / (2 * r * sr));
  case 9: return vec2(-(4 * c2 - 3) * ch / (2 * r * sr), -(4 * c2 - 1) * sh / (2 * r * sr));
  case 12: return vec2(-sh * sh, sh * ch);
  case 14: return vec2(-sh * (3 * c2 - 1) / (r * r), ch * (6 * c2 - 5) / (2 * r * r));
  case 15: return vec2(ch * (2 - 3 * c2) / (r * r), -sh * (6 * c2 - 1) / (2 * r * r));
  default: LAVO_THROW_ERROR("oups");
  }
}

// Second derivatives are given for indices 0 to 3 only; the others throw, though val and grad
// handle indices up to 15. b fills both off-diagonal entries.
base_matrix crack_singular_xy_function::hess(double x, double y) const {
  const crack_terms t(x, y);
  if (t.r < 1e-10) LAVO_WARNING(0, "Warning, point close to the singularity (r=" << t.r << ")");
  const double r = t.r, sh = t.sh, ch = t.ch, x2 = x * x, y2 = y * y, xy = x * y;
  double a, b, d;
  switch (index_) {
  case 0: {
    const double D = 4 * std::pow(r, 3.5);
    a = (2 * ch * xy - sh * x2 + sh * y2) / D;
    b = (ch * y2 - 2 * sh * xy - ch * x2) / D;
    d = (sh * x2 - 2 * ch * xy - sh * y2) / D;
    break;
  }
  // On the positive x axis this function is sqrt(x): at (1, 0), sh = 0 and ch = 1 give a = -1/4
  // and d = 1/4. Here and in case 0, a + d is 0 because both functions are harmonic.
  case 1: {
    const double D = 4 * std::pow(r, 3.5);
    a = (ch * y2 - 2 * sh * xy - ch * x2) / D;
    b = (sh * x2 - 2 * ch * xy - sh * y2) / D;
    d = (2 * sh * xy + ch * x2 - ch * y2) / D;
    break;
  }
  case 2: {
    const double D = 4 * std::pow(r, 4.5);
    a = 3 * y * (2 * ch * xy + sh * x2 - sh * y2) / D;
    b = (4 * sh * x * y2 - 2 * sh * x2 * x - 5 * ch * x2 * y + ch * y2 * y) / D;
    d = (4 * ch * x2 * x - 7 * sh * x2 * y - 2 * ch * x * y2 - sh * y2 * y) / D;
    break;
  }
  case 3: {
    const double D = 4 * std::pow(r, 4.5);
    a = 3 * y * (ch * x2 - 2 * sh * xy - ch * y2) / D;
    b = (5 * sh * x2 * y - 2 * ch * x2 * x + 4 * ch * x * y2 - sh * y2 * y) / D;
    d = (2 * sh * x * y2 - 4 * sh * x2 * x - 7 * ch * x2 * y - ch * y2 * y) / D;
    break;
  }
  default: LAVO_THROW_ERROR("oups");
  }
  return mat2(a, b, b, d);
}

// ------------------------------------------------------------------ cut-off

cutoff_xy_function::cutoff_xy_function(int kind, double r, double r1, double r0)
    : kind_(kind), a4_(r > 0 ? std::pow(2.7 / r, 4) : 0.0), r1_(r1), r0_(r0) {
  // Between the radii the steps divide by powers of r0 - r1.
  if ((kind == 1 || kind == 2) && !(r0 > r1)) LAVO_THROW_ERROR("the cut-off needs r0 > r1");
}

double cutoff_xy_function::val(double x, double y) const {
  const double rho = std::sqrt(x * x + y * y), r0 = r0_, r1 = r1_;
  switch (kind_) {
  // The exponent is -(2.7 * rho / r)^4 for the constructor's r: at rho = r it is about -53, so the
  // value is nearly zero. An r of 0 or less gives the constant 1.
  case 0: return a4_ > 0 ? std::exp(-a4_ * std::pow(rho, 4)) : 1.0;
  case 1:
    if (rho <= r1) return 1;
    if (rho >= r0) return 0;
    // Cubic step from 1 at r1 down to 0 at r0: with r1 = 1, r0 = 2 and rho = 1.5 it gives 6.75 -
    // 20.25 + 18 - 4 = 0.5.
    return (2 * std::pow(rho, 3) - 3 * (r0 + r1) * rho * rho + 6 * r0 * r1 * rho + r0 * r0 * (r0 - 3 * r1)) /
           std::pow(r0 - r1, 3);
  case 2:
    if (rho <= r1) return 1;
    if (rho >= r0) return 0;
    return (-6 * std::pow(rho, 5) + 15 * (r0 + r1) * std::pow(rho, 4) -
            10 * (r0 * r0 + 4 * r0 * r1 + r1 * r1) * std::pow(rho, 3) + 30 * r0 * r1 * (r0 + r1) * rho * rho -
            30 * r0 * r0 * r1 * r1 * rho + std::pow(r0, 3) * (r0 * r0 - 5 * r0 * r1 + 10 * r1 * r1)) /
           std::pow(r0 - r1, 5);
  default: return 1;
  }
}

namespace {
// f' and f'' of the radial steps strictly between the radii.
void step_derivatives(int kind, double rho, double r0, double r1, double &d1, double &d2) {
  // d1 vanishes at both radii, so the gradient joins the zero outside; d2 does not, so the hessian
  // jumps there.
  if (kind == 1) {
    d1 = 6 * (rho - r0) * (rho - r1) / std::pow(r0 - r1, 3);
    d2 = 6 * (2 * rho - r0 - r1) / std::pow(r0 - r1, 3);
  } else {
    // The squared factors make both d1 and d2 vanish at the radii, so this step keeps the hessian
    // continuous too.
    d1 = -30 * (rho - r0) * (rho - r0) * (rho - r1) * (rho - r1) / std::pow(r0 - r1, 5);
    d2 = 60 * (r0 - rho) * (r1 - rho) * (r0 + r1 - 2 * rho) / std::pow(r0 - r1, 5);
  }
}
} // namespace

base_small_vector cutoff_xy_function::grad(double x, double y) const {
  const double rho2 = x * x + y * y, rho = std::sqrt(rho2);
  if (kind_ == 0) {
    const double f = val(x, y), c = -4 * a4_ * rho2 * f;
    return vec2(c * x, c * y);
  }
  // Strict bounds leave out the constant zones; with r1 at least 0 they also keep rho above 0 for
  // the divisions below.
  if ((kind_ == 1 || kind_ == 2) && rho > r1_ && rho < r0_) {
    double d1, d2;
    step_derivatives(kind_, rho, r0_, r1_, d1, d2);
    return vec2(d1 * x / rho, d1 * y / rho);
  }
  return vec2(0, 0);
}

base_matrix cutoff_xy_function::hess(double x, double y) const {
  const double rho2 = x * x + y * y, rho = std::sqrt(rho2);
  if (kind_ == 0) {
    const double f = val(x, y), r4 = rho2 * rho2, c = 4 * a4_ * f;
    return mat2(c * (4 * a4_ * x * x * r4 - 3 * x * x - y * y), c * 2 * x * y * (2 * a4_ * r4 - 1),
                c * 2 * x * y * (2 * a4_ * r4 - 1), c * (4 * a4_ * y * y * r4 - 3 * y * y - x * x));
  }
  if ((kind_ == 1 || kind_ == 2) && rho > r1_ && rho < r0_) {
    double d1, d2;
    step_derivatives(kind_, rho, r0_, r1_, d1, d2);
    // A radial function has second derivative d2 along the radius and d1 / rho across it. For kind
    // 1 with r1 = 1 and r0 = 2, the point (1.5, 0) has d1 = -1.5 and d2 = 0, so the matrix is
    // diagonal with entries 0 and -1.
    const double r3 = rho2 * rho, off = d2 * x * y / rho2 - d1 * x * y / r3;
    return mat2(d2 * x * x / rho2 + d1 * y * y / r3, off, off, d2 * y * y / rho2 + d1 * x * x / r3);
  }
  return mat2(0, 0, 0, 0);
}

// ------------------------------------------------------------------ product and sum

double product_of_xy_functions::val(double x, double y) const { return f1_.val(x, y) * f2_.val(x, y); }

base_small_vector product_of_xy_functions::grad(double x, double y) const {
  const double v1 = f1_.val(x, y), v2 = f2_.val(x, y);
  const base_small_vector g1 = f1_.grad(x, y), g2 = f2_.grad(x, y);
  return vec2(v2 * g1[0] + v1 * g2[0], v2 * g1[1] + v1 * g2[1]);
}

// Both operands must supply val, grad and hess: a crack-tip operand with an index outside 0 to 3
// makes the whole product throw. The two mixed gradient terms keep the result symmetric when h1
// and h2 are.
base_matrix product_of_xy_functions::hess(double x, double y) const {
  const double v1 = f1_.val(x, y), v2 = f2_.val(x, y);
  const base_small_vector g1 = f1_.grad(x, y), g2 = f2_.grad(x, y);
  const base_matrix h1 = f1_.hess(x, y), h2 = f2_.hess(x, y);
  base_matrix h(2, 2);
  for (size_type i = 0; i < 2; ++i)
    for (size_type j = 0; j < 2; ++j) h(i, j) = v2 * h1(i, j) + v1 * h2(i, j) + g1[i] * g2[j] + g2[i] * g1[j];
  return h;
}

double add_of_xy_functions::val(double x, double y) const { return f1_.val(x, y) + f2_.val(x, y); }

base_small_vector add_of_xy_functions::grad(double x, double y) const {
  const base_small_vector g1 = f1_.grad(x, y), g2 = f2_.grad(x, y);
  return vec2(g1[0] + g2[0], g1[1] + g2[1]);
}

// All four entries are added separately because a parsed hessian may have different formulas for
// hxy and hyx.
base_matrix add_of_xy_functions::hess(double x, double y) const {
  const base_matrix h1 = f1_.hess(x, y), h2 = f2_.hess(x, y);
  return mat2(h1(0, 0) + h2(0, 0), h1(0, 1) + h2(0, 1), h1(1, 0) + h2(1, 0), h1(1, 1) + h2(1, 1));
}

} // namespace velmor
