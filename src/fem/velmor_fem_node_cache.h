// The cache that elements with a transformation matrix keep between calls: the last
// geometric transformation met, its precomputation on the element's nodes and, when
// asked for, the element's own precomputation on them. Consecutive convexes of one
// transformation (the usual case on a mesh) look nothing up in the registry.
#ifndef VELMOR_FEM_NODE_CACHE_H
#define VELMOR_FEM_NODE_CACHE_H

#include "geometry/bgeot_geotrans_precomp.h"
#include "fem/velmor_fem_precomp.h"

namespace velmor {

struct fem_node_cache {
  pgeometric_trans pgt;
  bgeot::pgeotrans_precomp pgp;
  pfem_precomp pfp;

  /// Brings the precomputations to pgt; with_values also keeps pf's precomputation.
  void refresh(const pgeometric_trans &t, const virtual_fem &pf, bool with_values) {
    if (t == pgt && pgp && (!with_values || (pfp && pfp->element().get() == &pf))) return;
    pgt = t;
    pgp = bgeot::geotrans_precomp(t, pf.node_point_table(0));
    if (with_values) pfp = fem_precomputation(pfem(&pf), pf.node_point_table(0));
  }
  /// K := G times the shape-function gradients at node k: the Jacobian there.
  void jacobian(const base_matrix &G, size_type k, base_matrix &K) const {
    const base_matrix &g = pgp->gradients_at(k);
    K.resize(G.nrows(), g.ncols());
    bgeot::small_mult(G, g, K);
  }
};

} // namespace velmor

#endif
