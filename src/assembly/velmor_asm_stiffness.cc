// The weighted stiffness of degree-one elements on affine simplices, straight into a
// compressed matrix (see velmor_asm_compressed.h).
#include <cmath>
#include <vector>

#include "assembly/velmor_asm_compressed.h"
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

/// What the convex loop reads: the run's constant parts.
struct stiffness_run {
  const convex_list *convexes;
  const bgeot::mesh_structure *mesh;
  const double *coords;  // the points' coordinates, D per point
  const convex_dofs_reader *du, *dd;
  const double *a;
  double ref_grad[4][3];  // d phi_i / d x_p on the reference convex
  double DN[4][3];        // the transformation's shape gradients, node g, direction p
  double scale;           // the reference measure times the data element's value
  size_type nb;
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
template <size_type D> void add_stiffness(asm_compressed_matrix &M, size_type statement, const stiffness_run &r) {
  const convex_list &convexes = *r.convexes;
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
    if (k + ahead < n) __builtin_prefetch(r.a + r.dd->known(convexes[k + ahead])[0]);
    const bgeot::index_view ip = r.mesh->ind_points_of_convex(cv);
    // K = G DN, G the convex's nodes.
    double K[D][D] = {}, inv[D][D];
    for (size_type g = 0; g <= D; ++g) {
      const double *x = r.coords + std::size_t(ip[g]) * D;
      for (size_type i = 0; i < D; ++i)
        for (size_type p = 0; p < D; ++p) K[i][p] += x[i] * r.DN[g][p];
    }
    const double det = inverse<D>(K, inv);
    // Real gradients: grad_i = K^{-T} ref_grad_i.
    double grad[4][D];
    for (size_type i = 0; i < nb; ++i)
      for (size_type q = 0; q < D; ++q) {
        double s = 0;
        for (size_type p = 0; p < D; ++p) s += inv[p][q] * r.ref_grad[i][p];
        grad[i][q] = s;
      }
    const double w = std::fabs(det) * (r.a[r.dd->known(cv)[0]] * r.scale);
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

} // namespace

bool asm_compressed_affine_stiffness(asm_compressed_matrix &M, const mesh_im &mim, const mesh_fem &mf_u,
                                     const mesh_fem &mf_data, const double *a, size_type na,
                                     const mesh_region &region) {
  // Everything the shortcut rests on is read from the objects here; anything else (and
  // every error) is the general program's.
  if (!region.is_all_convexes()) return false;
  const mesh &m = mim.linked_mesh();
  if (&mf_u.linked_mesh() != &m || &mf_data.linked_mesh() != &m) return false;
  if (mf_u.is_reduced() || mf_data.is_reduced() || mf_u.get_qdim() != 1 || mf_data.get_qdim() != 1) return false;
  if (!mim.one_method_throughout() || m.nb_distinct_transformations() != 1) return false;
  mf_u.context_check();
  mf_data.context_check();
  const convex_dofs_reader du(mf_u), dd(mf_data);
  const virtual_fem *pf = du.uniform_element(), *pfd = dd.uniform_element();
  if (!pf || !pfd) return false;  // mixed elements, or a derived space
  if (M.nrows() != mf_u.nb_dof() || M.ncols() != mf_u.nb_dof() || na != mf_data.nb_dof()) return false;

  // The run's convexes, as the general program collects them over the whole mesh.
  const pintegration_method none = no_integration_method();
  const dal::bit_vector &with_im = mim.convex_index(), &with_u = mf_u.convex_index(),
                        &with_d = mf_data.convex_index();
  convex_list convexes;
  convexes.reserve(m.convex_index().card());
  for (size_type cv : m.convex_index())
    if (with_im.is_in(cv) && mim.method_of_convex(cv) != none && with_u.is_in(cv) && with_d.is_in(cv))
      convexes.push_back(cv);
  if (convexes.empty()) return false;
  const size_type cv0 = convexes[0];
  const pgeometric_trans pgt = m.trans_of_convex(cv0);
  const size_type D = m.dim();
  // Linear simplices of the mesh's own dimension: one constant Jacobian per convex.
  if (D < 1 || D > 3 || !pgt->is_linear() || pgt->dim() != D || pgt->nb_points() != D + 1) return false;
  if (pf->dim() != D || pfd->dim() != D || pf->nb_dof(cv0) > 4 || pfd->nb_dof(cv0) != 1) return false;
  if (!polynomial_of_degree(pf, 1) || !polynomial_of_degree(pfd, 0)) return false;
  const double measure = reference_measure(*mim.method_of_convex(cv0), D);
  if (!(measure > 0)) return false;

  // The constant parts: the element's reference gradients, the data element's value,
  // the transformation's shape gradients, the points' coordinates in one table.
  stiffness_run r;
  r.nb = pf->nb_dof(cv0);
  base_node x0(D);
  for (size_type k = 0; k < D; ++k) x0[k] = 1.0 / double(D + 1);
  base_tensor t;
  pf->grad_base_value(x0, t);
  for (size_type i = 0; i < r.nb; ++i)
    for (size_type p = 0; p < D; ++p)
      r.ref_grad[i][p] = t(bgeot::multi_index{std::uint16_t(i), 0, std::uint16_t(p)});
  pfd->base_value(x0, t);
  r.scale = measure * t[0];
  base_matrix DN;
  pgt->shape_gradients(pgt->geometric_nodes()[0], DN);
  for (size_type g = 0; g <= D; ++g)
    for (size_type p = 0; p < D; ++p) r.DN[g][p] = DN(g, p);
  const bgeot::node_tab &pts = m.points();
  std::vector<double> coords(std::size_t(pts.size()) * D);
  for (size_type i : pts.index()) std::copy_n(pts[i].base(), D, coords.data() + std::size_t(i) * D);
  r.coords = coords.data();
  r.convexes = &convexes;
  r.mesh = &m;
  r.du = &du;
  r.dd = &dd;
  r.a = a;

  const size_type statement = M.begin_run(convexes, next_assembly_run_serial(), mf_u, mf_u);
  M.prepare();
  if (M.entry_by_entry()) LAVO_THROW_ERROR("internal error: a plain space's matrix stored entry by entry");
  switch (D) {
    case 1: add_stiffness<1>(M, statement, r); break;
    case 2: add_stiffness<2>(M, statement, r); break;
    default: add_stiffness<3>(M, statement, r); break;
  }
  return true;
}

} // namespace velmor
