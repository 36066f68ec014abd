// Global functions: scalar functions of the real point known everywhere on a mesh, with
// value, gradient and Hessian at the point of an element evaluation context; and the
// two-dimensional functions of (x, y) they are made from: formulas, crack-tip singular
// functions, cut-offs, products and sums.
#ifndef VELMOR_GLOBAL_FUNCTION_H
#define VELMOR_GLOBAL_FUNCTION_H

#include <memory>
#include <string>

#include "core/bgeot_small_vector.h"
#include "core/dal_static_stored_objects.h"
#include "fem/velmor_fem.h"

namespace mu {
class ParserError;
}

namespace velmor {

/// Writes the five diagnostic lines of a formula error to the error stream: "Message  : ",
/// "Formula  : ", "Token    : ", "Position : " and "Errc     : ", each with its value.
void report_parser_error(const mu::ParserError &e);

using bgeot::base_small_vector;

/// A function of the real point, shared through counted pointers.
class global_function : virtual public dal::static_stored_object {
public:
  /// "this global_function has no value" unless overridden.
  virtual double val(const element_eval_context &c) const;
  /// g is sized N by the caller. "this global_function has no gradient".
  virtual void grad(const element_eval_context &c, base_small_vector &g) const;
  /// h is N x N, sized by the caller. "this global_function has no hessian".
  virtual void hess(const element_eval_context &c, base_matrix &h) const;
  ~global_function() override;
};
typedef boost::intrusive_ptr<const global_function> pglobal_function;

/// A function of two coordinates; whoever creates one owns it.
class abstract_xy_function {
public:
  virtual double val(double x, double y) const = 0;
  /// (d/dx, d/dy).
  virtual base_small_vector grad(double x, double y) const = 0;
  /// H(0,0) = d2/dx2, H(0,1) = d2/dxdy, H(1,0) = d2/dydx, H(1,1) = d2/dy2.
  virtual base_matrix hess(double x, double y) const = 0;
  virtual ~abstract_xy_function();
};

/// Formulas in x, y, r = |(x, y)| and theta = atan2(y, x). The gradient text holds two
/// formulas and the Hessian text four, each ended by ';'; a missing one is empty and
/// refused when evaluated. "Error in math expression." for formulas that cannot be set.
class parser_xy_function : public abstract_xy_function {
public:
  parser_xy_function(const std::string &value, const std::string &gradient = "0;0;",
                     const std::string &hessian = "0;0;0;0;");
  ~parser_xy_function() override;
  double val(double x, double y) const override;
  base_small_vector grad(double x, double y) const override;
  base_matrix hess(double x, double y) const override;

private:
  struct parsers;
  std::unique_ptr<parsers> p_;
};

/// The crack-tip functions 0..15 (Hessians for 0..3), discontinuous across the negative
/// x axis.
class crack_singular_xy_function : public abstract_xy_function {
public:
  explicit crack_singular_xy_function(unsigned index) : index_(index) {}
  double val(double x, double y) const override;
  base_small_vector grad(double x, double y) const override;
  base_matrix hess(double x, double y) const override;
  unsigned index() const { return index_; }

private:
  unsigned index_;
};

/// Cut-offs: kind 0 exp(-a4 rho^4) with a4 = (2.7 / r)^4, kinds 1 and 2 the cubic and
/// quintic steps from 1 (rho <= r1) to 0 (rho >= r0); any other kind the constant 1.
/// Kinds 1 and 2 need r0 > r1 ("the cut-off needs r0 > r1").
class cutoff_xy_function : public abstract_xy_function {
public:
  cutoff_xy_function(int kind, double r, double r1, double r0);
  double val(double x, double y) const override;
  base_small_vector grad(double x, double y) const override;
  base_matrix hess(double x, double y) const override;

private:
  int kind_;
  double a4_, r1_, r0_;
};

/// f1 f2 and f1 + f2; the operands are not owned and must outlive the result.
class product_of_xy_functions : public abstract_xy_function {
public:
  product_of_xy_functions(const abstract_xy_function &f1, const abstract_xy_function &f2) : f1_(f1), f2_(f2) {}
  double val(double x, double y) const override;
  base_small_vector grad(double x, double y) const override;
  base_matrix hess(double x, double y) const override;

private:
  const abstract_xy_function &f1_, &f2_;
};

class add_of_xy_functions : public abstract_xy_function {
public:
  add_of_xy_functions(const abstract_xy_function &f1, const abstract_xy_function &f2) : f1_(f1), f2_(f2) {}
  double val(double x, double y) const override;
  base_small_vector grad(double x, double y) const override;
  base_matrix hess(double x, double y) const override;

private:
  const abstract_xy_function &f1_, &f2_;
};

} // namespace velmor

#endif
