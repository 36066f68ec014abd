#include "space/velmor_mesh_fem_pool.h"

#include <map>
#include <memory>
#include <tuple>

#include "core/dal_singleton.h"

namespace velmor {

namespace {

// A pool key follows its mesh, so that the pool can tell when the mesh is gone.
struct mf_key : public context_dependencies {
  explicit mf_key(const mesh &m) { add_dependency(m); }
  void update_from_context() const override {}
};

struct pooled {
  std::unique_ptr<mf_key> key;
  std::unique_ptr<mesh_fem> mf;
};

struct classical_mesh_fem_pool {
  std::map<std::tuple<const mesh *, short_type, dim_type>, pooled> mfs;
  ~classical_mesh_fem_pool() {
    // Spaces first: each unlinks from its mesh while the mesh (if still alive) is there.
    for (auto &e : mfs) e.second.mf.reset();
  }
};

} // namespace

const mesh_fem &classical_lagrange_mesh_fem(const mesh &m, short_type K, dim_type qdim) {
  classical_mesh_fem_pool &pool = dal::singleton<classical_mesh_fem_pool>::instance();
  for (auto it = pool.mfs.begin(); it != pool.mfs.end();) {
    if (it->second.key->state() == context_dependencies::context_invalid)
      it = pool.mfs.erase(it);
    else
      ++it;
  }
  const auto k = std::make_tuple(&m, K, qdim);
  auto it = pool.mfs.find(k);
  if (it != pool.mfs.end()) return *it->second.mf;
  pooled p;
  p.key.reset(new mf_key(m));
  p.mf.reset(new mesh_fem(m));
  p.mf->set_classical_element(m.convex_index(), K);
  p.mf->set_auto_classical_element(K, false, 0.0);
  p.mf->set_qdim(qdim);
  return *pool.mfs.emplace(k, std::move(p)).first->second.mf;
}

const dummy_mesh_fem_ &dummy_mesh_fem() { return dal::singleton<dummy_mesh_fem_>::instance(); }

} // namespace velmor
