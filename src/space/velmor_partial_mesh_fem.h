// A partial space: a wrapped space restricted to a subset of its dofs (and optionally to
// fewer convexes). It shows the wrapped space's elements, nodes and unreduced dofs and
// selects the kept dofs through its own reduction and extension matrices.
#ifndef VELMOR_PARTIAL_MESH_FEM_H
#define VELMOR_PARTIAL_MESH_FEM_H

#include "space/velmor_mesh_fem.h"

namespace velmor {

class partial_mesh_fem : public mesh_fem, virtual public dal::static_stored_object {
public:
  explicit partial_mesh_fem(const mesh_fem &mf);
  void update_from_context() const override;
  dim_type get_qdim() const override { return mf_.get_qdim(); }
  void set_qdim(dim_type) override;
  void set_qdim_mn(dim_type, dim_type) override;
  pfem element_of_convex(size_type cv) const override { return mf_.element_of_convex(cv); }
  dof_span dofs_of_convex(size_type cv) const override { return mf_.dofs_of_convex(cv); }
  std::vector<size_type> dofs_of_convex_face(size_type cv, short_type f) const override {
    return mf_.dofs_of_convex_face(cv, f);
  }
  size_type dof_count_of_convex_face(size_type cv, short_type f) const override {
    return mf_.dof_count_of_convex_face(cv, f);
  }
  size_type dof_count_of_convex(size_type cv) const override { return mf_.dof_count_of_convex(cv); }
  base_node point_of_dof(size_type d) const override { return mf_.point_of_dof(d); }
  base_node point_of_dof(size_type cv, size_type i) const override { return mf_.point_of_dof(cv, i); }
  dim_type component_of_dof(size_type d) const override { return mf_.component_of_dof(d); }
  size_type first_convex_of_dof(size_type d) const override { return mf_.first_convex_of_dof(d); }
  bgeot::index_view convexes_of_dof(size_type d) const override { return mf_.convexes_of_dof(d); }
  size_type nb_unreduced_dof() const override { return mf_.nb_unreduced_dof(); }
  size_type nb_dof() const override;
  /// Its dofs are the wrapped space's, kept through its own matrices: a new stamp of
  /// either is a new stamp of the partial space.
  std::uint64_t version_stamp() const override;
  dal::bit_vector unreduced_dofs_on_region(const mesh_region &r) const override {
    return mf_.unreduced_dofs_on_region(r);
  }
  void clear() override;
  void read_from_stream(std::istream &in) override;
  void write_to_stream(std::ostream &out) const override;

  /// Keeps the dofs of kept (dofs of the wrapped space, reduced ones when it is
  /// reduced) and leaves out the convexes of rejected.
  void adapt(const dal::bit_vector &kept, const dal::bit_vector &rejected = dal::bit_vector());
  bool is_adapted() const { return adapted_; }
  const mesh_fem &wrapped() const { return mf_; }

private:
  const mesh_fem &mf_;
  mutable bool adapted_ = false;
};

class mesh_im;

/// The dofs of mf (reduced ones when mf is reduced) whose base functions are not
/// negligible on mim: the integral of the squared base function over the convexes of mim
/// must exceed (1e-14 times their summed measure) raised to P / N, N the mesh dimension
/// (P = size_type(-1) reads as N). Fails "Works only with approximate integration" on an
/// exact method, and names the convex when mim integrates a convex mf has no element on.
dal::bit_vector dofs_from_im(const mesh_fem &mf, const mesh_im &mim, size_type P = size_type(-1));

} // namespace velmor

#endif
