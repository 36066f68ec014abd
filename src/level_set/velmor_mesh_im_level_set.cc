#include "level_set/velmor_mesh_im_level_set.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/dal_nesting.h"
#include "core/core_error.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "core/bgeot_vector_ops.h"
#include "core/dal_static_stored_objects.h"
#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "level_set/velmor_mesh_level_set.h"
#include "level_set/velmor_mesh_level_set_detail.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

namespace {

// Registry key of a method built for a cut convex: the address of its approximate part.
class special_imls_key : public dal::simple_key<const approx_integration *> {
public:
  explicit special_imls_key(const approx_integration *p) : dal::simple_key<const approx_integration *>(p) {}
};

} // namespace

mesh_im_level_set::mesh_im_level_set(const mesh_level_set &mls, int domain, const pintegration_method &sub_im,
                                     const pintegration_method &singular_im)
    : domain_(domain) {
  attach_mesh(mls.linked_mesh());
  cut_methods_.attach_mesh(mls.linked_mesh());
  mls_ = &mls;
  set_sub_simplex_methods(sub_im, singular_im);
  add_dependency(mls);
}

mesh_im_level_set::~mesh_im_level_set() { release_owned_methods(); }

void mesh_im_level_set::set_sub_simplex_methods(const pintegration_method &sub_im,
                                                const pintegration_method &singular_im) {
  sub_im_ = sub_im;
  singular_im_ = singular_im;
  adapted_ = false;
}

void mesh_im_level_set::update_from_context() const {
  mesh_im::update_from_context();
  adapted_ = false;
}

void mesh_im_level_set::release_owned_methods() {
  for (const pintegration_method &pim : owned_methods_) dal::del_stored_object(pim, true);
  owned_methods_.clear();
  cut_methods_.clear();
}

const pintegration_method &mesh_im_level_set::method_of_convex(size_type cv) const {
  context_check();
  // Re-adapting a const object: the built methods follow the cut like a cache.
  if (!adapted_) const_cast<mesh_im_level_set *>(this)->adapt();
  const pintegration_method &built = cut_methods_.method_of_convex(cv);
  if (built) return built;
  if (suppressed_.is_in(cv)) {
    static const pintegration_method none = no_integration_method();
    return none;
  }
  return mesh_im::method_of_convex(cv);
}

void mesh_im_level_set::functions_on_convex(size_type cv, std::vector<mesher_level_set> &P0,
                                            std::vector<mesher_level_set> &P1) const {
  const size_type n = mls_->nb_level_sets();
  P0.resize(n);
  P1.resize(n);
  for (size_type i = 0; i < n; ++i) {
    const level_set &ls = *mls_->level_set_at(i);
    P0[i] = ls.mls_of_convex(cv, 0);
    if (ls.has_secondary()) P1[i] = ls.mls_of_convex(cv, 1);
  }
}

bool mesh_im_level_set::point_in_domain(const std::vector<mesher_level_set> &P0, const std::vector<mesher_level_set> &P1,
                                        const base_node &x) const {
  in_set_.clear();
  for (size_type i = 0; i < mls_->nb_level_sets(); ++i)
    add_side(i, P0[i](x), mls_->level_set_at(i)->has_secondary() ? P1[i](x) : -1.0);
  return in_set_holds();
}

bool mesh_im_level_set::sub_simplex_in_domain(const mesh &S, size_type s, const std::vector<mesher_level_set> &P0,
                                              const std::vector<mesher_level_set> &P1) const {
  in_set_.clear();
  const auto &ip = S.ind_points_of_convex(s);
  for (size_type i = 0; i < mls_->nb_level_sets(); ++i) {
    const bool secondary = mls_->level_set_at(i)->has_secondary();
    double v = 0, w = secondary ? 0 : -1.0;
    for (size_type p : ip) {
      const double vp = P0[i](S.points()[p]);
      if (std::abs(vp) > std::abs(v)) v = vp;
      if (!secondary) continue;
      const double wp = P1[i](S.points()[p]);
      if (std::abs(wp) > std::abs(w)) w = wp;
    }
    add_side(i, v, w);
  }
  return in_set_holds();
}

void mesh_im_level_set::add_side(size_type i, double v, double w) const {
  bool in = v < 0 && w < 0;
  if (domain_ & 2) in = !in;
  if (in) in_set_.add(i);
}

bool mesh_im_level_set::in_set_holds() const {
  if (!csg_expression_.empty()) {
    const char *s = csg_expression_.c_str();
    const bool r = evaluate(s, 1);
    if (*s) LAVO_THROW_ERROR("parse error in CSG expression at " << s);
    return r;
  }
  return in_set_.card() == mls_->nb_level_sets();
}

bool mesh_im_level_set::evaluate_term(const char *&s, unsigned depth) const {
  if (*s == '!') {
    ++s;
    return !evaluate(s, depth + 1);
  }
  if (*s == '(') {
    ++s;
    const bool r = evaluate(s, depth + 1);
    if (*s != ')') LAVO_THROW_ERROR("expecting ')' in csg expression at '" << s << "'");
    ++s;
    return r;
  }
  if (*s >= 'a' && *s <= 'z') {
    const size_type i = size_type(*s - 'a');
    ++s;
    return in_set_.is_in(i);
  }
  LAVO_THROW_ERROR("parse error in csg expression at '" << s << "'");
}

// a op b op c ... groups from the right, a op (b op (c ...)): the terms are read in a loop
// and combined from the last one, so that a long chain costs no stack.
bool mesh_im_level_set::evaluate(const char *&s, unsigned depth) const {
  if (depth > dal::max_nesting_depth)
    LAVO_THROW_ERROR(dal::nesting_error_text("csg expression") << " at '" << std::string(s).substr(0, 40) << "'");
  std::vector<bool> terms{evaluate_term(s, depth)};
  std::string ops;
  while (*s == '+' || *s == '-' || *s == '*') {
    ops.push_back(*s++);
    terms.push_back(evaluate_term(s, depth));
  }
  bool r = terms.back();
  for (std::size_t k = ops.size(); k-- > 0;) {
    if (ops[k] == '+')
      r = terms[k] || r;
    else if (ops[k] == '-')
      r = terms[k] && !r;
    else
      r = terms[k] && r;
  }
  return r;
}

void mesh_im_level_set::adapt() {
  if (!mls_) LAVO_THROW_ERROR("mesh level set uninitialized");
  if (!sub_im_ || !sub_im_->is_approx()) LAVO_THROW_ERROR("The sub-simplex method must be an approximate method");
  context_check();
  // A refused adapt leaves the cut of the convexes before the refusal and an empty record
  // for the one it stopped at.
  if (mls_->refused_at() != size_type(-1))
    LAVO_THROW_ERROR("the level-set mesh is not adapted (its 'adapt' was refused at convex " << mls_->refused_at()
                                                                                          << "): adapt it first");
  adapted_ = false;
  release_owned_methods();
  suppressed_.clear();
  const mesh &m = linked_mesh();
  std::vector<mesher_level_set> P0, P1;
  for (size_type cv : m.convex_index()) {
    if (mls_->convex_is_cut(cv)) build_cut_convex_method(cv);
    if (cut_methods_.method_of_convex(cv)) continue;
    if (domain_ == INTEGRATE_BOUNDARY) {
      suppressed_.add(cv);
    } else if (domain_ != INTEGRATE_ALL) {
      functions_on_convex(cv, P0, P1);
      const pconvex_ref cvr = m.trans_of_convex(cv)->convex_ref();
      base_node B(cvr->structure()->dim());
      for (const base_node &p : cvr->points()) B += p;
      B *= 1.0 / double(cvr->points().size());
      if (!point_in_domain(P0, P1, B)) suppressed_.add(cv);
    }
  }
  adapted_ = true;
  touch();
}

base_node mesh_im_level_set::centre_of(const mesh &S, size_type s) {
  const auto &ip = S.ind_points_of_convex(s);
  base_node c(S.dim());
  for (size_type p : ip) c += S.points()[p];
  c *= 1.0 / double(ip.size());
  return c;
}

bool mesh_im_level_set::across_in_domain(const mesh &S, size_type s, short_type f,
                                         const std::vector<mesher_level_set> &P0,
                                         const std::vector<mesher_level_set> &P1) const {
  const size_type nb = S.neighbour_of_convex(s, f);
  if (nb != size_type(-1)) return sub_simplex_in_domain(S, nb, P0, P1);
  const auto &ip = S.ind_points_of_convex(s);
  const bgeot::convex_ind_ct &fp = S.structure_of_convex(s)->ind_points_of_face(f);
  base_node cf(S.dim());
  for (short_type j : fp) cf += S.points()[ip[j]];
  cf *= 2.0 / double(fp.size());
  return point_in_domain(P0, P1, cf - centre_of(S, s));
}

bool mesh_im_level_set::face_bounds_domain(bgeot::geotrans_interpolation_context &cs, const bgeot::convex_ind_ct &fp,
                                           const std::vector<mesher_level_set> &P0,
                                           const std::vector<mesher_level_set> &P1) const {
  const size_type nls = mls_->nb_level_sets();
  const bgeot::pgeometric_trans pgts = cs.transformation();
  const base_matrix &G = cs.G();
  // The level set the face lies on: the one whose largest value on the face's nodes is least.
  size_type on = 0;
  double least = 0;
  for (size_type i = 0; i < nls; ++i) {
    double most = 0;
    for (short_type j : fp) {
      base_node p(G.nrows());
      for (size_type k = 0; k < G.nrows(); ++k) p[k] = G(k, j);
      most = std::max(most, std::abs(P0[i](p)));
    }
    if (i == 0 || most < least) {
      on = i;
      least = most;
    }
  }
  // The other level sets, and the secondary one of this one, at the face's centre.
  base_node c(pgts->dim());
  size_type nv = 0;
  for (short_type j : fp)
    if (std::find(pgts->vertices().begin(), pgts->vertices().end(), j) != pgts->vertices().end()) {
      c += pgts->convex_ref()->points()[j];
      ++nv;
    }
  c *= 1.0 / double(nv);
  cs.set_xref(c);
  const base_node X = cs.xreal();
  bool sides[2];
  for (int side = 0; side < 2; ++side) {
    in_set_.clear();
    for (size_type i = 0; i < nls; ++i) {
      const double w = mls_->level_set_at(i)->has_secondary() ? P1[i](X) : -1.0;
      add_side(i, i == on ? (side ? 1.0 : -1.0) : P0[i](X), w);
    }
    sides[side] = in_set_holds();
  }
  return sides[0] != sides[1];
}

void mesh_im_level_set::build_cut_convex_method(size_type cv) {
  const mesh &S = mls_->sub_mesh_of_convex(cv);
  if (S.nb_convex() == 0) LAVO_THROW_ERROR("Internal error");
  std::vector<mesher_level_set> P0, P1;
  functions_on_convex(cv, P0, P1);
  const mesh &m = linked_mesh();
  const pgeometric_trans pgt = m.trans_of_convex(cv);
  const dim_type n = pgt->structure()->dim();
  // Points of another reference convex would land outside the sub-simplices.
  if (sub_im_->structure()->basic_structure() != bgeot::simplex_structure(n)->basic_structure())
    LAVO_THROW_ERROR("The sub-simplex method must be a method on the simplex of dimension " << int(n));
  if (singular_im_) {
    const pconvex_structure bs = singular_im_->structure()->basic_structure();
    const bool ok = (n == 2 && bs == bgeot::parallelepiped_structure(2)->basic_structure()) ||
                    (n == 3 && bs == bgeot::prism_structure(3)->basic_structure());
    if (!ok) LAVO_THROW_ERROR("Base integration method for quasi polar integration not convenient");
  }
  const bool boundary = domain_ == INTEGRATE_BOUNDARY, all = domain_ == INTEGRATE_ALL;
  const pconvex_ref cvr = pgt->convex_ref()->basic_convex_ref();
  std::unique_ptr<approx_integration> ai(new approx_integration(cvr));
  base_matrix Gs, Gcv;
  m.points_of_convex_matrix(cv, Gcv);
  const bool at_tip = singular_im_ && mls_->crack_tip_convexes().is_in(cv);
  const size_type nls = mls_->nb_level_sets();
  base_small_vector u(n), Bu(n), Bn;
  std::vector<size_type> ptsing;
  std::set<std::pair<size_type, size_type>> faces_taken; // by the sub-simplices beside each
  const mesh_region &ls_faces = mls_->level_set_faces_of_convex(cv);
  for (size_type s : S.convex_index()) {
    const pgeometric_trans pgts = S.trans_of_convex(s);
    S.points_of_convex_matrix(s, Gs);
    auto point = [&](size_type j) {
      base_node p(n);
      for (size_type k = 0; k < n; ++k) p[k] = Gs(k, j);
      return p;
    };
    // The inside measures take a sub-simplex by the centre of its nodes; the boundary's
    // faces are taken by themselves, whatever the sides of the sub-simplices beside them.
    if (!all && !boundary && !point_in_domain(P0, P1, centre_of(S, s))) continue;
    pintegration_method mpim = sub_im_;
    if (at_tip) {
      ptsing.clear();
      size_type first = size_type(-1);
      for (size_type L = 0; L < nls; ++L) {
        if (!mls_->level_set_at(L)->has_secondary()) continue;
        for (size_type k = 0; k <= n && k < pgts->nb_vertices(); ++k) {
          const base_node v = point(pgts->vertices()[k]);
          if (std::abs(P0[L](v)) < 1e-10 && std::abs(P1[L](v)) < 1e-10) {
            if (first == size_type(-1))
              first = L;
            else if (first != L)
              LAVO_THROW_ERROR("Two singular point in one sub element : " << first << ", " << L << ". To be done.");
            ptsing.push_back(k);
          }
        }
      }
      if (!ptsing.empty()) {
        if (ptsing.size() >= n) LAVO_THROW_ERROR("Internal error: too many singular vertices in one sub-simplex");
        std::ostringstream name;
        name << "IM_QUASI_POLAR(" << integration_method_name(singular_im_) << ", " << ptsing[0];
        if (ptsing.size() > 1) name << ", " << ptsing[1];
        name << ")";
        mpim = integration_method_from_name(name.str());
      }
    }
    const approx_integration &mi = mpim->approx_part();
    bgeot::geotrans_interpolation_context cs(pgts, mi.point(0), Gs);
    // The cut may leave flat sub-simplices along the convex's faces: they hold nothing.
    if (cs.J() < 1e-14) continue;
    if (!boundary) {
      // J signed by the straight orientation: a folded sub-simplex's overlap cancels.
      const double orientation = mesh_level_set_detail::straight_orientation(Gs, pgts);
      for (size_type j = 0; j < mi.point_count(); ++j) {
        cs.set_xref(mi.point(j));
        ai->add_point(cs.xreal(), mi.weight(j) * bgeot::small_determinant(cs.K()) * orientation);
      }
    }
    const bgeot::convex_structure &sts = *pgts->structure();
    for (short_type f = 0; f < sts.nb_faces(); ++f) {
      short_type g = approx_integration::element;
      const bgeot::convex_ind_ct &fp = sts.ind_points_of_face(f);
      if (!boundary) {
        // The centre of the face's vertices: the curved nodes of a face on a level set passing
        // a rounding away from an edge of the convex bulge past the faces there (within the
        // cut's check), and would take an inner face for one on the convex's boundary.
        base_node b(n);
        size_type nv = 0;
        for (short_type j : fp)
          if (std::find(pgts->vertices().begin(), pgts->vertices().end(), j) != pgts->vertices().end()) {
            b += point(j);
            ++nv;
          }
        b *= 1.0 / double(nv);
        if (cvr->is_in(b) < -1e-7) continue;
        bool found = false;
        for (short_type gg = 0; gg < cvr->structure()->nb_faces(); ++gg)
          if (std::abs(cvr->is_in_face(gg, b)) < 1e-6) {
            g = gg;
            found = true;
          }
        if (!found) LAVO_THROW_ERROR("Internal error: sub-face on no face of the convex");
      } else {
        // A face the cut laid on a level set, taken once between its two sub-simplices,
        // bounds the domain when the domain changes across that level set at the face (see
        // face_bounds_domain). Deciding by the sides of the two sub-simplices dropped faces
        // next to a thin sub-simplex straddling the level set (its vertex just outside a
        // sphere, the curved edge from it dipping inside), both sides then in the domain.
        // On the reference convex's boundary, the side of this sub-simplex against the
        // reflection of its centre through the face.
        if (!ls_faces.is_in(s, f)) continue;
        const size_type nb = S.neighbour_of_convex(s, f);
        if (nb == size_type(-1)) {
          if (!sub_simplex_in_domain(S, s, P0, P1) || across_in_domain(S, s, f, P0, P1)) continue;
        } else if (!faces_taken.insert({std::min(s, nb), std::max(s, nb)}).second ||
                   !face_bounds_domain(cs, fp, P0, P1)) {
          continue;
        }
      }
      const base_small_vector &nf = pgts->normals()[f];
      for (size_type k = 0; k < mi.face_point_count(f); ++k) {
        cs.set_xref(mi.face_point(f, k));
        const base_node x = cs.xreal();
        Bn.resize(cs.B().nrows());
        bgeot::small_mult_vec(cs.B(), &nf[0], &Bn[0]);
        const double nup = bgeot::vect_norm2(Bn);
        double nup2 = 1.0;
        if (boundary) {
          // The convex's transformation stretches the face by |B_cv u|, u the face's own
          // unit normal: the level set's normal at the point differs from it by the
          // curved face's error of angle, which changes the weight to first order where
          // the transformation is not a similarity.
          u = Bn;
          u *= 1.0 / nup;
          bgeot::geotrans_interpolation_context ccv(pgt, x, Gcv);
          Bu.resize(ccv.B().nrows());
          bgeot::small_mult_vec(ccv.B(), &u[0], &Bu[0]);
          nup2 = bgeot::vect_norm2(Bu);
        }
        ai->add_point(x, cs.J() * mi.face_weight(f, k) * nup * nup2, g);
      }
    }
  }
  ai->freeze();
  if (ai->points()->size() == 0) return;
  pintegration_method pim(new integration_method(ai.release(), true));
  const approx_integration &built = pim->approx_part();
  dal::add_stored_object(new special_imls_key(&built), pim, built.ref_convex(), built.points());
  owned_methods_.push_back(pim);
  cut_methods_.assign_method(cv, pim);
}

} // namespace velmor
