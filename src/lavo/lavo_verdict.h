// The verdict of a linear solve: whether x answers A x = b to a relative tolerance, read
// through the structure of A rather than through its plain residual.
//
// The plain |b - A x| / |b| misreads a system whose rows differ in scale by orders: a
// penalised boundary r·M_Γ (r = 1e12) makes r·g dominate |b| and hides every other row's
// residual; a stiff inclusion a·K holds its own rows to the rounding of a·|x|. Such rows H,
// the held rows, are read through their own block's solve. With F the other rows, the
// residual r = b - A x is measured as
//
//     T r = [ r_F - A_FH A_HH⁻¹ r_H ;  c · A_HH⁻¹ r_H ]
//
// and b as T b, the same map. The first part is the residual of the system with the held
// unknowns eliminated (the Schur complement's, which is of ordinary scale), the second the
// held unknowns' own error, weighed by c, the ordinary diagonal (the median of F's). T A is
// then of the scale of the ordinary rows whatever the penalty, the contrast or the
// directions a penalty holds, so |T r| <= tolerance |T b| reads the answer's error. A row
// of F outsized but not held (a penalty 20 times the interior's diagonal) is weighed by
// outsized_weight(d_i / l) in both, l the median over F of the least diagonal about each
// row (its own and its neighbours' in F): its r·g would otherwise fill |b|, and the weight
// meets the held reading, c A_HH⁻¹ r_H ≈ c r_H / d_H, where rows pass to the held block. A
// row as far below l (a Laplacian's beside a mass of 1e3 times its diagonal, which sets l)
// is weighed by the inverse, 1 / outsized_weight(l / d_i): read plainly, its residual is
// of its own small scale and its error goes unread beside the mass's rows.
// A row without a diagonal (a constraint's B u = G) is weighed by c / sum_j |a_kj|: it then
// reads c times a mean of the error of the values it constrains, the only row that reads
// it, whatever the scale of its coefficients (h^(d-1) for a boundary condition beside a
// mass's rho h^d, or any scale a user gives).
//
// The multipliers whose constraints touch a held row join the block, with the other
// unknowns those constraints touch: A_HH alone is then the stiff block without what fixes
// its rigid modes, and the rounding of the multipliers' products would read as a held error.
// The block is the saddle [A_HH B_H^T; B_H 0]; a joined unknown with a diagonal weighs c, a
// multiplier c |B_m| / d_m (its largest coupling over the largest diagonal it touches): its
// error, as the held reading of the rows it moves. When that block cannot be solved (the
// constraints dependent on it), A_HH alone serves.
//
// The residual is formed in double-double precision: a stiff block's rows otherwise round at
// ε (|A| |x|)_i, which A_HH⁻¹ carries into the block's rigid mode. An answer refined by that
// residual (an iteration's, a factorisation's) is no longer bounded by the rounding of its
// own products: it goes as far as the accuracy of its road's solves lets each step gain.
#ifndef LAVO_VERDICT_H
#define LAVO_VERDICT_H

#include <complex>
#include <memory>
#include <vector>

#include "lavo/lavo_held_block.h"
#include "lavo/lavo_iter.h"
#include "lavo/lavo_system_matrices.h"

namespace lavo {

/// The held rows of A (true for each): rows of outsized diagonal weakly coupled to smaller
/// ones, and the rows outsized as much that they reach. With d_i = |a_ii|:
/// - a seed is a row i with an edge: an ordinary row j (some neighbour k of j, a_jk
///   stored, has d_k <= held_ratio d_j: not a row cut small beside full ones) with
///   d_i > held_ratio d_j and |a_ij| <= sqrt(d_i d_j / weak_coupling), a penalty's or a
///   stiff phase's edge; the largest such d_j is the seed's ordinary level. A mere change of units
///   between unknowns (a derivative dof beside a value dof) keeps |a_ij| of the order of
///   sqrt(d_i d_j) and is no edge;
/// - the held rows grow from the seeds through the stored entries to every row whose
///   diagonal exceeds held_ratio times the level of the held row that reaches it, which it
///   takes: the rest of a penalised boundary (its corners), of a held region, of a stiff
///   block;
/// - a row coupled to a held row k as strongly as their diagonals or more
///   (|a_ik|² >= d_i d_k: a stiff coefficient whose P2 interpolation dips beside it) has
///   its couplings' scale, not its diagonal's, and is held too.
/// Rows without a diagonal (multipliers) are never held. Empty when A is not square or
/// holds no such row.
template <typename M> std::vector<bool> held_rows(const M &A);

/// The share of T v that the last correction of the held block's solve may move: the
/// measure is then exact to that share, whatever the rounding of A_HH⁻¹ v.
constexpr double mapped_precision = 1e-3;
/// The diagonal ratio from which a row's diagonal counts as outsized against a neighbour's.
constexpr double held_ratio = 100;
/// A coupling is weak when its square times this is at most the product of its diagonals.
constexpr double weak_coupling = 100;
/// Up to this ratio to c a row not held is read plainly: the spread of an ordinary
/// operator's diagonals (boundary beside interior rows, a coarse mesh's, vertex beside edge
/// dofs) stays below it.
constexpr double plain_ratio = 4;

/// The weight of a row not held whose diagonal is `ratio` times c: 1 up to plain_ratio,
/// 1 / ratio from held_ratio on (the held reading of a diagonal block), and between them
/// the power of ratio / plain_ratio that joins both: continuous and decreasing.
double outsized_weight(double ratio);

/// A held block lent, while the loan lasts, to the verdicts built on this thread from the
/// matrix at `matrix`: one whose block holds the same unknowns (`index`, increasing) takes
/// it rather than building its own. A road that already solves the block (held_split)
/// lends it: a second copy would double its factors (those of its rows apart, or the whole
/// block's when its iteration fails).
template <typename T> class held_block_loan {
public:
  held_block_loan(const void *matrix, const std::vector<size_type> &index, std::shared_ptr<held_block<T>> block);
  ~held_block_loan();
  held_block_loan(const held_block_loan &) = delete;
  held_block_loan &operator=(const held_block_loan &) = delete;
  /// The block lent for `matrix` and `index`; null when none is.
  static std::shared_ptr<held_block<T>> find(const void *matrix, const std::vector<size_type> &index);

private:
  const void *matrix_;
  const std::vector<size_type> &index_;
  std::shared_ptr<held_block<T>> block_;
  held_block_loan *previous_;
  static thread_local held_block_loan *current_;
};

/// The verdict of the solves of one system: built once from A (the held rows found, A_HH
/// taken by a held_block, which iterates or factorises it), it measures any number of
/// answers. A must outlive it and stay unchanged. When A_HH cannot be solved (a zero pivot,
/// or factors that do not fit in memory), each held row is weighed by c / d_i instead, and
/// a noisy measure says so once on std::cout.
template <typename M, typename T> class solve_verdict {
public:
  explicit solve_verdict(const M &A);
  ~solve_verdict();
  solve_verdict(const solve_verdict &) = delete;
  solve_verdict &operator=(const solve_verdict &) = delete;

  /// Measures x as an answer to A x = b: iter receives |T b| as its right-hand side norm
  /// and |T r| as its residual; returns iter.converged(). `residual`, when given, receives r = b - A x (formed in extended
  /// precision, rounded once). "dimensions mismatch" when x or b has not N entries.
  bool measure(const std::vector<T> &x, const std::vector<T> &b, iteration_controller &iter,
               std::vector<T> *residual = nullptr) const;

  /// The held rows (empty when none).
  const std::vector<bool> &held() const { return held_; }
  /// The number of held rows.
  size_type held_count() const { return size_type(held_index_.size()); }

private:
  const M &A_;
  std::vector<bool> held_;
  std::vector<size_type> held_index_;  // the held rows in increasing order
  std::vector<bool> in_block_;         // the block's unknowns: the held rows, and the multipliers that hold them
  std::vector<size_type> block_index_; // those in increasing order
  std::vector<double> block_weight_;   // the weight of each one's error in T r
  std::vector<double> diagonal_;
  std::vector<double> weight_;         // outsized_weight(d_i / l) on the rows not held; empty when all 1
  double ordinary_ = 1.0;              // c
  std::shared_ptr<held_block<T>> block_;  // A_HH's solves (maybe lent); null when nothing is held
  // T b of the last right-hand side measured, by the road that mapped it.
  mutable std::vector<T> mapped_b_;
  mutable held_block_road mapped_road_ = held_block_road::none;
  mutable double mapped_norm_ = 0;
  mutable bool fallback_told_ = false;
  std::vector<size_type> coupled_rows_;        // the rows outside the block that its columns reach
  std::vector<bool> coupled_;                  // the same, as marks
  mutable std::vector<T> moved_, moved_step_;  // A_FH y and A_FH d of the block's refinement
  // Takes the block of the unknowns in_block (coupling, touched: each multiplier's largest
  // coupling and diagonal touched); false when it cannot be solved.
  bool build_block(const std::vector<bool> &in_block, const std::vector<double> &coupling,
                   const std::vector<double> &touched);
  // The block of the unknowns in_block (position: each one's place in it), in compressed columns.
  csc_matrix<T> take_block(const std::vector<bool> &in_block, const std::vector<size_type> &position) const;
  // v = T v.
  void map(std::vector<T> &v) const;
};

#define LAVO_VERDICT_EXTERN(M, T)                                                                                 \
  extern template std::vector<bool> held_rows(const M &);                                                         \
  extern template class solve_verdict<M, T>;
LAVO_FOR_EACH_SYSTEM_MATRIX(LAVO_VERDICT_EXTERN)
#undef LAVO_VERDICT_EXTERN
extern template class held_block_loan<double>;
extern template class held_block_loan<std::complex<double>>;

} // namespace lavo

#endif
