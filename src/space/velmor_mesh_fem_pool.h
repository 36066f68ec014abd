// Shared spaces: the pool of classical Lagrange spaces (one per mesh, degree and Qdim,
// owned by the pool and following their mesh through the automatic rule) and the dummy
// space, an empty placeholder recognised by its address.
#ifndef VELMOR_MESH_FEM_POOL_H
#define VELMOR_MESH_FEM_POOL_H

#include "space/velmor_mesh_fem.h"

namespace velmor {

/// The shared space of classical Lagrange elements of degree K and Qdim qdim on m. The
/// pool owns it; spaces of deleted meshes are dropped at the next request and at unload.
const mesh_fem &classical_lagrange_mesh_fem(const mesh &m, short_type K, dim_type qdim = 1);

/// An empty mesh and an empty space on it.
struct dummy_mesh_fem_ {
  mesh m;
  mesh_fem mf;
  dummy_mesh_fem_() : mf(m) {}
};
const dummy_mesh_fem_ &dummy_mesh_fem();

} // namespace velmor

#endif
