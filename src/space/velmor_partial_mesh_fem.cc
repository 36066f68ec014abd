#include "space/velmor_partial_mesh_fem.h"

#include "lavo/lavo_col_matrix.h"
#include "core/lavo_error.h"

namespace velmor {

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
  // S selects the kept dofs: row r has a 1 in the column of the r-th kept dof.
  lavo::col_matrix<lavo::wsvector<double>> R(k, u), Et(k, u);
  size_type r = 0;
  if (mf_.is_reduced()) {
    const reduction_matrix_type &Rw = mf_.reduction_matrix();
    const extension_matrix_type &Ew = mf_.extension_matrix();
    // Row r of S Rw is row kept[r] of Rw; column r of Ew S^T is column kept[r] of Ew.
    std::vector<size_type> row_of(n, size_type(-1));
    for (size_type d : kept) row_of[d] = r++;
    for (size_type j = 0; j < u; ++j) {
      for (size_type p = Rw.jc[j]; p < Rw.jc[j + 1]; ++p)
        if (row_of[Rw.ir[p]] != size_type(-1)) R.write(row_of[Rw.ir[p]], j, Rw.pr[p]);
      for (size_type p = Ew.jc[j]; p < Ew.jc[j + 1]; ++p)
        if (row_of[Ew.ir[p]] != size_type(-1)) Et.write(row_of[Ew.ir[p]], j, Ew.pr[p]);
    }
  } else {
    for (size_type d : kept) {
      R.write(r, d, 1.0);
      Et.write(r, d, 1.0);
      ++r;
    }
  }
  // E is the transpose of Et: its rows are Et's columns.
  R_ = reduction_matrix_type(R);
  E_ = rows_from_columns(reduction_matrix_type(Et), u, k);
  reduced_ = true;
  adapted_ = true;
  touch();
  renew_stamp();
}

} // namespace velmor
