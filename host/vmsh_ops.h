// vmsh: the operators on values: arithmetic, element-wise and logical operators,
// comparisons, the transpose, ranges and matrix literals, and the truth of a condition.
//
// Integers and booleans take part in arithmetic and comparisons by their values, and
// the result is a matrix of doubles; comparisons and logical operators give booleans.
// A scalar operand of an element-wise operator stretches to the other's size.
#ifndef VMSH_OPS_H
#define VMSH_OPS_H

#include "vmsh_values.h"

#include <vector>

namespace vmsh {

/// a OP b for a binary operator of the language ("+", "*", "./", "==", "&", ...).
vdh::value binary_op(const expr &e, const std::string &op, const vdh::value &a, const vdh::value &b);
vdh::value negate(const expr &e, const vdh::value &a);
vdh::value logical_not(const expr &e, const vdh::value &a);
/// Matrices of doubles (real), integers, booleans and strings.
vdh::value transpose(const expr &e, const vdh::value &a);
/// from:to or from:step:to (p holds 2 or 3 numbers).
vdh::value range(const expr &e, const std::vector<double> &p);
/// The number of points of from:step:to and the check of its parts, shared by the
/// range value and the loop over a range, which makes no matrix of it.
double range_count(const expr &e, double from, double step, double to);
/// [a b; c d] from its blocks: all strings, all booleans, or numbers.
vdh::value concat(const expr &e, const std::vector<std::vector<vdh::value>> &blocks);
/// The truth of a condition: a non-empty matrix of numbers or booleans with no zero entry.
bool truth(const expr &e, const vdh::value &v, const std::string &what);

} // namespace vmsh

#endif
