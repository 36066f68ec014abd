// The solve of a square system whose factors a solver keeps, handed to a caller that needs
// more solves than the one it asked for (a condition estimate), while the factors live.
#ifndef LAVO_SYSTEM_SOLVE_H
#define LAVO_SYSTEM_SOLVE_H

#include <functional>
#include <vector>

namespace lavo {

/// x = A⁻¹ b, or A⁻ᵀ b when transposed (not conjugated), for the system A of N unknowns
/// that a solver factorised; b and x have N entries and are distinct, every entry of x is
/// written. The same operator the solver's own solution came from, to its rounding.
template <typename T>
using system_solve = std::function<void(const std::vector<T> &b, std::vector<T> &x, bool transposed)>;

/// What a solver calls with its system_solve after a successful solve, before its factors
/// go (an empty one is not called). An error it raises fails the solve, whose result is
/// then not written.
template <typename T> using system_solve_use = std::function<void(const system_solve<T> &)>;

} // namespace lavo

#endif
