#include "space/velmor_partial_mesh_fem.h"

#include <algorithm>
#include <utility>

#include "core/core_error.h"

namespace velmor {

namespace {

// The k x u matrix whose column j holds the entries of line j of (jc, ir, pr) whose index
// row_of keeps, renumbered and in increasing order. Stored zeros are dropped, as a sparse
// vector drops a written zero.
reduction_matrix_type kept_rows(const std::vector<size_type> &jc, const std::vector<size_type> &ir,
                                const std::vector<double> &pr, const std::vector<size_type> &row_of, size_type k,
                                size_type u) {
  reduction_matrix_type S(k, u);
  auto kept = [&](size_type p) { return row_of[ir[p]] != size_type(-1) && pr[p] != 0.0; };
  for (size_type j = 0; j < u; ++j) {
    size_type c = 0;
    for (size_type p = jc[j]; p < jc[j + 1]; ++p) c += kept(p);
    S.jc[j + 1] = S.jc[j] + c;
  }
  S.ir.assign(std::max<size_t>(1, S.jc[u]), 0);
  S.pr.assign(std::max<size_t>(1, S.jc[u]), 0.0);
  std::vector<std::pair<size_type, double>> line;
  for (size_type j = 0; j < u; ++j) {
    line.clear();
    for (size_type p = jc[j]; p < jc[j + 1]; ++p)
      if (kept(p)) line.emplace_back(row_of[ir[p]], pr[p]);
    std::sort(line.begin(), line.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_type q = 0; q < line.size(); ++q) {
      S.ir[S.jc[j] + q] = line[q].first;
      S.pr[S.jc[j] + q] = line[q].second;
    }
  }
  return S;
}

} // namespace

partial_mesh_fem::partial_mesh_fem(const mesh_fem &mf) : mesh_fem(mf.linked_mesh()), mf_(mf) {}

void partial_mesh_fem::update_from_context() const {
  mf_.context_check();
  adapted_ = false;
}

void partial_mesh_fem::set_qdim(dim_type) {
  LAVO_THROW_ERROR("The Qdim of a partial_mesh_fem is the same than the original fem");
}
void partial_mesh_fem::set_qdim_mn(dim_type, dim_type) {
  LAVO_THROW_ERROR("The Qdim of a partial_mesh_fem is the same than the original fem");
}

size_type partial_mesh_fem::nb_dof() const {
  context_check();
  return is_reduced() ? reduction_matrix().nrows() : mf_.nb_dof();
}

std::uint64_t partial_mesh_fem::version_stamp() const {
  context_check();
  return std::max(version_stamp_, mf_.version_stamp());
}

void partial_mesh_fem::clear() {
  mesh_fem::clear();
  adapted_ = false;
}

void partial_mesh_fem::read_from_stream(std::istream &) {
  LAVO_THROW_ERROR("You cannot directely read this kind of mesh_fem");
}

void partial_mesh_fem::write_to_stream(std::ostream &out) const {
  context_check();
  write_block(out, mf_, *this);
}

void partial_mesh_fem::adapt(const dal::bit_vector &kept, const dal::bit_vector &rejected) {
  mf_.context_check();
  if (mf_.get_qdim_m() != qdim_m_ || mf_.get_qdim_n() != qdim_n_) {
    qdim_m_ = mf_.get_qdim_m();
    qdim_n_ = mf_.get_qdim_n();
    qdim_ = dim_type(qdim_m_ * qdim_n_);
    changed();
  }
  const size_type n = mf_.nb_dof(), k = kept.card(), u = mf_.nb_unreduced_dof();
  if (k && kept.last_true() >= n) LAVO_THROW_ERROR("out of range");
  convex_index_ = mf_.convex_index();
  for (size_type cv : rejected) convex_index_.sup(cv);
  // S selects the kept dofs: row r has a 1 in the column of the r-th kept dof. R = S Rw and
  // Et = (Ew S^T)^T are written in compressed columns directly: a matrix of sparse vectors
  // would cost an object per dof of the whole space.
  std::vector<size_type> row_of(n, size_type(-1));
  size_type r = 0;
  for (size_type d : kept) row_of[d] = r++;
  reduction_matrix_type R, Et;
  if (mf_.is_reduced()) {
    // Row r of S Rw is row kept[r] of Rw; column r of Ew S^T is column kept[r] of Ew.
    const reduction_matrix_type &Rw = mf_.reduction_matrix();
    const extension_matrix_type &Ew = mf_.extension_matrix();
    R = kept_rows(Rw.jc, Rw.ir, Rw.pr, row_of, k, u);
    Et = kept_rows(Ew.jc, Ew.ir, Ew.pr, row_of, k, u);
  } else {
    // Here u == n, and S itself is R and Et: column d holds a 1 in row row_of[d] if kept.
    R = reduction_matrix_type(k, u);
    for (size_type d = 0; d < u; ++d) R.jc[d + 1] = R.jc[d] + (row_of[d] != size_type(-1));
    if (k) {
      R.ir.assign(k, 0);
      R.pr.assign(k, 1.0);
      for (size_type d = 0; d < u; ++d)
        if (row_of[d] != size_type(-1)) R.ir[R.jc[d]] = row_of[d];
    }
    Et = R;
  }
  R_ = std::move(R);
  // E is the transpose of Et: its rows are Et's columns.
  E_ = rows_from_columns(std::move(Et), u, k);
  reduced_ = true;
  adapted_ = true;
  touch();
  renew_stamp();
}

} // namespace velmor
