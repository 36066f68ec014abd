// The workspace object of a mesh cut by level sets (class vmMeshLevelSet).
#ifndef VELMORINT_MESH_LEVELSET_H
#define VELMORINT_MESH_LEVELSET_H

#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class mesh_level_set;
}

namespace velmorint {

class velmorint_mesh_levelset : public velmor_object {
public:
  /// The object of mls, made (owning mls, and entered among its mesh object's users) when
  /// mls has none.
  static velmorint_mesh_levelset *find_or_wrap(velmor::mesh_level_set *mls);
  /// Unless static, deletes the cut mesh.
  ~velmorint_mesh_levelset() override;
  id_type class_id() const override { return MESH_LEVELSET_CLASS_ID; }
  std::size_t memory_size() const override;
  velmor::mesh_level_set &mesh_levelset() const { return *mls_; }

private:
  velmor::mesh_level_set *mls_;
  explicit velmorint_mesh_levelset(velmor::mesh_level_set *mls) : mls_(mls) { set_ikey(mls); }
};

/// A cut-mesh handle (" should be a mesh_levelset descriptor, its class is ...").
velmorint_mesh_levelset *to_velmorint_mesh_levelset(const mexarg_in &a, bool writeable = false);

} // namespace velmorint

#endif
