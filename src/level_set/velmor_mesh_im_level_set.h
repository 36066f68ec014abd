// Integration on a mesh cut by level sets: every cut convex receives a composite method
// built on the sub-simplices of its cut, restricted to one part of the domain (inside,
// outside, all, or only the zero sets of the level sets, or a set given by a small
// expression over the level sets); uncut convexes keep the ordinary method or get IM_NONE.
// Sub-simplices touching a crack tip use the quasi-polar method of a base method.
//
// Expressions: letters a..z name the level sets 0..25; "+" union, "-" difference, "*"
// intersection, "!" negation, parentheses. Operators associate to the right without
// precedence (a*b+d is a*(b+d)) and no spaces are allowed.
#ifndef VELMOR_MESH_IM_LEVEL_SET_H
#define VELMOR_MESH_IM_LEVEL_SET_H

#include <string>
#include <utility>
#include <vector>

#include "space/velmor_mesh_im.h"

namespace velmor {

class mesh;
class mesh_level_set;
class mesher_level_set;

class mesh_im_level_set : public mesh_im {
public:
  enum integration_domain { INTEGRATE_INSIDE = 1, INTEGRATE_OUTSIDE = 2, INTEGRATE_ALL = 3, INTEGRATE_BOUNDARY = 4 };

  /// Linked to the cut mesh's mesh, following the cut mesh; not adapted. The cut mesh
  /// must outlive the object. singular_im may be empty (no quasi-polar integration).
  mesh_im_level_set(const mesh_level_set &mls, int domain, const pintegration_method &sub_im,
                    const pintegration_method &singular_im = pintegration_method());
  ~mesh_im_level_set() override;

  void set_sub_simplex_methods(const pintegration_method &sub_im, const pintegration_method &singular_im);
  /// Read at the next adapt.
  void set_csg_expression(const std::string &e) { csg_expression_ = e; }
  const std::string &csg_expression() const { return csg_expression_; }
  int domain() const { return domain_; }
  const mesh_level_set &level_set_mesh() const { return *mls_; }

  /// Rebuilds the methods of the cut convexes and the set of convexes left out.
  /// "mesh level set uninitialized"; "The sub-simplex method must be an approximate
  /// method"; "The sub-simplex method must be a method on the simplex of dimension N"
  /// (N the dimension of a cut convex); the expression's parse errors; "Base integration method for quasi polar
  /// integration not convenient"; "Two singular point in one sub element : i, j. To be
  /// done."; the cut mesh's errors. After a failure the object stays unadapted.
  void adapt();
  bool is_adapted() const { return adapted_; }

  /// The built method of a cut convex, IM_NONE for a convex left out, else the method
  /// assigned through mesh_im. Adapts first when out of date.
  const pintegration_method &method_of_convex(size_type cv) const override;

  /// Number of methods built by the last adapt (all stored in the registry).
  size_type nb_built_methods() const { return size_type(owned_methods_.size()); }
  const dal::bit_vector &suppressed_convexes() const { return suppressed_; }

  void update_from_context() const override;

  /// Whether reference point x of the current convex lies in the domain, P0/P1 the primary
  /// and secondary functions of each level set there (P1 entries unused without one).
  bool point_in_domain(const std::vector<mesher_level_set> &P0, const std::vector<mesher_level_set> &P1,
                       const base_node &x) const;

private:
  const mesh_level_set *mls_ = nullptr;
  pintegration_method sub_im_, singular_im_;
  mesh_im cut_methods_;
  dal::bit_vector suppressed_;
  std::vector<pintegration_method> owned_methods_;
  mutable bool adapted_ = false;
  int domain_;
  std::string csg_expression_;
  // Evaluation state of point_in_domain.
  mutable dal::bit_vector in_set_;

  void release_owned_methods();
  void build_cut_convex_method(size_type cv);
  void functions_on_convex(size_type cv, std::vector<mesher_level_set> &P0, std::vector<mesher_level_set> &P1) const;
  // depth: the nesting of '(' and '!' around s (1 outside any), bounded.
  bool evaluate(const char *&s, unsigned depth) const;
  bool evaluate_term(const char *&s, unsigned depth) const;
  // The centre of the nodes of sub-simplex s of S.
  static base_node centre_of(const mesh &S, size_type s);
  // Whether sub-simplex s of S lies in the domain, on the side of each level set of its node
  // farthest from it. The centre of its nodes, which the inside measures go by, lies inside
  // a sphere for a thin sub-simplex outside it whose face is bent onto it: the face between
  // it and the sub-simplex inside had both sides in the domain.
  bool sub_simplex_in_domain(const mesh &S, size_type s, const std::vector<mesher_level_set> &P0,
                             const std::vector<mesher_level_set> &P1) const;
  // Level set i at values v (primary) and w (secondary) into in_set_.
  void add_side(size_type i, double v, double w) const;
  // Whether the domain holds a point on the sides of in_set_.
  bool in_set_holds() const;
  // Whether a face of the sub-simplex of cs (its nodes fp), on a level set, bounds the
  // domain: the level set it lies on (the least on its nodes) taken on either side, the
  // others at its centre, the domain holds on one side only. Both sub-simplices beside a
  // face see the same; cs is left at the face's centre.
  bool face_bounds_domain(bgeot::geotrans_interpolation_context &cs, const bgeot::convex_ind_ct &fp,
                          const std::vector<mesher_level_set> &P0, const std::vector<mesher_level_set> &P1) const;
  // Whether the sub-simplex across face f of sub-simplex s of S lies in the domain; beyond a
  // face on the reference convex's boundary, the reflection of s's centre through the face's.
  bool across_in_domain(const mesh &S, size_type s, short_type f, const std::vector<mesher_level_set> &P0,
                        const std::vector<mesher_level_set> &P1) const;
};

} // namespace velmor

#endif
