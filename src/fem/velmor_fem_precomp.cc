#include "fem/velmor_fem_precomp.h"

#include "core/core_error.h"

namespace velmor {

fem_precomp_::fem_precomp_(const pfem &pf, const pstored_point_tab &pspt) : pf_(pf), pspt_(pspt) {
  for (const base_node &p : *pspt)
    if (p.size() != pf->dim()) LAVO_THROW_ERROR("dimensions mismatch");
}

void fem_precomp_::fill(std::vector<base_tensor> &list, evaluation f) const {
  std::vector<base_tensor> l(pspt_->size());
  for (size_type i = 0; i < pspt_->size(); ++i) ((*pf_).*f)((*pspt_)[i], l[i]);
  // Kept only once complete: a failed evaluation leaves the list to be tried again.
  list.swap(l);
}

namespace {
// A table that is not stored yet is stored by address, to go with its last dependent.
class own_point_tab_key_ : public dal::simple_key<const void *> {
public:
  explicit own_point_tab_key_(const void *p) : dal::simple_key<const void *>(p) {}
};
} // namespace

pfem_precomp fem_precomputation(const pfem &pf, const pstored_point_tab &pspt,
                                const dal::pstatic_stored_object &dependent) {
  pre_fem_key_ key(pf, pspt);
  if (auto o = dal::search_stored_object(key)) return dal::stored_cast<fem_precomp_>(o);
  pfem_precomp p(new fem_precomp_(pf, pspt));
  if (!dal::exists_stored_object(pspt))
    dal::add_stored_object(new own_point_tab_key_(pspt.get()), pspt, dal::AUTODELETE_STATIC_OBJECT);
  dal::add_stored_object(new pre_fem_key_(pf, pspt), p, pspt, dal::AUTODELETE_STATIC_OBJECT);
  if (dal::exists_stored_object(pf)) dal::add_dependency(p, pf);
  // An unstored dependent (a computation's own precomputation) goes with its holder.
  if (dependent && dal::exists_stored_object(dependent)) dal::add_dependency(p, dependent);
  return p;
}

pfem_precomp fem_precomp_collection::get(const pfem &pf, const pstored_point_tab &pspt) {
  pfem_precomp p = fem_precomputation(pf, pspt);
  precomps_.insert(p);
  return p;
}

void fem_precomp_collection::clear() {
  // A recorded precomputation may already have left the registry with a dependency.
  for (const auto &p : precomps_) dal::del_stored_object(p, true);
  precomps_.clear();
}

} // namespace velmor
