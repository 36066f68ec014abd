// The dofs of a space that an integration method really sees: the integral of each
// squared base function against a threshold scaled by the measure of its support.
#include <cmath>

#include "core/core_error.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "fem/velmor_fem_precomp.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_im.h"
#include "space/velmor_partial_mesh_fem.h"

namespace velmor {

// Keeps dof i when the summed integral of its squared base functions exceeds (1e-14 *
// areas[i])^(P/N). Both sums run over the convexes of mim, so a dof that no integrated convex
// touches compares 0 with 0 and is left out. When mf is reduced, the result is numbered in the
// reduced dofs.
dal::bit_vector dofs_from_im(const mesh_fem &mf, const mesh_im &mim, size_type P) {
  const mesh &m = mf.linked_mesh();
  const size_type N = m.dim();
  // The default P makes the exponent 1: an area sum of 0.5 then gives a threshold of 5e-15.
  if (P == size_type(-1)) P = N;
  const size_type nu = mf.nb_unreduced_dof();
  std::vector<double> areas(nu, 0.0), energies(nu, 0.0);
  // Precomputations are shared between consecutive convexes of the same kind.
  bgeot::pgeometric_trans last_pgt;
  const approx_integration *last_pai = nullptr;
  pfem last_pf;
  bgeot::pgeotrans_precomp pgp;
  pfem_precomp pfp;
  base_matrix G;
  bgeot::geotrans_interpolation_context ctx;
  for (size_type cv : mim.convex_index()) {
    const pintegration_method &pim = mim.method_of_convex(cv);
    // A convex without a real method is skipped before the element check, so only integrated
    // convexes must carry an element.
    if (!pim || pim->kind() == IM_NONE_KIND) continue;
    if (!mf.convex_index().is_in(cv))
      LAVO_THROW_ERROR("convex " << cv << " of the integration method has no finite element");
    const pfem pf = mf.element_of_convex(cv);
    if (!pim->is_approx()) LAVO_THROW_ERROR("Works only with approximate integration");
    const approx_integration *pai = &pim->approx_part();
    const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
    // pgp depends on the transformation and the points, pfp on the element and the points, so each
    // is rebuilt when one of its own two inputs changes.
    if (pgt != last_pgt || pai != last_pai) pgp = bgeot::geotrans_precomp(pgt, pai->points());
    if (pf != last_pf || pai != last_pai) pfp = fem_precomputation(pf, pai->points());
    last_pgt = pgt;
    last_pai = pai;
    last_pf = pf;
    m.points_of_convex_matrix(cv, G);
    const double area = convex_area_estimate(pgt, G);
    // The q copies of a base function share its energy: with q = 2, base function j = 1 feeds
    // local dofs 2 and 3.
    const size_type q = mf.get_qdim() / pf->target_dim(), k = pf->nb_dof(cv);
    const dof_span dofs = mf.dofs_of_convex(cv);
    for (size_type ip = 0; ip < pai->point_count(); ++ip) {
      ctx.change(pgp, ip, G);
      const double wj = pai->weight(ip) * ctx.J();
      const base_tensor &v = pfp->value(ip);
      for (size_type j = 0; j < k; ++j) {
        const double e = wj * v[j] * v[j];
        for (size_type h = 0; h < q; ++h) {
          const size_type d = dofs[j * q + h];
          // The area counts once per convex, not once per integration point, so the first point
          // alone adds it.
          if (ip == 0) areas[d] += area;
          energies[d] += e;
        }
      }
    }
  }
  if (mf.is_reduced()) {
    // Both arrays become E^T times themselves, indexed by the reduced dofs.
    const extension_matrix_type &E = mf.extension_matrix();
    std::vector<double> ra(mf.nb_dof(), 0.0), re(mf.nb_dof(), 0.0);
    for (size_type r = 0; r < nu; ++r)
      for (size_type p = E.jc[r]; p < E.jc[r + 1]; ++p) {
        ra[E.ir[p]] += E.pr[p] * areas[r];
        re[E.ir[p]] += E.pr[p] * energies[r];
      }
    areas.swap(ra);
    energies.swap(re);
  }
  dal::bit_vector kept;
  const double exponent = double(P) / double(N);
  for (size_type i = 0; i < mf.nb_dof(); ++i)
    if (energies[i] > std::pow(1e-14 * areas[i], exponent)) kept.add(i);
  return kept;
}

} // namespace velmor
