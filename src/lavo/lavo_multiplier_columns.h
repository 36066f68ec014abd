// Which unknowns of a system are the multipliers of its constraints: the one definition that
// every search of dependent constraints reads (lavo_dependent_constraints.h). A bare matrix
// knows only its pattern, and a column without a nonzero diagonal then stands for a
// multiplier. A model knows more: a pressure has no diagonal either, yet it constrains
// nothing. It names its multipliers for the solves it makes, by a known_multipliers scope.
#ifndef LAVO_MULTIPLIER_COLUMNS_H
#define LAVO_MULTIPLIER_COLUMNS_H

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "lavo/lavo_compressed.h"

namespace lavo {

/// For its lifetime, names the multipliers of the systems of `unknowns.size()` unknowns
/// solved on this thread (true: a multiplier), and, when given, how a warning calls their
/// unknown i (a variable's name and dof). Scopes nest; the innermost one serves. A system of
/// another size is judged by its pattern alone.
class known_multipliers {
public:
  explicit known_multipliers(std::vector<bool> unknowns, std::function<std::string(size_type)> name_of = {});
  ~known_multipliers();
  known_multipliers(const known_multipliers &) = delete;
  known_multipliers &operator=(const known_multipliers &) = delete;

private:
  std::vector<bool> unknowns_;
  std::function<std::string(size_type)> name_of_;
  const known_multipliers *outer_;
  friend const std::vector<bool> *named_multipliers(size_type n);
  friend std::string unknown_name(size_type i, size_type n);
};

/// The multipliers named by the innermost scope for a system of n unknowns; null when none
/// is open or it names another count.
const std::vector<bool> *named_multipliers(size_type n);

/// What a warning calls unknown i of a system of n unknowns: the scope's name for it, or
/// "unknown <i + 1>".
std::string unknown_name(size_type i, size_type n);

/// Whether column j of a system of n unknowns, which has no nonzero diagonal, is a
/// multiplier: always, unless a scope for n names it otherwise (a pressure).
bool is_multiplier_column(size_type j, size_type n);

/// A's columns without a nonzero diagonal entry, increasing (every column of a matrix that
/// is not square).
template <typename T> std::vector<size_type> columns_without_diagonal(const csc_matrix_ref<T> &A);

/// Of the columns without a nonzero diagonal, those that are multipliers (`multipliers`)
/// and the others (`others`: a pressure), each increasing. Without a scope for A's size,
/// every such column is a multiplier.
template <typename T>
void split_multiplier_columns(const csc_matrix_ref<T> &A, std::vector<size_type> &multipliers,
                              std::vector<size_type> &others);

} // namespace lavo

#endif
