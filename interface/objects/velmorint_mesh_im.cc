/*
 * Ties integration methods on a mesh to their workspace object, and turns command arguments into
 * method assignments. Wrapping looks up the address first, then makes sure the mesh has an object,
 * and last registers the new object as a user of that mesh. Setting methods splits on the first
 * argument, a method handle or a degree, and each branch takes an optional convex list.
 */
#include "interface/objects/velmorint_mesh_im.h"

#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_im.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mesh.h"

namespace velmorint {

velmorint_mesh_im::velmorint_mesh_im(velmor::mesh_im *mim, id_type mesh_id) : mim_(mim), linked_mesh_id_(mesh_id) {
  set_ikey(mim);
  set_flags(0);
}

velmorint_mesh_im::~velmorint_mesh_im() {
  if (!is_static()) delete mim_;
}

std::size_t velmorint_mesh_im::memory_size() const { return mim_->memsize(); }

void velmorint_mesh_im::clear_wrapped_object() {
  if (!is_static()) mim_->clear();
}

velmorint_mesh_im *velmorint_mesh_im::find_or_wrap(velmor::mesh_im *mim) {
  workspace_stack &ws = workspace();
  if (velmor_object *o = ws.object_of_key(mim)) {
    velmorint_mesh_im *mo = dynamic_cast<velmorint_mesh_im *>(o);
    if (!mo) VELMORINT_INTERNAL_ERROR;
    return mo;
  }
  // The mesh object has to come first: its id goes into the constructor below, and add_used_by
  // links the two objects.
  velmorint_mesh *meshobj = velmorint_mesh::find_or_wrap(const_cast<velmor::mesh *>(&mim->linked_mesh()));
  velmorint_mesh_im *mo = new velmorint_mesh_im(mim, meshobj->get_id());
  // The stack owns the wrapper from here on, also when it refuses it.
  ws.push_object(mo);
  ws.add_used_by(mo, meshobj);
  return mo;
}

velmorint_mesh_im *velmorint_mesh_im::create_on_mesh(velmorint_mesh *mo) {
  return find_or_wrap(new velmor::mesh_im(mo->mesh()));
}

velmorint_mesh_im *to_velmorint_mesh_im(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mesh_im *>(
      a.to_object_of_class(MESHIM_CLASS_ID, " should be a mesh_im descriptor, its class is ", writeable));
}

void check_convex_has_integration_method(const velmor::mesh_im &mim, dal::size_type cv) {
  if (!mim.convex_index().is_in(cv))
    VELMORINT_THROW_ERROR("convex " << cv + dal::size_type(current_interface_config().base_index)
                                    << " has no integration method!");
}

void mesh_im_set_integration(velmor::mesh_im &mim, mexargs_in &in) {
  in.check();
  const velmor::mesh &m = mim.linked_mesh();
  const int base = current_interface_config().base_index;
  if (in.front().is_object_id()) {
    velmor::pintegration_method pim = in.pop().to_integration_method();
    if (in.remaining() == 1) {
      // The shift by -base turns the user's numbers into mesh numbers: with base 1, convex 4
      // becomes 3. The mesh's own convex set is passed along as the reference for the list.
      const dal::bit_vector cvs = in.pop().to_bit_vector(&m.convex_index(), -base);
      // IM_NONE fits every convex: there is no structure to compare.
      if (pim->kind() != velmor::IM_NONE_KIND) {
        // Only basic structures are compared. A mismatch prints one warning per convex concerned
        // and does not stop the assignment that follows.
        const bgeot::pconvex_structure cs = pim->structure()->basic_structure();
        for (dal::size_type cv : cvs)
          if (m.structure_of_convex(cv)->basic_structure() != cs)
            infomsg() << "Warning: structure of the Integration Method seems to be incompatible with the structure "
                         "of the convex\n";
      }
      mim.assign_method(cvs, pim);
    } else {
      mim.assign_method(pim);
    }
  } else {
    const velmor::dim_type deg = velmor::dim_type(in.pop().to_integer(-1, 255));
    // Without a list, the degree goes to the convexes the mesh holds at this moment, passed as an
    // explicit set, whereas the handle branch calls the overload that takes no set.
    if (in.remaining() == 1)
      mim.assign_method(in.pop().to_bit_vector(&m.convex_index(), -base), deg);
    else
      mim.assign_method(m.convex_index(), deg);
  }
}

} // namespace velmorint
