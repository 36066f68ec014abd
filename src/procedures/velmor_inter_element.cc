/*
 * Pairs the integration points of a face with points on the neighbouring convex and hands both
 * evaluation contexts to a derived class. inter_element_face_integration finds the neighbour's
 * matching face, derives the orientation from global point numbers, and asks the stored object of
 * the method pair for an index list. That object fills a list on first request: it carries the
 * first method's points through an affine map between the two faces and looks for them among the
 * second method's points, storing unmatched images as extra points. The contexts are members moved
 * from point to point, so compute_at_face_point must use them at once.
 */
#include "procedures/velmor_inter_element.h"

#include <cmath>
#include <utility>

#include "core/core_error.h"
#include "lavo/lavo_lu.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {

// Registry key of the object of an ordered pair of methods.
class intboundint_key_ : public dal::simple_key<std::pair<pintegration_method, pintegration_method>> {
public:
  intboundint_key_(const pintegration_method &a, const pintegration_method &b)
      : dal::simple_key<std::pair<pintegration_method, pintegration_method>>(std::make_pair(a, b)) {}
};

double distance2(const base_node &a, const base_node &b) {
  double s = 0;
  for (size_type i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

// The point of the reference convex at the coordinates of x, or -1.
short_type point_at(const std::vector<base_node> &pts, const base_node &x) {
  // The bound applies to the squared distance, so 1e-20 accepts points closer than 1e-10. The
  // sizes are compared first because distance2 runs over the size of its first argument and reads
  // the second one at the same indices.
  for (size_type i = 0; i < pts.size(); ++i)
    if (pts[i].size() == x.size() && distance2(pts[i], x) < 1e-20) return short_type(i);
  return short_type(-1);
}

} // namespace

// direction_points gives positions within the face, and face[k] turns them into point numbers of
// the convex. A face without a structure of its own has no directions, so its frame is its first
// point alone, or empty if the face has no point.
std::vector<short_type> face_frame_points(const bgeot::convex_of_reference &cvr, short_type f) {
  const pconvex_structure &cs = cvr.structure();
  const bgeot::convex_ind_ct &face = cs->ind_points_of_face(f);
  const pconvex_structure fs = cs->face_structure(f);
  std::vector<short_type> frame;
  if (fs)
    for (short_type k : fs->direction_points()) frame.push_back(face[k]);
  else if (!face.empty())
    frame.push_back(face[0]);
  return frame;
}

interelt_boundary_integration_::interelt_boundary_integration_(const pintegration_method &pim1,
                                                               const pintegration_method &pim2)
    : pim1_(pim1), pim2_(pim2), pai1_(&approx_integration_of(pim1)), pai2_(&approx_integration_of(pim2)) {
  const pconvex_structure &s1 = pai1_->ref_convex()->structure(), &s2 = pai2_->ref_convex()->structure();
  if (s1->dim() != s2->dim()) LAVO_THROW_ERROR("dimensions mismatch");
  nbf1_ = s1->nb_faces();
  nbf2_ = s2->nb_faces();
  // Slots are laid out by f1, then f2: with three faces on each side, the pair (2, 1) uses slot 2
  // * 3 + 1 = 7. A slot starts without lists and gains one per orientation asked for.
  table_.resize(std::size_t(nbf1_) * nbf2_);
}

interelt_boundary_integration_::~interelt_boundary_integration_() = default;

const std::vector<size_type> &interelt_boundary_integration_::face_pair_point_indices(short_type f1,
                                                                                      short_type f2) const {
  // The test is needed here as well as in the other overload, because face_frame_points uses f2
  // while the arguments are still being built.
  if (f1 >= nbf1_ || f2 >= nbf2_) LAVO_THROW_ERROR("face number invalid");
  return face_pair_point_indices(f1, f2, face_frame_points(*pai2_->ref_convex(), f2));
}

const std::vector<size_type> &
interelt_boundary_integration_::face_pair_point_indices(short_type f1, short_type f2,
                                                        const std::vector<short_type> &frame2) const {
  if (f1 >= nbf1_ || f2 >= nbf2_) LAVO_THROW_ERROR("face number invalid");
  std::deque<oriented_list> &slot = table_[std::size_t(f1) * nbf2_ + f2];
  for (oriented_list &l : slot)
    if (l.frame2 == frame2) {
      // A method without point on f1 leaves the list empty: recomputing it costs nothing.
      if (l.indices.empty()) compute(f1, f2, l);
      return l.indices;
    }
  slot.push_back(oriented_list{frame2, {}});
  compute(f1, f2, slot.back());
  return slot.back().indices;
}

// Writes each point x of the first method on f1 as P0 + A lambda, then takes y = Q0 + B lambda in
// the second convex. For example, if the first face runs from (0,0) to (1,0) and its frame lands
// on (1,0) then (0,0), the point (0.2,0) has lambda = 0.2 and its image is (0.8,0).
void interelt_boundary_integration_::compute(short_type f1, short_type f2, oriented_list &l) const {
  const size_type first1 = pai1_->face_points(f1).first, q1 = pai1_->face_point_count(f1);
  const size_type first2 = pai2_->face_points(f2).first, q2 = pai2_->face_point_count(f2);
  l.indices.resize(q1);
  if (q1 == 0) return;
  const std::vector<base_node> &R1 = pai1_->ref_convex()->points(), &R2 = pai2_->ref_convex()->points();
  const std::vector<short_type> frame1 = face_frame_points(*pai1_->ref_convex(), f1);
  // N is the dimension of the face and P the number of coordinates of a point. A frame is an
  // origin plus N directions, so both frames must hold N + 1 points before A and B are filled.
  const size_type N = size_type(pai1_->ref_convex()->structure()->dim()) - 1, P = pai1_->dim();
  if (frame1.size() != N + 1 || l.frame2.size() != N + 1) LAVO_THROW_ERROR("face number invalid");
  const base_node &P0 = R1[frame1[0]], &Q0 = R2[l.frame2[0]];
  // A (P x N): the face's directions in the first convex; D = (A^T A)^-1 A^T gives the
  // coordinates of a face point in that frame, B carries them into the second convex.
  base_matrix A(P, N), B(P, N), M(N, N), D(N, P);
  for (size_type j = 0; j < N; ++j)
    for (size_type i = 0; i < P; ++i) {
      A(i, j) = R1[frame1[j + 1]][i] - P0[i];
      B(i, j) = R2[l.frame2[j + 1]][i] - Q0[i];
    }
  // When N is 0, as for the end of a segment, there is no direction to solve for: lambda stays
  // empty and the image of the point is Q0 itself.
  if (N > 0) {
    for (size_type a = 0; a < N; ++a)
      for (size_type b = 0; b < N; ++b) {
        double s = 0;
        for (size_type i = 0; i < P; ++i) s += A(i, a) * A(i, b);
        M(a, b) = s;
      }
    lavo::dense_inverse(M);
    for (size_type a = 0; a < N; ++a)
      for (size_type i = 0; i < P; ++i) {
        double s = 0;
        for (size_type b = 0; b < N; ++b) s += M(a, b) * A(i, b);
        D(a, i) = s;
      }
  }
  std::vector<double> lambda(N);
  base_node y(P);
  for (size_type k = 0; k < q1; ++k) {
    const base_node &x = pai1_->point(first1 + k);
    for (size_type a = 0; a < N; ++a) {
      double s = 0;
      for (size_type i = 0; i < P; ++i) s += D(a, i) * (x[i] - P0[i]);
      lambda[a] = s;
    }
    for (size_type i = 0; i < P; ++i) {
      double s = Q0[i];
      for (size_type a = 0; a < N; ++a) s += B(i, a) * lambda[a];
      y[i] = s;
    }
    // Takes the first point of the second method within 1e-10 of y. Writing the test as a negated
    // comparison means that a distance that is not a number counts as no match.
    size_type h = 0;
    while (h < q2 && !(std::sqrt(distance2(pai2_->point(first2 + h), y)) < 1e-10)) ++h;
    if (h == q2) {
      if (!warned_)
        LAVO_WARNING(2, "Integration on a face between two elements with non-conforming integration methods");
      warned_ = true;
      // The extra points of all face pairs share one array, so the index is taken before the push.
      // With q2 = 3 and two extras already stored, h is 5, and the reader gets back extra point 5
      // - 3 = 2.
      h = q2 + extra_.size();
      extra_.push_back(y);
    }
    l.indices[k] = h;
  }
}

pinterelt_boundary_integration get_interelt_boundary_integration(const pintegration_method &pim1,
                                                                 const pintegration_method &pim2) {
  intboundint_key_ key(pim1, pim2);
  if (auto o = dal::search_stored_object(key)) return dal::stored_cast<interelt_boundary_integration_>(o);
  pinterelt_boundary_integration p(new interelt_boundary_integration_(pim1, pim2));
  // The registry receives a key of its own on the heap, since the one used for the search is a
  // local that ends with this call.
  dal::add_stored_object(new intboundint_key_(pim1, pim2), p, dal::AUTODELETE_STATIC_OBJECT);
  // Methods built by name stay for the whole run; those in the registry take the object
  // with them when they go.
  if (dal::exists_stored_object(pim1)) dal::add_dependency(p, pim1);
  if (dal::exists_stored_object(pim2)) dal::add_dependency(p, pim2);
  return p;
}

// ------------------------------------------------------------------ the face walk

compute_on_inter_element::compute_on_inter_element(const mesh_im &mim_, const mesh_fem &mf_) : mim(mim_), mf(mf_) {}

compute_on_inter_element::~compute_on_inter_element() = default;

namespace {

// ref_to_node[p]: the node of the transformation at point p of the reference convex;
// node_to_ref[n]: the reference point at node n. -1 where none.
void node_maps(const bgeot::geometric_trans &gt, const bgeot::convex_of_reference &cvr,
               std::vector<short_type> *ref_to_node, std::vector<short_type> *node_to_ref) {
  // Mesh point numbers are attached to the nodes of the transformation, while face frames use the
  // points of the method's reference convex. The two sets may differ in order or size, so they are
  // matched by coordinates. Either output may be null when one direction is enough.
  const std::vector<base_node> &nodes = gt.geometric_nodes(), &ref = cvr.points();
  if (ref_to_node) {
    ref_to_node->resize(ref.size());
    for (size_type p = 0; p < ref.size(); ++p) (*ref_to_node)[p] = point_at(nodes, ref[p]);
  }
  if (node_to_ref) {
    node_to_ref->resize(nodes.size());
    for (size_type n = 0; n < nodes.size(); ++n) (*node_to_ref)[n] = point_at(ref, nodes[n]);
  }
}

} // namespace

void compute_on_inter_element::inter_element_face_integration(size_type cv, short_type f) {
  const dal::bit_vector &with_element = mf.convex_index();
  const mesh &m = mf.linked_mesh();
  if (!with_element.is_in(cv) || !mim.convex_index().is_in(cv)) return;

  const pgeometric_trans pgt1 = m.trans_of_convex(cv);
  const pintegration_method &pim1 = mim.method_of_convex(cv);
  approx_handle pai1 = &approx_integration_of(pim1);
  const pfem pf1 = mf.element_of_convex(cv);
  // The tabulated base functions depend on both the element and the points of the method, so a
  // change in either one calls for a new table.
  if (pf1 != pf1_ || pai1 != pai1_) {
    pfp1_ = fem_precomputation(pf1, pai1->points());
    pf1_ = pf1;
    pai1_ = pai1;
  }
  if (!pgp1_ || pgp1_->transformation() != pgt1 || pgp1_->get_point_tab() != pai1->points())
    pgp1_ = bgeot::geotrans_precomp(pgt1, pai1->points());

  // face_point_count refuses a face the convex does not have.
  const size_type first1 = pai1->face_points(f).first, q1 = pai1->face_point_count(f);
  if (q1 == 0) return;
  m.neighbours_of_convex(cv, f, neighbours_);
  if (neighbours_.empty()) return;

  m.points_of_convex_matrix(cv, G1_);
  ctx1_.set_precomputation(pfp1_);
  ctx1_.change(pgp1_, first1, G1_, cv, f);

  if (map_gt1_ != pgt1.get() || map_cvr1_ != pai1->ref_convex().get()) {
    node_maps(*pgt1, *pai1->ref_convex(), &ref_to_node1_, nullptr);
    frames1_.resize(pai1->nb_faces());
    for (short_type k = 0; k < pai1->nb_faces(); ++k) frames1_[k] = face_frame_points(*pai1->ref_convex(), k);
    map_gt1_ = pgt1.get();
    map_cvr1_ = pai1->ref_convex().get();
  }
  const std::vector<short_type> &frame1 = frames1_[f];
  const bgeot::index_view pts1 = m.ind_points_of_convex(cv);
  // These are local node numbers; pts1 turns them into mesh point numbers, the numbering that both
  // convexes share.
  const bgeot::convex_ind_ct &face_pts = pgt1->structure()->ind_points_of_face(f);

  for (size_type cv2 : neighbours_) {
    if (!with_element.is_in(cv2) || !mim.convex_index().is_in(cv2)) continue;
    const pintegration_method &pim2 = mim.method_of_convex(cv2);
    approx_handle pai2 = &approx_integration_of(pim2);
    const pfem pf2 = mf.element_of_convex(cv2);
    // interelt_ depends on both methods, so a change on cv's side alone must renew it too. pair1_
    // is held apart from pai1_ for this: pai1_ was already updated above and could no longer show
    // the change.
    if (pai1 != pair1_ || pai2 != pair2_ || pf2 != pf2_) {
      pfp2_ = fem_precomputation(pf2, pai2->points());
      interelt_ = get_interelt_boundary_integration(pim1, pim2);
      pair1_ = pai1;
      pair2_ = pai2;
      pf2_ = pf2;
    }
    const pgeometric_trans pgt2 = m.trans_of_convex(cv2);
    if (!pgp2_ || pgp2_->transformation() != pgt2 || pgp2_->get_point_tab() != pai2->points())
      pgp2_ = bgeot::geotrans_precomp(pgt2, pai2->points());

    // f2: the first face of cv2 holding every point of face f of cv.
    const pconvex_structure cs2 = pgt2->structure();
    const bgeot::index_view pts2 = m.ind_points_of_convex(cv2);
    short_type f2 = 0;
    for (; f2 < cs2->nb_faces(); ++f2) {
      const bgeot::convex_ind_ct &fl = cs2->ind_points_of_face(f2);
      // The order of the points does not matter here: a face with mesh points 4, 9 matches one
      // listed as 9, 4. That difference in order is what frame2_ records further down.
      bool all = true;
      for (short_type lp : face_pts) {
        const size_type p = pts1[lp];
        bool found = false;
        for (short_type k : fl)
          if (pts2[k] == p) {
            found = true;
            break;
          }
        if (!found) {
          all = false;
          break;
        }
      }
      if (all) break;
    }
    if (f2 == cs2->nb_faces()) LAVO_THROW_ERROR("f2 < pgt2->structure()->nb_faces()");

    // The orientation: where each frame point of face f lands in cv2's reference convex,
    // through the global point numbers the two convexes share.
    if (map_gt2_ != pgt2.get() || map_cvr2_ != pai2->ref_convex().get()) {
      node_maps(*pgt2, *pai2->ref_convex(), nullptr, &node_to_ref2_);
      map_gt2_ = pgt2.get();
      map_cvr2_ = pai2->ref_convex().get();
    }
    frame2_.resize(frame1.size());
    bool oriented = true;
    for (size_type j = 0; j < frame1.size() && oriented; ++j) {
      // Follows one frame point across: reference point of cv, node of cv, mesh point number, node
      // k of cv2, reference point of cv2. If the frame point is node 2 of cv and mesh point 17,
      // and cv2 has 17 at its node 1, then frame2_[j] is node_to_ref2_[1].
      const short_type n1 = ref_to_node1_[frame1[j]];
      if (n1 == short_type(-1)) {
        oriented = false;
        break;
      }
      const size_type gp = pts1[n1];
      short_type r = short_type(-1);
      for (size_type k = 0; k < pts2.size(); ++k)
        if (pts2[k] == gp) {
          r = node_to_ref2_[k];
          break;
        }
      if (r == short_type(-1)) oriented = false;
      frame2_[j] = r;
    }
    // If a frame point could not be followed, frame2_ is incomplete and is not used; the list that
    // pairs the two frames position by position is taken instead.
    const std::vector<size_type> &idx =
        oriented ? interelt_->face_pair_point_indices(f, f2, frame2_) : interelt_->face_pair_point_indices(f, f2);

    m.points_of_convex_matrix(cv2, G2_);
    const size_type first2 = pai2->face_points(f2).first, q2 = pai2->face_point_count(f2);
    ctx2_.set_precomputation(pfp2_);
    ctx2_.change(pgp2_, first2, G2_, cv2, f2);
    // ctx2_ reads tables made at the second method's own points, which hold nothing for an extra
    // point. A context without such tables is therefore built, but just when some index reaches
    // q2; its initial point is a placeholder that set_xref replaces before each use.
    bool extra = false;
    for (size_type k = 0; k < q1; ++k) extra = extra || idx[k] >= q2;
    element_eval_context ctx2x;
    if (extra) ctx2x = element_eval_context(pgt2, pf2, base_node(pgt2->dim()), G2_, cv2, f2);
    for (size_type k = 0; k < q1; ++k) {
      // Indices in a list count from the start of the face, while set_ii takes numbers in the
      // method's whole point table. With first2 = 4 and h = 2, the neighbour is evaluated at point
      // 6.
      ctx1_.set_ii(first1 + k);
      const size_type h = idx[k];
      if (h < q2) {
        ctx2_.set_ii(first2 + h);
        compute_at_face_point(ctx1_, pf1, ctx2_, pf2, pai1);
      } else {
        ctx2x.set_xref(interelt_->extra_point(h - q2));
        compute_at_face_point(ctx1_, pf1, ctx2x, pf2, pai1);
      }
    }
  }
}

} // namespace velmor
