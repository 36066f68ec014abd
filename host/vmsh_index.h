// vmsh: 1-based indexing into matrices, and assignment into them.
//
// An index is a matrix of positive whole numbers (integers included), a boolean mask
// (its true positions) or a whole dimension (a bare ':', given here as a null
// pointer). One index counts entries in column order; two count rows and columns.
// Reading past the end is an error; an assignment past the end grows the matrix
// (a vector along its length, an empty or undefined variable as a row), with 0,
// false or "" in the new places.
//
// An N-dimensional array (an mlist typed "hm") takes one index or one per dimension;
// a read drops the trailing dimensions of extent 1 from the result, which is a matrix
// when two or fewer remain (G(:, :, k) is the k-th matrix). An assignment puts values
// in its places but does not grow it.
#ifndef VMSH_INDEX_H
#define VMSH_INDEX_H

#include "vmsh_values.h"

#include <vector>

namespace vmsh {

/// True for the values indexing reads and assigns: dense matrices of doubles,
/// integers, booleans and strings, and N-dimensional arrays of them.
bool indexable(const vdh::value &v);

/// The value of '$' in index k (0-based) of n indices into x: the last index of that
/// dimension, or the entry count for one index.
double last_index(const vdh::value &x, std::size_t k, std::size_t n);

/// name(idx...) of the variable `x`.
vdh::value index_read(const expr &e, const std::string &name, const vdh::value &x,
                      const std::vector<const vdh::value *> &idx);

/// name(idx...) = v. `x` is the variable (an empty matrix when `defined` is false);
/// it is changed only when the whole assignment is valid.
void index_assign(const expr &e, const std::string &name, vdh::value &x, bool defined,
                  const std::vector<const vdh::value *> &idx, const vdh::value &v);

} // namespace vmsh

#endif
