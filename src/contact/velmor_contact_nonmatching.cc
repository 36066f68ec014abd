/*
 * Builds the geometric data of nodal contact between two boundaries that do not share nodes. Slave
 * nodes are paired with nearby master nodes through a Delaunay mesh of both node sets, then
 * projected on the region faces around their master node. The projection gives the normal, the gap
 * and the place where the master's displacement is interpolated, and these become sparse matrix
 * rows. A slave node is known by its position alone: the pairs, gaps, weights and rows all follow
 * the same order, region pair by region pair, side 1 before side 2. A change to one of those loops
 * must therefore be made in the others too.
 */
#include "contact/velmor_contact_nonmatching.h"

#include <algorithm>
#include <cmath>

#include "core/core_error.h"
#include "geometry/bgeot_convex_ref.h"
#include "geometry/bgeot_geotrans_inv.h"
#include "geometry/bgeot_small_dense.h"
#include "assembly/velmor_asm_outputs.h"
#include "assembly/velmor_assembling_tensors.h"
#include "mesher/velmor_delaunay.h"
#include "fem/velmor_fem_context.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"

namespace velmor {

using bgeot::base_matrix;
using bgeot::base_node;
using bgeot::base_small_vector;

namespace {

double dot(const base_small_vector &a, const base_small_vector &b) {
  double s = 0.0;
  for (size_type i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

/// The mesh points of the convex's nodes listed in idx, as columns of an N by m matrix.
void face_points_matrix(const mesh &m, size_type cv, const std::vector<short_type> &idx, base_matrix &G) {
  // The entries of idx are local point numbers within the convex, and pts turns them into mesh
  // point numbers.
  const auto &pts = m.ind_points_of_convex(cv);
  const size_type N = m.dim();
  G = base_matrix(N, size_type(idx.size()));
  for (size_type j = 0; j < idx.size(); ++j) {
    const base_node &X = m.points()[pts[idx[j]]];
    for (size_type i = 0; i < N; ++i) G(i, j) = X[i];
  }
}

/// p := G phi (G: N by m, phi: m values).
void combine(const base_matrix &G, const bgeot::base_vector &phi, base_node &p) {
  p = base_node(G.nrows());
  bgeot::small_mult_vec(G, phi.data(), &p[0]);
}

/// d := B (K^T K)^-1 K^T r.
void gauss_newton_step(const base_matrix &K, const base_matrix &B, const base_node &r, base_node &d) {
  // Solves the least-squares problem K y = r through its normal equations, then maps y, the step
  // along the face directions, to reference coordinates with B. K must have full column rank, or
  // K^T K has no inverse. For a face in 3D that matrix is 2 by 2.
  base_matrix KtK, Kt;
  bgeot::small_mult_At_B(K, K, KtK);
  bgeot::small_inverse(KtK);
  std::vector<double> Ktr(K.ncols()), y(K.ncols());
  bgeot::small_mult_t_vec(K, r.begin(), Ktr.data());
  bgeot::small_mult_vec(KtK, Ktr.data(), y.data());
  d = base_node(B.nrows());
  bgeot::small_mult_vec(B, y.data(), &d[0]);
}

double norm(const base_node &v) {
  double s = 0.0;
  for (size_type i = 0; i < v.size(); ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

} // namespace

// A region of size_type(-1) stands for the whole mesh. Reduced spaces are refused before the
// elements are looked at, and an element is judged through the first convex that holds the dof.
void check_pure_lagrange_contact_space(const mesh_fem &mf, size_type region) {
  const char *msg = "This contact brick works only for pure Lagrange fems";
  LAVO_ASSERT_THROW(!mf.is_reduced(), msg);
  const mesh_region r = region == size_type(-1) ? mesh_region::all_convexes() : mf.linked_mesh().region(region);
  for (size_type d : mf.unreduced_dofs_on_region(r))
    LAVO_ASSERT_THROW(mf.element_of_convex(mf.first_convex_of_dof(d))->is_lagrange(), msg);
}

// L is a lower bound to start from, so passing the result for one mesh into the call for the next
// gives the largest over both. A box of 2 by 1 with L = 3 returns 3; with L = 0 it returns 2.
double largest_extent(const mesh &m, double L) {
  base_node pmin, pmax;
  m.bounding_box(pmin, pmax);
  for (size_type i = 0; i < pmin.size(); ++i) L = std::max(L, pmax[i] - pmin[i]);
  return L;
}

// Writes one weight per contact node, the integral of the squared shape function over the region
// divided by L, starting at alpha[index]. The caller keeps index from one call to the next, so
// successive regions fill consecutive parts of alpha.
void append_contact_node_weights(const mesh_fem &mf, const mesh_im &mim, size_type region, double L,
                                 std::vector<double> &alpha, size_type &index) {
  // The weights divide by L.
  LAVO_ASSERT_THROW(L > 0.0, "Contact brick: the meshes have no extent");
  const mesh &m = mf.linked_mesh();
  const mesh_region r = m.region(region);
  // The diagonal of the vector mass matrix at the first component of a node is the
  // scalar mass matrix at that node: assemble it on a scalar space with the same elements.
  const size_type q = mf.get_qdim();
  mesh_fem mfs(m, 1);
  for (size_type cv : mf.convex_index()) mfs.set_element(cv, mf.element_of_convex(cv));
  // Maps the first dof of a vector node to its dof in the scalar space. With q = 3, local node 2
  // reads dv[6]. The other components keep size_type(-1) and must not be looked up.
  std::vector<size_type> scalar_dof(mf.nb_unreduced_dof(), size_type(-1));
  for (size_type cv : mf.convex_index()) {
    const dof_span dv = mf.dofs_of_convex(cv), ds = mfs.dofs_of_convex(cv);
    for (size_type j = 0; j < ds.size() && j * q < dv.size(); ++j) scalar_dof[dv[j * q]] = ds[j];
  }
  asm_col_ws_matrix M(mfs.nb_dof(), mfs.nb_dof());
  generic_assembly ga("M(#1,#1)+=sym(comp(Base(#1).Base(#1)))");
  ga.add_mesh_im(mim);
  ga.add_mesh_fem(mfs);
  ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(M)); // owned by the assembly
  ga.assemble(r);
  // Same dof set and same first-component filter as in contact_nodes_of_region, so the weights
  // come out in the order of the nodes there.
  for (size_type d : mf.unreduced_dofs_on_region(r))
    if (d % q == 0) {
      LAVO_ASSERT_THROW(index < alpha.size(), "Wrong number of contact node pairs or wrong size of gap");
      alpha[index++] = M(scalar_dof[d], scalar_dof[d]) / L;
    }
}

// Lists the nodes of the region, one entry per node with its first dof, and then attaches the
// region's faces that hold it. The first pass fixes the order of the nodes; the second only adds
// faces and cannot change it.
void contact_nodes_of_region(const mesh_fem &mf, size_type region, std::vector<contact_node> &cn) {
  const mesh &m = mf.linked_mesh();
  const mesh_region r = m.region(region);
  // Nodes are found through the faces of the region: a whole convex has none.
  for (mesh_region_visitor v(r, m); !v.finished(); ++v)
    LAVO_ASSERT_THROW(v.is_face(), "Expecting a set of faces, not convexes");
  cn.clear();
  const size_type q = mf.get_qdim();
  // Index in cn of the node whose first dof is d, or size_type(-1) for a dof that starts no listed
  // node.
  std::vector<size_type> position(mf.nb_unreduced_dof(), size_type(-1));
  for (size_type d : mf.unreduced_dofs_on_region(r))
    if (d % q == 0) {
      position[d] = size_type(cn.size());
      contact_node c;
      c.mf = &mf;
      c.dof = d;
      cn.push_back(c);
    }
  for (mesh_region_visitor v(r, m); !v.finished(); ++v) {
    const std::vector<size_type> dofs = mf.dofs_of_convex_face(v.cv(), short_type(v.f()));
    // Steps by q to read first components, which relies on the face's dofs being grouped by node.
    for (size_type j = 0; j < dofs.size(); j += q) {
      const size_type p = position[dofs[j]];
      if (p == size_type(-1)) continue;
      // The lists cvs and faces grow together: entry k of both describes one face.
      cn[p].cvs.push_back(v.cv());
      cn[p].faces.push_back(short_type(v.f()));
    }
  }
}

// Adds one slot per slave node, first the F nodes of side 1, then the G nodes of side 2. Slots
// exist whether or not a partner is found; one without a partner stays as constructed, so the
// numbering never shifts.
void append_contact_node_pairs(const mesh_fem &mf1, size_type region1, std::vector<contact_node_pair> &pairs,
                               const mesh_fem &mf2, size_type region2, bool slave1, bool slave2) {
  std::vector<contact_node> cn1, cn2;
  contact_nodes_of_region(mf1, region1, cn1);
  contact_nodes_of_region(mf2, region2, cn2);
  const size_type s0 = size_type(pairs.size());
  const size_type F = slave1 ? size_type(cn1.size()) : 0, G = slave2 ? size_type(cn2.size()) : 0;
  pairs.resize(s0 + F + G);
  const size_type n1 = size_type(cn1.size()), n2 = size_type(cn2.size());

  // Nodes of side 1 come first, so a point index below n1 tells the side, and j - n1 is the index
  // in cn2.
  std::vector<base_node> pts;
  pts.reserve(n1 + n2);
  for (const contact_node &c : cn1) pts.push_back(mf1.point_of_dof(c.dof));
  for (const contact_node &c : cn2) pts.push_back(mf2.point_of_dof(c.dof));
  simplex_table_type simplexes;
  if (!pts.empty()) delaunay(pts, simplexes);

  // The opposite nodes that share a Delaunay edge with each node of cn1, in the order
  // found (the first found wins a tie).
  std::vector<std::vector<size_type>> neighbours(n1);
  for (size_type s = 0; s < simplexes.ncols(); ++s)
    for (size_type a = 0; a < simplexes.nrows(); ++a)
      for (size_type b = a + 1; b < simplexes.nrows(); ++b) {
        size_type i = simplexes(a, s), j = simplexes(b, s);
        // Edges between two nodes of the same side pair nothing. After the swap i is on side 1:
        // with n1 = 3, the edge (4, 1) becomes i = 1 and j = 4, which is node 1 of cn2.
        if ((i < n1) == (j < n1)) continue;
        if (j < n1) std::swap(i, j);
        std::vector<size_type> &nb = neighbours[i];
        // Neighbouring simplexes share edges, so the same partner can turn up several times.
        if (std::find(nb.begin(), nb.end(), j - n1) == nb.end()) nb.push_back(j - n1);
      }

  for (size_type i = 0; i < n1; ++i)
    for (size_type j : neighbours[i]) {
      double d = 0.0;
      for (size_type k = 0; k < pts[i].size(); ++k) d += (pts[i][k] - pts[n1 + j][k]) * (pts[i][k] - pts[n1 + j][k]);
      // One edge can serve both directions: it is offered to the slot of node i as slave, and with
      // the roles exchanged to the slot of node j. With s0 = 0, F = 3 and j = 1 the second slot is
      // 4.
      if (slave1 && d < pairs[s0 + i].dist2) pairs[s0 + i] = contact_node_pair{cn1[i], cn2[j], d, true};
      if (slave2 && d < pairs[s0 + F + j].dist2) pairs[s0 + F + j] = contact_node_pair{cn2[j], cn1[i], d, true};
    }
  (void)n2;
}

// Projects x on face f of convex cv and gives the unit normal n, the projected point p and its
// reference coordinates xi. The result is the reference element's is_in value at xi, which the
// caller compares between faces, the smaller being the better. The point a must lie on the face;
// it is used for linear transformations only.
double project_on_convex_face(const mesh &m, size_type cv, short_type f, const base_node &a, const base_node &x,
                              base_small_vector &n, base_node &p, base_node &xi) {
  const bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
  if (pgt->is_linear()) {
    LAVO_ASSERT_THROW(a.size() == x.size(), "dimensions mismatch");
    n = m.normal_of_face_of_convex(cv, f);
    const double nn = std::sqrt(dot(n, n));
    for (size_type i = 0; i < n.size(); ++i) n[i] /= nn;
    // Signed distance along n from x to the plane through a. With n = (0, 0, -1), a at the origin
    // and x = (1, 1, 2), s is 2 and p becomes (1, 1, 0).
    double s = 0.0;
    for (size_type i = 0; i < n.size(); ++i) s += n[i] * (a[i] - x[i]);
    p = x;
    for (size_type i = 0; i < n.size(); ++i) p[i] += s * n[i];
    bgeot::geotrans_inv_convex gic(m.points_of_convex(cv), pgt);
    // The plane has no borders, so p may fall beside the face; xi then lies outside the reference
    // element and is_in reports it.
    gic.invert(p, xi, 1e-12);
    return pgt->convex_ref()->is_in(xi);
  }

  const size_type P = pgt->dim(), N = m.dim();
  const bgeot::pconvex_structure cvs = pgt->structure();
  const auto &face_pts = cvs->ind_points_of_face(f);
  const auto &dir = cvs->face_structure(f)->direction_points();
  LAVO_ASSERT_THROW(dir.size() == P && x.size() == N, "Dimensions mismatch");
  const std::vector<base_node> &ref = pgt->geometric_nodes();
  std::vector<short_type> idx(face_pts.begin(), face_pts.end());
  const size_type mpts = size_type(idx.size());

  // The columns of B are reference edges of the face from its first direction point. Steps of the
  // form B y keep xi in the plane of the reference face, so the iteration needs no constraint.
  base_matrix B(P, P - 1);
  for (size_type k = 1; k < P; ++k)
    for (size_type i = 0; i < P; ++i) B(i, k - 1) = ref[idx[dir[k]]][i] - ref[idx[dir[0]]][i];
  // Starts from the mean of the face's reference nodes.
  xi = base_node(P);
  for (size_type j = 0; j < mpts; ++j)
    for (size_type i = 0; i < P; ++i) xi[i] += ref[idx[j]][i] / double(mpts);

  base_matrix Gf, grad, GK, K;
  face_points_matrix(m, cv, idx, Gf);
  bgeot::base_vector phi;
  pgt->shape_values(xi, idx, phi);
  combine(Gf, phi, p);

  // Derivative of the projected point along the columns of B, an N by P - 1 matrix. It depends on
  // xi and has to be computed again after each move.
  auto face_jacobian = [&](base_matrix &Kout) {
    pgt->shape_gradients(xi, idx, grad);
    GK = base_matrix();
    bgeot::small_mult(Gf, grad, GK);
    Kout = base_matrix();
    bgeot::small_mult(GK, B, Kout);
  };

  // The convergence test takes the face's Jacobian at the new point: with the one of the
  // step, the residual of a symmetric face can vanish after one step far from the
  // nearest point. The Jacobian then serves the next step as well.
  base_node r(N), d;
  double res = 1.0;
  face_jacobian(K);
  // Allows 49 steps at most, since left is decreased before the test.
  for (int left = 50; --left > 0;) {
    for (size_type i = 0; i < N; ++i) r[i] = x[i] - p[i];
    gauss_newton_step(K, B, r, d);
    for (size_type i = 0; i < P; ++i) xi[i] += d[i];
    pgt->shape_values(xi, idx, phi);
    combine(Gf, phi, p);
    face_jacobian(K);
    for (size_type i = 0; i < N; ++i) r[i] = x[i] - p[i];
    // This step is not applied; its length measures convergence. It vanishes when K^T r = 0, that
    // is when x - p is orthogonal to the face, which is the condition for a nearest point. The
    // distance itself need not go to zero.
    gauss_newton_step(K, B, r, d);
    res = norm(d);
    if (res <= 1e-11) break;
  }
  LAVO_ASSERT_THROW(res <= 1e-11, "Iterative pojection on convex face did not converge");

  // The normal: J w with w_i = (-1)^i det((J^T K) without row i), orthogonal to K.
  base_matrix Gall, gall, J, JtK;
  // From here all the points of the convex are used, not just those of the face, because the
  // normal needs the derivative that leaves the face.
  m.points_of_convex_matrix(cv, Gall);
  pgt->shape_gradients(xi, gall);
  bgeot::small_mult(Gall, gall, J);
  bgeot::small_mult_At_B(J, K, JtK);
  // Each column of J^T K multiplied by w is a determinant with a repeated column, hence zero. For
  // P = 2 and J^T K = (a, b), w is (b, -a) and the product is ab - ba = 0. Working with J w also
  // covers convexes whose dimension is below that of the space.
  std::vector<double> w(P);
  base_matrix minor(P - 1, P - 1);
  for (size_type i = 0; i < P; ++i) {
    for (size_type row = 0, rr = 0; row < P; ++row) {
      if (row == i) continue;
      for (size_type c = 0; c + 1 < P; ++c) minor(rr, c) = JtK(row, c);
      ++rr;
    }
    w[i] = ((i % 2) ? -1.0 : 1.0) * bgeot::small_determinant(minor);
  }
  n = base_small_vector(N);
  bgeot::small_mult_vec(J, w.data(), &n[0]);
  const double nn = std::sqrt(dot(n, n));
  for (size_type i = 0; i < N; ++i) n[i] /= nn;

  // Orient outward: from the convex's centre towards the face's.
  double s = 0.0;
  // The sign of w depends on the numbering of the face's points, so the side is decided here from
  // the two centres.
  for (size_type i = 0; i < N; ++i) {
    double gf = 0.0, gc = 0.0;
    for (size_type j = 0; j < mpts; ++j) gf += Gf(i, j) / double(mpts);
    for (size_type j = 0; j < Gall.ncols(); ++j) gc += Gall(i, j) / double(Gall.ncols());
    s += n[i] * (gf - gc);
  }
  if (s < 0.0)
    for (size_type i = 0; i < N; ++i) n[i] = -n[i];
  return pgt->convex_ref()->is_in(xi);
}

// Row h of BN1 and BN2 applied to the displacements gives n . (u_master - u_slave), so gap[h]
// minus that product is the gap after displacement, with normal and projection held fixed. The
// matrices must arrive with their row counts set, np for BN and np * nbf for BT, as they are
// emptied here but not resized.
void build_contact_node_matrices(const mesh_fem &mf1, const mesh_fem &mf2, const std::vector<contact_node_pair> &pairs,
                                 std::vector<double> &gap, contact_row_matrix &BN1, contact_row_matrix *BN2,
                                 contact_row_matrix *BT1, contact_row_matrix *BT2) {
  const size_type np = size_type(pairs.size());
  LAVO_ASSERT_THROW(gap.size() == np, "Wrong number of contact node pairs or wrong size of gap");
  BN1.clear();
  LAVO_ASSERT_THROW(BN1.nrows() == np, "Wrong size of BN1");
  if (BN2) {
    BN2->clear();
    LAVO_ASSERT_THROW(BN2->nrows() == np, "Wrong size of BN2");
  }
  const size_type q = mf1.get_qdim(), nbf = q - 1;
  if (BT1) {
    BT1->clear();
    LAVO_ASSERT_THROW(BT1->nrows() == np * nbf, "Wrong size of BT1");
  }
  if (BT2) {
    BT2->clear();
    LAVO_ASSERT_THROW(BT2->nrows() == np * nbf, "Wrong size of BT2");
  }
  // Pairs skipped below keep this gap of 10 and empty rows, so they read as open whatever the
  // displacements are.
  std::fill(gap.begin(), gap.end(), 10.0);

  std::vector<base_small_vector> t;
  base_small_vector n, best_n;
  base_node p, xi, best_p, best_xi;
  bgeot::base_tensor phi;
  base_matrix G;
  // Chooses the matrices by the address of the space. When mf1 and mf2 are the same object the
  // first test wins, and the slave and master parts both go to BN1 and BT1. A null matrix means
  // that part is not written.
  auto matrices_of = [&](const mesh_fem *mf, contact_row_matrix *&BN, contact_row_matrix *&BT) {
    BN = nullptr;
    BT = nullptr;
    if (mf == &mf1) BN = &BN1, BT = BT1;
    else if (mf == &mf2) BN = BN2, BT = BT2;
  };

  for (size_type h = 0; h < np; ++h) {
    const contact_node_pair &pair = pairs[h];
    if (!pair.is_active) continue;
    const base_node xs = pair.slave.mf->point_of_dof(pair.slave.dof);
    const base_node xm = pair.master.mf->point_of_dof(pair.master.dof);
    const mesh &mm = pair.master.mf->linked_mesh();
    // Starts above the acceptance limit, so a master node without faces is dropped by the test
    // after the loop.
    double best = 100000.0;
    size_type best_k = 0;
    for (size_type k = 0; k < pair.master.cvs.size(); ++k) {
      const double v = project_on_convex_face(mm, pair.master.cvs[k], pair.master.faces[k], xm, xs, n, p, xi);
      if (v < best) {
        best = v;
        best_k = k;
        best_n = n;
        best_p = p;
        best_xi = xi;
      }
    }
    // Accepts projections slightly outside the face, so that a slave node just past an edge is not
    // lost: 0.03 is kept, 0.05 is not.
    if (!(best < 0.05)) continue;

    double g = 0.0;
    // Positive when the slave node lies on the side the master's normal points to, negative once
    // it has passed through the face. With n = (0, 0, 1), a slave at height 0.2 over a face at
    // height 0 has a gap of 0.2.
    for (size_type i = 0; i < xs.size(); ++i) g += best_n[i] * (xs[i] - best_p[i]);
    gap[h] = g;
    // The basis t is filled only when BT1 is given, so BT2 must not be passed without BT1.
    if (BT1) Gram_Schmidt_tangent_basis(nbf, best_n, t);

    contact_row_matrix *BN, *BT;
    matrices_of(pair.slave.mf, BN, BT);
    if (BN) {
      // The q components of a node are taken as consecutive dofs from its first one. Tangential
      // rows are grouped by pair: with q = 3, pair 4 fills rows 8 and 9.
      const size_type ds = pair.slave.dof;
      for (size_type m = 0; m < q; ++m) {
        BN->add_at(h, ds + m, -best_n[m]);
        if (BT)
          for (size_type k = 0; k < nbf; ++k) BT->add_at(h * nbf + k, ds + m, -t[k][m]);
      }
    }

    matrices_of(pair.master.mf, BN, BT);
    if (BN) {
      const size_type cv = pair.master.cvs[best_k];
      const mesh_fem &mf = *pair.master.mf;
      const pfem pf = mf.element_of_convex(cv);
      mm.points_of_convex_matrix(cv, G);
      // The master's displacement is taken at the projected point, not at the master node, so the
      // row spreads over the dofs of the chosen convex, weighted by their shape functions.
      element_eval_context ctx(mm.trans_of_convex(cv), pf, best_xi, G, cv);
      ctx.base_value(phi);
      const dof_span dofs = mf.dofs_of_convex(cv);
      const size_type qm = mf.get_qdim();
      for (size_type j = 0; j < dofs.size(); ++j) {
        // Local dofs run through the components of one node before the next: with qm = 3, j = 7 is
        // component 1 of node 2.
        const size_type node = j / qm, m = j % qm;
        const double v = phi[node];
        // Adds rather than sets: within a single body this row already holds the slave's entries
        // and may meet the same dofs again.
        BN->add_at(h, dofs[j], v * best_n[m]);
        if (BT)
          for (size_type k = 0; k < nbf; ++k) BT->add_at(h * nbf + k, dofs[j], v * t[k][m]);
      }
    }
  }
}

// Gives the number of slots append_contact_node_pairs creates over all region pairs, without
// computing the pairs, so multipliers can be sized beforehand. A region of 12 dofs with q = 3
// counts 4 nodes. Regions beyond the shorter list are ignored, as in the loops of
// build_nonmatching_contact_data.
size_type nonmatching_contact_node_count(const mesh_fem &mf1, const mesh_fem &mf2, const std::vector<size_type> &rg1,
                                         const std::vector<size_type> &rg2, bool slave1, bool slave2) {
  size_type nbc = 0;
  for (size_type k = 0; k < rg1.size() && k < rg2.size(); ++k) {
    if (slave1) nbc += mf1.unreduced_dofs_on_region(mf1.linked_mesh().region(rg1[k])).card() / mf1.get_qdim();
    if (slave2) nbc += mf2.unreduced_dofs_on_region(mf2.linked_mesh().region(rg2[k])).card() / mf2.get_qdim();
  }
  return nbc;
}

// Fills gap, the contact rows and alpha of terms. The value of nbc must be the count for the same
// regions and slave flags; if it differs from the number of pairs, build_contact_node_matrices
// throws.
void build_nonmatching_contact_data(const mesh_fem &mf1, const mesh_fem &mf2, const mesh_im &mim1,
                                    const mesh_im &mim2, const std::vector<size_type> &rg1,
                                    const std::vector<size_type> &rg2, bool slave1, bool slave2, size_type nbc,
                                    Coulomb_friction_terms &terms) {
  const bool two = terms.two_displacements, friction = !terms.frictionless;
  check_pure_lagrange_contact_space(mf1, size_type(-1));
  if (two) check_pure_lagrange_contact_space(mf2, size_type(-1));

  std::vector<contact_node_pair> pairs;
  for (size_type k = 0; k < rg1.size() && k < rg2.size(); ++k)
    append_contact_node_pairs(mf1, rg1[k], pairs, mf2, rg2[k], slave1, slave2);

  // Sizes come first because the routine that fills these arrays checks them but does not set
  // them.
  terms.gap.resize(nbc);
  terms.BN1.resize(nbc, mf1.nb_dof());
  const size_type nbf = mf1.get_qdim() - 1;
  if (two) terms.BN2.resize(nbc, mf2.nb_dof());
  if (friction) {
    terms.BT1.resize(nbc * nbf, mf1.nb_dof());
    if (two) terms.BT2.resize(nbc * nbf, mf2.nb_dof());
  }
  // With one displacement there is no second set of matrices, and both sides of the contact are
  // written to BN1 and BT1 as long as mf2 is the same object as mf1.
  build_contact_node_matrices(mf1, mf2, pairs, terms.gap, terms.BN1, two ? &terms.BN2 : nullptr,
                              friction ? &terms.BT1 : nullptr, (friction && two) ? &terms.BT2 : nullptr);

  // A single length for both bodies, so the weights of the two sides are scaled alike.
  double L = largest_extent(mf1.linked_mesh());
  if (two) L = largest_extent(mf2.linked_mesh(), L);
  terms.alpha.resize(nbc);
  size_type index = 0;
  // Must visit regions and sides exactly as the pairing did, so that alpha[i], gap[i] and row i
  // belong to the same slave node.
  for (size_type k = 0; k < rg1.size() && k < rg2.size(); ++k) {
    if (slave1) append_contact_node_weights(mf1, mim1, rg1[k], L, terms.alpha, index);
    if (slave2) append_contact_node_weights(mf2, mim2, rg2[k], L, terms.alpha, index);
  }
  // The matrices and alpha have changed, so scaled copies made from the former ones no longer
  // apply.
  terms.scaled_ready = false;
}

} // namespace velmor
