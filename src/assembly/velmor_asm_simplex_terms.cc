// Terms on linear simplices made without a program (see velmor_asm_simplex_terms.h).
#include <cmath>
#include <initializer_list>
#include <vector>

#include "assembly/velmor_asm_simplex_terms.h"
#include "assembly/velmor_assembling_tensors.h"
#include "core/core_error.h"
#include "fem/velmor_fem.h"
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_small_dense.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {

/// True when every base function of pf is a polynomial of degree at most `degree` (an
/// equivalent scalar element on the reference convex): its gradients are then constant,
/// or, for degree 0, its values.
bool polynomial_of_degree(const virtual_fem *pf, short_type degree) {
  const poly_fem *pp = dynamic_cast<const poly_fem *>(pf);
  if (!pp || !pf->is_equivalent() || pf->target_dim() != 1 || pp->base_functions().empty()) return false;
  for (const base_poly &p : pp->base_functions())
    if (p.degree() > degree) return false;
  return true;
}

/// The measure of the reference convex as the method integrates it (the sum of its
/// weights for an approximate method); 0 when the method has no such figure.
double reference_measure(const integration_method &im, size_type dim) {
  if (im.is_exact()) return im.exact_part().monomial_integral(bgeot::monomial_index(short_type(dim)));
  if (!im.is_approx()) return 0;
  const approx_integration &a = im.approx_part();
  double s = 0;
  for (size_type i = 0; i < a.point_count(); ++i) s += a.weight(i);
  return s;
}

/// A run's convexes and their geometry, common to the terms: what the form of the header
/// asks of the mesh, the method and the spaces, read once.
struct simplex_run {
  convex_list convexes;
  const bgeot::mesh_structure *structure = nullptr;
  std::vector<double> coords;  // the points' coordinates, D per point
  size_type D = 0;
  double DN[4][3];             // the transformation's shape gradients, node g, direction p
  pintegration_method im;
  /// Fills the run when the form holds for mim and the spaces (the first one is the
  /// term's, whose element `element` receives); false otherwise.
  bool collect(const mesh_im &mim, const mesh_region &region, std::initializer_list<const mesh_fem *> spaces,
               std::initializer_list<const convex_dofs_reader *> readers);
  /// The Jacobian K = G DN of convex ip (row-major, D x D).
  template <size_type N> void jacobian(const bgeot::index_view &ip, double (&K)[N][N]) const {
    for (size_type g = 0; g <= N; ++g) {
      const double *x = coords.data() + std::size_t(ip[g]) * N;
      for (size_type i = 0; i < N; ++i)
        for (size_type p = 0; p < N; ++p) K[i][p] += x[i] * DN[g][p];
    }
  }
};

bool simplex_run::collect(const mesh_im &mim, const mesh_region &region,
                          std::initializer_list<const mesh_fem *> spaces,
                          std::initializer_list<const convex_dofs_reader *> readers) {
  if (!region.is_all_convexes()) return false;
  const mesh &m = mim.linked_mesh();
  for (const mesh_fem *mf : spaces)
    if (&mf->linked_mesh() != &m || mf->is_reduced() || mf->get_qdim() != 1) return false;
  if (!mim.one_method_throughout() || m.nb_distinct_transformations() != 1) return false;
  for (const convex_dofs_reader *r : readers)
    if (!r->uniform_element()) return false;  // mixed elements, or a derived space
  // The run's convexes, as the general program collects them over the whole mesh.
  const pintegration_method none = no_integration_method();
  const dal::bit_vector &with_im = mim.convex_index();
  std::vector<const dal::bit_vector *> with_fem;
  for (const mesh_fem *mf : spaces) with_fem.push_back(&mf->convex_index());
  convexes.reserve(m.convex_index().card());
  for (size_type cv : m.convex_index()) {
    bool kept = with_im.is_in(cv) && mim.method_of_convex(cv) != none;
    for (const dal::bit_vector *w : with_fem) kept = kept && w->is_in(cv);
    if (kept) convexes.push_back(cv);
  }
  if (convexes.empty()) return false;
  const size_type cv0 = convexes[0];
  const pgeometric_trans pgt = m.trans_of_convex(cv0);
  D = m.dim();
  // Linear simplices of the mesh's own dimension: one constant Jacobian per convex.
  if (D < 1 || D > 3 || !pgt->is_linear() || pgt->dim() != D || pgt->nb_points() != D + 1) return false;
  im = mim.method_of_convex(cv0);
  if (im->dim() != D || im->structure()->nb_points() != D + 1) return false;
  for (const convex_dofs_reader *r : readers)
    if (r->uniform_element()->dim() != D) return false;
  base_matrix G;
  pgt->shape_gradients(pgt->geometric_nodes()[0], G);
  for (size_type g = 0; g <= D; ++g)
    for (size_type p = 0; p < D; ++p) DN[g][p] = G(g, p);
  const bgeot::node_tab &pts = m.points();
  coords.assign(std::size_t(pts.size()) * D, 0.0);
  for (size_type i : pts.index()) std::copy_n(pts[i].base(), D, coords.data() + std::size_t(i) * D);
  structure = &m;
  return true;
}

/// What the stiffness loop reads besides the run.
struct stiffness_terms {
  const convex_dofs_reader *du, *dd;  // dd null: a constant coefficient
  const double *a;
  double ref_grad[4][3];  // d phi_i / d x_p on the reference convex
  double scale;           // the reference measure, times the data element's value
  size_type nb;
  double coefficient(size_type cv) const { return dd ? a[dd->known(cv)[0]] * scale : a[0] * scale; }
};

/// K^{-1} (row-major) of K (row-major, D x D) by cofactors, and det K.
template <size_type D> double inverse(const double (&k)[D][D], double (&inv)[D][D]) {
  if constexpr (D == 1) {
    if (k[0][0] == 0) LAVO_THROW_ERROR("non invertible matrix");
    inv[0][0] = 1.0 / k[0][0];
    return k[0][0];
  } else if constexpr (D == 2) {
    const double det = k[0][0] * k[1][1] - k[0][1] * k[1][0];
    if (det == 0) LAVO_THROW_ERROR("non invertible matrix");
    inv[0][0] = k[1][1] / det;
    inv[0][1] = -k[0][1] / det;
    inv[1][0] = -k[1][0] / det;
    inv[1][1] = k[0][0] / det;
    return det;
  } else {
    double c[3][3];
    for (size_type i = 0; i < 3; ++i)
      for (size_type j = 0; j < 3; ++j) {
        const size_type i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        c[i][j] = k[i1][j1] * k[i2][j2] - k[i1][j2] * k[i2][j1];
      }
    const double det = k[0][0] * c[0][0] + k[0][1] * c[0][1] + k[0][2] * c[0][2];
    if (det == 0) LAVO_THROW_ERROR("non invertible matrix");
    for (size_type i = 0; i < 3; ++i)
      for (size_type j = 0; j < 3; ++j) inv[i][j] = c[j][i] / det;
    return det;
  }
}

/// The elementary matrices of the run, each added to M at its places (as the general
/// program's output adds them: an exact 0 is no contribution).
template <size_type D>
void add_stiffness(asm_compressed_matrix &M, size_type statement, const simplex_run &run, const stiffness_terms &r) {
  const convex_list &convexes = run.convexes;
  const size_type nb = r.nb, n = size_type(convexes.size());
  double *val = M.values();
  const size_type *positions = M.positions();
  const bool recorded = !positions && M.has_recorded_places();
  size_type column_start[255], located[16];
  // The coefficient and the next convexes' dofs are read ahead: P0 values numbered
  // apart from the convexes would otherwise stall each convex on a miss.
  constexpr size_type ahead = 8;
  for (size_type k = 0; k < n; ++k) {
    const size_type cv = convexes[k];
    if (r.dd && k + ahead < n) __builtin_prefetch(r.a + r.dd->known(convexes[k + ahead])[0]);
    double K[D][D] = {}, inv[D][D];
    run.jacobian(run.structure->ind_points_of_convex(cv), K);
    const double det = inverse<D>(K, inv);
    // Real gradients: grad_i = K^{-T} ref_grad_i.
    double grad[4][D];
    for (size_type i = 0; i < nb; ++i)
      for (size_type q = 0; q < D; ++q) {
        double s = 0;
        for (size_type p = 0; p < D; ++p) s += inv[p][q] * r.ref_grad[i][p];
        grad[i][q] = s;
      }
    const double w = std::fabs(det) * r.coefficient(cv);
    double e[4][4];
    for (size_type i = 0; i < nb; ++i)
      for (size_type j = i; j < nb; ++j) {
        double s = 0;
        for (size_type q = 0; q < D; ++q) s += grad[i][q] * grad[j][q];
        e[i][j] = e[j][i] = w * s;
      }
    const dof_span dc = r.du->known(cv);
    if (positions) {
      const size_type *pos = positions + M.block_of(statement, cv).offset;
      for (size_type i = 0; i < nb; ++i)
        for (size_type j = 0; j < nb; ++j)
          if (e[i][j] != 0) val[pos[i * nb + j]] += e[i][j];
    } else if (recorded) {
      size_type nr;
      const std::uint8_t *d = M.recorded_places(statement, cv, dc, column_start, nr);
      for (size_type i = 0; i < nb; ++i)
        for (size_type j = 0; j < nb; ++j)
          if (e[i][j] != 0) val[column_start[j] + d[i * nb + j]] += e[i][j];
    } else {
      M.locate(dc, dc, located);
      for (size_type i = 0; i < nb; ++i)
        for (size_type j = 0; j < nb; ++j)
          if (e[i][j] != 0) val[located[i * nb + j]] += e[i][j];
    }
  }
}

/// |det K| of convex ip.
template <size_type D> double jacobian_measure(const simplex_run &run, const bgeot::index_view &ip) {
  double K[D][D] = {};
  run.jacobian(ip, K);
  if constexpr (D == 1) return std::fabs(K[0][0]);
  else if constexpr (D == 2) return std::fabs(K[0][0] * K[1][1] - K[0][1] * K[1][0]);
  else
    return std::fabs(K[0][0] * (K[1][1] * K[2][2] - K[1][2] * K[2][1]) +
                     K[0][1] * (K[1][2] * K[2][0] - K[1][0] * K[2][2]) +
                     K[0][2] * (K[1][0] * K[2][1] - K[1][1] * K[2][0]));
}

template <size_type D>
void add_source(double *V, const simplex_run &run, const convex_dofs_reader &du, const std::vector<double> &weights) {
  const size_type nb = size_type(weights.size());
  for (size_type cv : run.convexes) {
    const double J = jacobian_measure<D>(run, run.structure->ind_points_of_convex(cv));
    const dof_span d = du.known(cv);
    for (size_type i = 0; i < nb; ++i) V[d[i]] += weights[i] * J;
  }
}

} // namespace

bool asm_compressed_affine_stiffness(asm_compressed_matrix &M, const mesh_im &mim, const mesh_fem &mf_u,
                                     const mesh_fem *mf_data, const double *a, size_type na,
                                     const mesh_region &region) {
  // Everything the shortcut rests on is read from the objects here; anything else (and
  // every error) is the general program's.
  mf_u.context_check();
  if (mf_data) mf_data->context_check();
  const convex_dofs_reader du(mf_u);
  const convex_dofs_reader dd(mf_data ? *mf_data : mf_u);
  simplex_run run;
  const bool collected = mf_data ? run.collect(mim, region, {&mf_u, mf_data}, {&du, &dd})
                                 : run.collect(mim, region, {&mf_u}, {&du});
  if (!collected) return false;
  if (M.nrows() != mf_u.nb_dof() || M.ncols() != mf_u.nb_dof() || na != (mf_data ? mf_data->nb_dof() : 1)) return false;
  const size_type cv0 = run.convexes[0], D = run.D;
  const virtual_fem *pf = du.uniform_element(), *pfd = dd.uniform_element();
  if (pf->nb_dof(cv0) > 4 || !polynomial_of_degree(pf, 1)) return false;
  if (mf_data && (pfd->nb_dof(cv0) != 1 || !polynomial_of_degree(pfd, 0))) return false;
  const double measure = reference_measure(*run.im, D);
  if (!(measure > 0)) return false;

  // The constant parts: the element's reference gradients, the data element's value.
  stiffness_terms r;
  r.nb = pf->nb_dof(cv0);
  base_node x0(D);
  for (size_type k = 0; k < D; ++k) x0[k] = 1.0 / double(D + 1);
  base_tensor t;
  pf->grad_base_value(x0, t);
  for (size_type i = 0; i < r.nb; ++i)
    for (size_type p = 0; p < D; ++p)
      r.ref_grad[i][p] = t(bgeot::multi_index{std::uint16_t(i), 0, std::uint16_t(p)});
  r.scale = measure;
  if (mf_data) {
    pfd->base_value(x0, t);
    r.scale = measure * t[0];
  }
  r.du = &du;
  r.dd = mf_data ? &dd : nullptr;
  r.a = a;

  const size_type statement = M.begin_run(run.convexes, next_assembly_run_serial(), mf_u, mf_u);
  M.prepare();
  if (M.entry_by_entry()) LAVO_THROW_ERROR("internal error: a plain space's matrix stored entry by entry");
  switch (D) {
    case 1: add_stiffness<1>(M, statement, run, r); break;
    case 2: add_stiffness<2>(M, statement, run, r); break;
    default: add_stiffness<3>(M, statement, run, r); break;
  }
  return true;
}

bool asm_affine_source_const(double *V, size_type nv, const mesh_im &mim, const mesh_fem &mf_u, double F,
                             const mesh_region &region) {
  mf_u.context_check();
  const convex_dofs_reader du(mf_u);
  simplex_run run;
  if (!run.collect(mim, region, {&mf_u}, {&du}) || nv != mf_u.nb_dof()) return false;
  const virtual_fem *pf = du.uniform_element();
  const poly_fem *pp = dynamic_cast<const poly_fem *>(pf);
  if (!pp || !pf->is_equivalent() || pf->target_dim() != 1) return false;
  const size_type nb = pf->nb_dof(run.convexes[0]);
  if (nb != pp->base_functions().size()) return false;
  // F times the reference integral of each base function, as the method integrates it.
  std::vector<double> weights(nb, 0.0);
  if (run.im->is_exact()) {
    for (size_type i = 0; i < nb; ++i) weights[i] = run.im->exact_part().poly_integral(pp->base_functions()[i]);
  } else if (run.im->is_approx()) {
    const approx_integration &ai = run.im->approx_part();
    base_tensor t;
    for (size_type q = 0; q < ai.point_count(); ++q) {
      pf->base_value(ai.point(q), t);
      for (size_type i = 0; i < nb; ++i) weights[i] += ai.weight(q) * t[i];
    }
  } else {
    return false;
  }
  for (double &w : weights) w *= F;
  switch (run.D) {
    case 1: add_source<1>(V, run, du, weights); break;
    case 2: add_source<2>(V, run, du, weights); break;
    default: add_source<3>(V, run, du, weights); break;
  }
  return true;
}

} // namespace velmor
