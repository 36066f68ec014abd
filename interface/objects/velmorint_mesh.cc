/*
 * Wraps meshes as workspace objects and converts host arguments into meshes, geometric
 * transformations, convex structures, convex numbers and regions. Meshes go through the workspace,
 * while transformations and structures are looked up in id tables of their own. Numbers cross the
 * boundary with the configured base index, subtracted on the way in and added on the way out.
 * Conversions check the handle's class or the array's type before using the content.
 */
#include "interface/objects/velmorint_mesh.h"

#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_im.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_id_tables.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "space/velmor_mesh_fem.h"

namespace velmorint {

// Key and flags are set here so that the wrapper is complete when it is pushed.
velmorint_mesh::velmorint_mesh(velmor::mesh *m, unsigned flags) : m_(m) {
  set_ikey(m);
  set_flags(flags);
}

velmorint_mesh::~velmorint_mesh() {
  // A static mesh is left untouched, neither cleared nor deleted.
  if (!is_static()) {
    m_->clear();
    delete m_;
  }
}

std::size_t velmorint_mesh::memory_size() const { return m_->memsize(); }

velmorint_mesh *velmorint_mesh::find_or_wrap(velmor::mesh *m, unsigned flags) {
  // A mesh that already has an object keeps it, and the flags passed in are then ignored.
  if (velmor_object *o = workspace().object_of_key(m)) {
    velmorint_mesh *mo = dynamic_cast<velmorint_mesh *>(o);
    if (!mo) VELMORINT_INTERNAL_ERROR;
    return mo;
  }
  velmorint_mesh *mo = new velmorint_mesh(m, flags);
  // The stack owns the wrapper from here on, also when it refuses it.
  workspace().push_object(mo);
  return mo;
}

velmorint_mesh *to_velmorint_mesh(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mesh *>(
      a.to_object_of_class(MESH_CLASS_ID, " should be a mesh descriptor, its class is ", writeable));
}

const velmor::mesh &to_const_mesh(const mexarg_in &a, id_type *mesh_id) {
  id_type id, cid;
  a.to_velmor_object(&id, &cid);
  // Spaces and integration methods on a mesh stand for the mesh they are built on.
  if (cid == MESHFEM_CLASS_ID) {
    velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(a);
    // The id reported is that of the mesh, not of the space handle that was passed. A null mesh_id
    // means the caller does not want it.
    if (mesh_id) *mesh_id = mfo->linked_mesh_id();
    return mfo->mesh_fem().linked_mesh();
  }
  if (cid == MESHIM_CLASS_ID) {
    const velmorint_mesh_im *mimo = to_velmorint_mesh_im(a);
    if (mesh_id) *mesh_id = mimo->linked_mesh_id();
    return mimo->mesh_im().linked_mesh();
  }
  if (cid != MESH_CLASS_ID)
    VELMORINT_THROW_BADARG("argument " << a.argnum << " should be a mesh or mesh_fem or mesh_im descriptor, its class is "
                                       << name_of_velmorint_class_id(cid));
  velmorint_mesh *mo = to_velmorint_mesh(a);
  if (mesh_id) *mesh_id = mo->get_id();
  return mo->mesh();
}

bgeot::pgeometric_trans to_pgt(const mexarg_in &a) {
  id_type id, cid;
  a.to_velmor_object(&id, &cid);
  if (cid != GEOTRANS_CLASS_ID)
    VELMORINT_THROW_BADARG("Argument " << a.argnum << " is not a geometric transformation handle");
  // The class is right at this point, but the id may still match no transformation, which shows as
  // null.
  bgeot::pgeometric_trans pgt = geotrans_id_table().at(id);
  if (!pgt)
    VELMORINT_THROW_BADARG("Argument " << a.argnum << " refers to a geometric transformation that does not exists");
  return pgt;
}

bgeot::pconvex_structure to_convex_structure(const mexarg_in &a) {
  id_type id, cid;
  a.to_velmor_object(&id, &cid);
  if (cid != CVSTRUCT_CLASS_ID) VELMORINT_THROW_BADARG("Argument " << a.argnum << " is not a convex structure handle");
  bgeot::pconvex_structure cs = convex_structure_id_table().at(id);
  if (!cs) VELMORINT_THROW_BADARG("Argument " << a.argnum << " refers to a convex structure that does not exists");
  return cs;
}

bgeot::size_type to_convex_number(const mexarg_in &a, const velmor::mesh &m) {
  const int base = current_interface_config().base_index;
  // With base index 1, argument 5 means convex 4. The lower bound passed to to_integer is the base
  // itself, so the smallest result is 0.
  const bgeot::size_type cv = bgeot::size_type(a.to_integer(base, 2147483647) - base);
  // Being in range is not enough, since the mesh's index may have gaps.
  if (!m.convex_index().is_in(cv)) VELMORINT_THROW_BADARG("Convex " << cv << " is not part of the mesh");
  return cv;
}

velmor::mesh_region to_mesh_region(const mexarg_in &a) {
  const int32_t t = a.arg->storage.type;
  // Handles, strings and other types are refused before the conversion to integers.
  if (t != VMI_INT32 && t != VMI_UINT32 && t != VMI_DOUBLE) VELMORINT_THROW_BADARG("expected a mesh region!");
  return mesh_region_from_array(a.to_iarray());
}

void from_mesh_region(mexarg_out &out, const velmor::mesh_region &r) {
  const int base = current_interface_config().base_index;
  // One column per item, convex in row 0 and face in row 1, so the visitor must yield exactly
  // item_count items to fill the array.
  iarray w = out.create_iarray(2, unsigned(r.item_count()));
  unsigned j = 0;
  for (velmor::mesh_region_visitor v(r); !v.finished(); ++v, ++j) {
    w(0, j) = int(v.cv()) + base;
    // The cast to short turns a 16-bit face number with all bits set into -1, which leaves as 0
    // with base 1; face 2 leaves as 3.
    w(1, j) = int(short(v.f())) + base;
  }
}

void display_mesh_object(const char *what, const velmor::mesh &m) {
  // The cast to int makes the dimension print as a number even if its type is as small as a char.
  infomsg() << what << " object in dimension " << int(m.dim()) << "with " << m.nb_points() << " points and "
            << m.nb_convex() << " elements\n";
}

} // namespace velmorint
