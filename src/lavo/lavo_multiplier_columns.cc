/*
 * Sorts the columns that lack a nonzero diagonal into multipliers and others, by the flags of the
 * innermost scope open on the current thread. Scopes form a stack linked through outer_, and the
 * lookups read its top from a thread-local pointer. Without a scope of the matching size, the
 * pattern alone decides.
 */
#include "lavo/lavo_multiplier_columns.h"

#include <utility>

namespace lavo {

namespace {
// The toolbox runs on its caller's thread; a scope belongs to the thread that opened it.
thread_local const known_multipliers *innermost = nullptr;
} // namespace

known_multipliers::known_multipliers(std::vector<bool> unknowns, std::function<std::string(size_type)> name_of)
    : unknowns_(std::move(unknowns)), name_of_(std::move(name_of)), outer_(innermost) {
  innermost = this;
}
// Scopes must end in reverse order of opening, on their own thread, or innermost would point to a
// destroyed one.
known_multipliers::~known_multipliers() { innermost = outer_; }

// Only the top scope is compared: with one for 10 unknowns inside one for 50, a query for 50 gets
// null.
const std::vector<bool> *named_multipliers(size_type n) {
  return innermost && innermost->unknowns_.size() == n ? &innermost->unknowns_ : nullptr;
}

std::string unknown_name(size_type i, size_type n) {
  if (named_multipliers(n) && innermost->name_of_) return innermost->name_of_(i);
  return "unknown " + std::to_string(i + 1);
}

bool is_multiplier_column(size_type j, size_type n) {
  const std::vector<bool> *named = named_multipliers(n);
  return !named || (*named)[j];
}

template <typename T> std::vector<size_type> columns_without_diagonal(const csc_matrix_ref<T> &A) {
  std::vector<size_type> out;
  const bool square = A.nrows() == A.ncols();
  for (size_type j = 0; j < A.ncols(); ++j) {
    bool diagonal = false;
    // A stored zero counts as no diagonal; among duplicates, one nonzero entry suffices.
    if (square)
      for (size_type p = A.jc[j]; p < A.jc[j + 1] && !diagonal; ++p) diagonal = A.ir[p] == j && A.pr[p] != T(0);
    if (!diagonal) out.push_back(j);
  }
  return out;
}

template <typename T>
void split_multiplier_columns(const csc_matrix_ref<T> &A, std::vector<size_type> &multipliers,
                              std::vector<size_type> &others) {
  multipliers.clear();
  others.clear();
  for (size_type j : columns_without_diagonal(A))
    (is_multiplier_column(j, A.ncols()) ? multipliers : others).push_back(j);
}

// The template bodies live here, so other scalar types need their own instantiation.
template std::vector<size_type> columns_without_diagonal(const csc_matrix_ref<double> &);
template std::vector<size_type> columns_without_diagonal(const csc_matrix_ref<std::complex<double>> &);
template void split_multiplier_columns(const csc_matrix_ref<double> &, std::vector<size_type> &,
                                       std::vector<size_type> &);
template void split_multiplier_columns(const csc_matrix_ref<std::complex<double>> &, std::vector<size_type> &,
                                       std::vector<size_type> &);

} // namespace lavo
