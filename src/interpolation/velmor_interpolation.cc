/*
 * Evaluates a source field, or its basis functions, at target nodes or located points, and hands
 * back values or a sparse matrix. Two walks do the traversal, one over convexes shared by both
 * spaces and one over points placed by a locator; each takes a callback that stores either field
 * values or a matrix block. The walks work in unreduced dofs: fields are extended before and, for
 * a target space, reduced after, while finish_matrix applies the same factors to matrices. A node
 * or point is handled once, on the first convex that offers it. Averaging per-convex data onto
 * dofs uses neither walk.
 */
#include "interpolation/velmor_interpolation.h"

#include <sstream>

#include "core/core_error.h"
#include "fem/velmor_fem_context.h"
#include "fem/velmor_fem_precomp.h"

namespace velmor {

namespace {

template <class VEC> struct scalar_of {
  typedef typename std::decay<decltype(std::declval<VEC &>()[0])>::type type;
};

// Qs / Qt is later used as the number of source components per target dof, so it must be exact: 3
// on 3 gives 1, 3 on 1 gives 3, and 3 on 2 is refused.
void check_qdims(dim_type Qs, dim_type Qt) {
  if (Qs != Qt && Qt != 1)
    LAVO_THROW_ERROR("Attempt to interpolate a field of dimension " << int(Qs) << " on a mesh_fem whose Qdim is "
                                                                    << int(Qt));
}

// The coordinates of cv's points when the element needs them to evaluate, else empty.
bool needs_G(const pfem &pf) { return !pf->is_equivalent() || pf->is_real_element_only(); }

// Local coefficients of copy w on cv from an unreduced field of q copies.
template <class T> void gather(const std::vector<T> &Ue, dof_span dofs, size_type q, size_type w, std::vector<T> &c) {
  c.resize(dofs.size());
  for (size_type k = 0; k < dofs.size(); ++k) c[k] = Ue[std::size_t(dofs[k]) * q + w];
}

// Rows of a local sparse matrix; each (row, column) is written at most once.
struct sparse_rows {
  std::vector<std::vector<std::pair<size_type, double>>> rows;
  size_type ncols = 0;
  sparse_rows(size_type nr, size_type nc) : rows(nr), ncols(nc) {}
  // Appends without looking for an existing column, so a second write of the same pair would leave
  // two entries. Zeros are dropped to keep the later products short.
  void write(size_type i, size_type j, double v) {
    if (i >= rows.size() || j >= ncols) LAVO_THROW_ERROR("out of range");
    if (v != 0.0) rows[i].emplace_back(j, v);
  }
};

// Writes the value matrix of pf at the context's point into rows row0.. of L, at the
// columns of S's dofs on cv.
void write_value_matrix(const element_eval_context &ctx, const pfem &pf, const mesh_fem &S, size_type cv,
                        size_type row0, base_matrix &Mloc, sparse_rows &L) {
  const dim_type Qs = S.get_qdim();
  const dof_span sd = S.dofs_of_convex(cv);
  if (Mloc.nrows() != Qs || Mloc.ncols() != sd.size()) Mloc = base_matrix(Qs, sd.size());
  pf->value_matrix_at_point(ctx, Mloc, Qs);
  for (size_type r = 0; r < Qs; ++r)
    for (size_type j = 0; j < sd.size(); ++j) L.write(row0 + r, sd[j], Mloc(r, j));
}

// M = R_T * L * E_S (each factor only when its space is reduced), written into M.
void finish_matrix(const sparse_rows &L, const mesh_fem *T, const mesh_fem &S, interpolation_matrix &M,
                   size_type qmult) {
  const bool rs = S.is_reduced(), rt = T && T->is_reduced();
  const size_type ncols = rs ? S.nb_dof() : S.nb_unreduced_dof();
  // Right product by E_S: row by row through E's rows.
  std::vector<std::vector<std::pair<size_type, double>>> X(L.rows.size());
  if (rs) {
    const extension_matrix_type &E = S.extension_matrix();
    if (E.nrows() != L.ncols) LAVO_THROW_ERROR("dimensions mismatch");
    std::vector<double> acc(ncols, 0.0);
    std::vector<size_type> touched;
    for (size_type r = 0; r < L.rows.size(); ++r) {
      for (const auto &e : L.rows[r])
        for (size_type k = E.jc[e.first]; k < E.jc[e.first + 1]; ++k) {
          // A sum can cancel to zero and grow again, as with 0.5, -0.5, 2, which lists the column
          // twice. The loop below emits it at the first visit and zeroes it, so the second visit
          // adds nothing.
          if (acc[E.ir[k]] == 0.0) touched.push_back(E.ir[k]);
          acc[E.ir[k]] += e.second * E.pr[k];
        }
      for (size_type c : touched) {
        if (acc[c] != 0.0) X[r].emplace_back(c, acc[c]);
        acc[c] = 0.0;
      }
      touched.clear();
    }
  } else {
    X = L.rows;
  }
  size_type nrows = size_type(X.size());
  M = interpolation_matrix(rt ? T->nb_dof() * qmult : nrows, ncols);
  if (rt) {
    // Row d * qmult + k of the unreduced result belongs to unreduced dof d; R acts on d.
    const reduction_matrix_type &R = T->reduction_matrix();
    if (R.ncols() * qmult != nrows) LAVO_THROW_ERROR("dimensions mismatch");
    for (size_type d = 0; d < R.ncols(); ++d)
      for (size_type k = R.jc[d]; k < R.jc[d + 1]; ++k)
        for (size_type m = 0; m < qmult; ++m)
          for (const auto &e : X[d * qmult + m]) {
            const size_type i = R.ir[k] * qmult + m;
            // Several unreduced dofs can feed one reduced row, so the value is added to what is
            // there. With qmult = 3, R.ir[k] = 4 and m = 2 the row is 14.
            M.write(i, e.first, M.read(i, e.first) + R.pr[k] * e.second);
          }
  } else {
    for (size_type r = 0; r < nrows; ++r)
      for (const auto &e : X[r]) M.write(r, e.first, e.second);
  }
}

// The walk of one-mesh interpolation, shared by the vector and matrix forms: calls
// at_node(ctx, d, cv) once per target node d (first dof), on its first convex.
template <class F> void walk_one_mesh(const mesh_fem &S, const mesh_fem &T, F at_node) {
  const dim_type Qt = T.get_qdim();
  fem_precomp_collection pool;
  dal::bit_vector done;
  base_matrix G;
  const mesh &m = S.linked_mesh();
  for (size_type cv : S.convex_index()) {
    // A target node on no convex common to both spaces is not visited; its values stay zero in the
    // callers' buffers.
    if (!T.convex_index().is_in(cv)) continue;
    const pfem pfs = S.element_of_convex(cv), pft = T.element_of_convex(cv);
    G = base_matrix();
    if (needs_G(pfs)) m.points_of_convex_matrix(cv, G);
    if (pft->target_dim() != 1) LAVO_THROW_ERROR("won't interpolate on a vector FEM... ");
    const pfem_precomp pfp = pool(pfs, pft->node_point_table(cv));
    element_eval_context ctx(m.trans_of_convex(cv), pfp, 0, G, cv);
    const dof_span td = T.dofs_of_convex(cv);
    const size_type nn = pft->nb_dof(cv);
    for (size_type i = 0; i < nn; ++i) {
      // A node's Qt dofs follow each other in td, so its first dof stands for the node. Since done
      // is keyed by that dof, a node shared by convexes 2 and 5 is evaluated on 2, whose value
      // wins if the source jumps between them.
      const size_type d = td[i * Qt];
      if (done.is_in(d)) continue;
      done.add(d);
      ctx.set_ii(i);
      at_node(ctx, d, cv, pfs);
    }
  }
}

// Adds the real points of T's nodes (id j for unreduced dof j * Qt) to a locator, after
// the target checks between meshes.
void target_points(const mesh_fem &S, const mesh_fem &T, mesh_point_locator &loc) {
  check_qdims(S.get_qdim(), T.get_qdim());
  for (size_type cv : T.convex_index()) {
    const pfem pf = T.element_of_convex(cv);
    if (pf->target_dim() != 1 || !pf->is_lagrange()) LAVO_THROW_ERROR("Target fem not convenient for interpolation");
  }
  const dim_type Qt = T.get_qdim();
  const size_type n = T.nb_unreduced_dof() / Qt;
  // Points follow the dof order: 12 unreduced dofs with Qt = 3 give 4 points, and point 2 is dof
  // 6. Callers rely on this to place results by point id.
  for (size_type j = 0; j < n; ++j) loc.add_point_with_id(T.point_of_dof(j * Qt), j);
}

// Walk over the located points: at_point(ctx, p, cv, pf) once per point, in convex order.
template <class F>
void walk_located(const mesh_fem &S, mesh_point_locator &loc, int extrapolation, dal::bit_vector *missed, F at_point) {
  loc.locate_points(extrapolation);
  const size_type P = loc.nb_points();
  dal::bit_vector miss;
  // The set starts with ids 0 to P - 1 and loses each one as it is handled, so it serves both as
  // the guard against a second evaluation and as the final list of missed points. Ids must
  // therefore run from 0 without gaps.
  if (P) miss.add_range(0, P);
  const mesh &m = S.linked_mesh();
  std::vector<size_type> held;
  base_matrix G;
  for (size_type cv : S.convex_index()) {
    loc.points_on_convex(cv, held);
    if (held.empty()) continue;
    const pfem pf = S.element_of_convex(cv);
    G = base_matrix();
    if (needs_G(pf)) m.points_of_convex_matrix(cv, G);
    element_eval_context ctx(m.trans_of_convex(cv), pf, loc.reference_point(held[0]), G, cv);
    bool first = true;
    for (size_type p : held) {
      if (!miss.is_in(p)) continue;
      miss.sup(p);
      if (!first) ctx.set_xref(loc.reference_point(p));
      first = false;
      at_point(ctx, p, cv, pf);
    }
  }
  if (miss.card()) {
    // A caller that passes missed gets the list and no warning. The set is overwritten or cleared,
    // so one bit vector can serve repeated calls.
    if (missed)
      *missed = miss;
    else
      LAVO_WARNING(2, "in interpolation (different meshes)," << miss.card() << " dof of target mesh_fem have "
                                                             << " been missed\nmissing dofs : " << miss);
  } else if (missed) {
    missed->clear();
  }
}

} // namespace

template <class VEC>
void interpolate_with_size_check(const mesh_fem &S, const mesh_fem &T, const VEC &U, VEC &V, int extrapolation) {
  const size_type ns = S.nb_dof(), nt = T.nb_dof();
  if ((ns == 0 ? U.size() != 0 : U.size() % ns != 0) || (nt == 0 ? true : V.size() % nt != 0) || V.size() == 0 ||
      ns == 0)
    LAVO_THROW_ERROR("Dimensions mismatch");
  // The meshes are compared by address: an equal copy of the mesh still goes through the locator.
  // On one mesh the extrapolation argument plays no part.
  if (&S.linked_mesh() == &T.linked_mesh())
    interpolate_on_one_mesh(S, T, U, V);
  else
    interpolate_between_meshes(S, T, U, V, extrapolation);
}

template <class VEC> void interpolate_on_one_mesh(const mesh_fem &S, const mesh_fem &T, const VEC &U, VEC &V) {
  typedef typename scalar_of<VEC>::type T_;
  const dim_type Qs = S.get_qdim(), Qt = T.get_qdim();
  check_qdims(Qs, Qt);
  const size_type qmult = Qs / Qt, ns = S.nb_dof();
  if (ns == 0) LAVO_THROW_ERROR("Dimensions mismatch");
  const size_type q = size_type(U.size() / ns);
  std::vector<T_> Ue(std::size_t(S.nb_unreduced_dof()) * q), Ve(std::size_t(T.nb_unreduced_dof()) * q * qmult);
  S.extend_field(U, Ue);
  std::vector<std::vector<T_>> coeff(q);
  std::vector<T_> val(Qs);
  // No convex has this number, so the first node triggers a gather. Later nodes of the same convex
  // reuse coeff, which works because the walk finishes one convex before the next.
  size_type last_cv = size_type(-1);
  walk_one_mesh(S, T, [&](const element_eval_context &ctx, size_type d, size_type cv, const pfem &pfs) {
    if (cv != last_cv) {
      for (size_type w = 0; w < q; ++w) gather(Ue, S.dofs_of_convex(cv), q, w, coeff[w]);
      last_cv = cv;
    }
    for (size_type w = 0; w < q; ++w) {
      pfs->interpolate_value(ctx, coeff[w], val, Qs);
      // For Qs = 3, Qt = 1 and q = 2, component k = 2 of copy w = 1 at dof d = 4 goes to (4 * 3 +
      // 2) * 2 + 1 = 29. With Qt = Qs, qmult is 1 and k steps through the node's own dofs.
      for (size_type k = 0; k < Qs; ++k) Ve[(std::size_t(d) * qmult + k) * q + w] = val[k];
    }
  });
  T.reduce_field(Ve, V);
}

template <class VEC>
void interpolate_between_meshes(const mesh_fem &S, const mesh_fem &T, const VEC &U, VEC &V, int extrapolation) {
  typedef typename scalar_of<VEC>::type T_;
  const size_type ns = S.nb_dof();
  if (ns == 0) LAVO_THROW_ERROR("Dimensions mismatch");
  const size_type q = size_type(U.size() / ns);
  const dim_type Qs = S.get_qdim(), Qt = T.get_qdim();
  mesh_point_locator loc(S.linked_mesh(), 1e-10);
  target_points(S, T, loc);
  VEC Ve(std::size_t(T.nb_unreduced_dof()) * (Qs * q / Qt), T_(0));
  interpolate_at_located_points(S, loc, U, Ve, extrapolation);
  T.reduce_field(Ve, V);
}

template <class VEC>
void interpolate_at_located_points(const mesh_fem &S, mesh_point_locator &loc, const VEC &U, VEC &Ve,
                                   int extrapolation, dal::bit_vector *missed) {
  typedef typename scalar_of<VEC>::type T_;
  const size_type ns = S.nb_dof();
  if (ns == 0) LAVO_THROW_ERROR("Dimension of vector mismatch");
  const size_type q = size_type(U.size() / ns);
  const dim_type Qs = S.get_qdim();
  std::vector<T_> Ue(std::size_t(S.nb_unreduced_dof()) * q);
  S.extend_field(U, Ue);
  // Ve may be longer than needed. Entries of missed points are left as they were, so the caller
  // chooses their fallback by filling Ve beforehand.
  if (std::size_t(Ve.size()) < std::size_t(loc.nb_points()) * Qs * q) LAVO_THROW_ERROR("Dimension of vector mismatch");
  std::vector<std::vector<T_>> coeff(q);
  std::vector<T_> val(Qs);
  size_type last_cv = size_type(-1);
  walk_located(S, loc, extrapolation, missed, [&](const element_eval_context &ctx, size_type p, size_type cv, const pfem &pf) {
    if (cv != last_cv) {
      for (size_type w = 0; w < q; ++w) gather(Ue, S.dofs_of_convex(cv), q, w, coeff[w]);
      last_cv = cv;
    }
    for (size_type w = 0; w < q; ++w) {
      pf->interpolate_value(ctx, coeff[w], val, Qs);
      for (size_type k = 0; k < Qs; ++k) Ve[(std::size_t(Qs) * p + k) * q + w] = val[k];
    }
  });
}

template <class VEC>
void interpolate_at_points_with_size_check(const mesh_fem &S, mesh_point_locator &loc, const VEC &U, VEC &V,
                                           int extrapolation, dal::bit_vector *missed) {
  const size_type ns = S.nb_dof();
  if (ns == 0 || U.size() % ns != 0 || V.size() == 0) LAVO_THROW_ERROR("Dimension of vector mismatch");
  interpolate_at_located_points(S, loc, U, V, extrapolation, missed);
}

void build_interpolation_matrix(const mesh_fem &S, const mesh_fem &T, interpolation_matrix &M, int extrapolation) {
  const size_type ns = S.nb_dof(), nt = T.nb_dof();
  // Only the shape of M is read here; the caller sizes it beforehand, and finish_matrix then
  // builds a new matrix in its place.
  if (M.ncols() != ns || nt == 0 || M.nrows() == 0 || M.nrows() % nt != 0) LAVO_THROW_ERROR("Dimensions mismatch");
  const dim_type Qs = S.get_qdim(), Qt = T.get_qdim();
  base_matrix Mloc;
  if (&S.linked_mesh() == &T.linked_mesh()) {
    check_qdims(Qs, Qt);
    const size_type qmult = Qs / Qt;
    sparse_rows L(T.nb_unreduced_dof() * qmult, S.nb_unreduced_dof());
    walk_one_mesh(S, T, [&](const element_eval_context &ctx, size_type d, size_type cv, const pfem &pfs) {
      write_value_matrix(ctx, pfs, S, cv, d * qmult, Mloc, L);
    });
    finish_matrix(L, &T, S, M, qmult);
    return;
  }
  mesh_point_locator loc(S.linked_mesh(), 1e-10);
  target_points(S, T, loc);
  const size_type qmult = Qs / Qt;
  sparse_rows L(T.nb_unreduced_dof() * qmult, S.nb_unreduced_dof());
  walk_located(S, loc, extrapolation, nullptr, [&](const element_eval_context &ctx, size_type p, size_type cv, const pfem &pf) {
    // Point p is dof p * Qt, so Qs * p equals d * qmult and the rows match the one-mesh case: Qs =
    // 3, Qt = 1, p = 2 gives row 6 both ways. Rows of missed points stay empty.
    write_value_matrix(ctx, pf, S, cv, Qs * p, Mloc, L);
  });
  finish_matrix(L, &T, S, M, qmult);
}

void build_interpolation_matrix_at_points(const mesh_fem &S, mesh_point_locator &loc, interpolation_matrix &M,
                                          int extrapolation, dal::bit_vector *missed) {
  const dim_type Qs = S.get_qdim();
  sparse_rows L(loc.nb_points() * Qs, S.nb_unreduced_dof());
  base_matrix Mloc;
  walk_located(S, loc, extrapolation, missed, [&](const element_eval_context &ctx, size_type p, size_type cv, const pfem &pf) {
    write_value_matrix(ctx, pf, S, cv, Qs * p, Mloc, L);
  });
  // Points have no target space, so there is no left factor and qmult goes unused. M need not be
  // sized by the caller.
  finish_matrix(L, nullptr, S, M, 1);
}

template <class VEC> void interpolate_convex_data(const mesh_fem &mf, const VEC &u, VEC &w) {
  typedef typename scalar_of<VEC>::type T_;
  const dal::bit_vector &mcv = mf.linked_mesh().convex_index();
  // Convex numbers may have holes, and u has slots for those too: convexes 0, 1 and 4 make 5
  // slots, so 10 entries mean q = 2.
  const size_type slots = mcv.card() ? mcv.last_true() + 1 : 0;
  if (slots == 0 || u.size() % slots != 0) LAVO_THROW_ERROR("dimensions mismatch");
  const size_type q = size_type(u.size() / slots), nu = mf.nb_unreduced_dof();
  std::vector<size_type> count(nu, 0);
  for (size_type cv : mf.convex_index())
    for (size_type d : mf.dofs_of_convex(cv)) ++count[d];
  // The result is resized and cleared before u is read, so the two must be different vectors. A
  // dof on no convex keeps zero.
  w.assign(std::size_t(nu) * q, T_(0));
  // Each share is divided by the count as it is added: values 2 and 4 on two convexes give 1 + 2 =
  // 3. The count is at least 1 here, since the loop above visited the same dofs.
  for (size_type cv : mf.convex_index())
    for (size_type d : mf.dofs_of_convex(cv))
      for (size_type j = 0; j < q; ++j) w[j + std::size_t(q) * d] += u[j + std::size_t(q) * cv] / double(count[d]);
}

// The template bodies live in this file and the header declares these instances extern, so another
// vector type needs a line here and one there.
#define VELMOR_INTERPOLATION_INSTANCE(V)                                                                   \
  template void interpolate_with_size_check(const mesh_fem &, const mesh_fem &, const V &, V &, int);      \
  template void interpolate_on_one_mesh(const mesh_fem &, const mesh_fem &, const V &, V &);              \
  template void interpolate_between_meshes(const mesh_fem &, const mesh_fem &, const V &, V &, int);      \
  template void interpolate_at_located_points(const mesh_fem &, mesh_point_locator &, const V &, V &, int, \
                                              dal::bit_vector *);                                          \
  template void interpolate_at_points_with_size_check(const mesh_fem &, mesh_point_locator &, const V &,   \
                                                      V &, int, dal::bit_vector *);                        \
  template void interpolate_convex_data(const mesh_fem &, const V &, V &);
VELMOR_INTERPOLATION_INSTANCE(std::vector<double>)
VELMOR_INTERPOLATION_INSTANCE(std::vector<std::complex<double>>)

} // namespace velmor
