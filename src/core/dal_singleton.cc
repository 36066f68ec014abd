#include "core/dal_singleton.h"

#include <algorithm>
#include <vector>

namespace dal {

singleton_instance_base::~singleton_instance_base() = default;

namespace {

std::vector<singleton_instance_base *> *registry_ = nullptr;

// Deletes the holders by ascending level, each level in reverse order of registration. A destructor may create a singleton on its way
// out; that one is registered anew and deleted in a further round.
void destroy_singletons() {
  while (registry_ && !registry_->empty()) {
    std::vector<singleton_instance_base *> holders;
    holders.swap(*registry_);
    // Within a level, the latest registered goes first (a singleton whose constructor used
    // another was registered after it), and the order is the same on every run.
    std::reverse(holders.begin(), holders.end());
    std::stable_sort(holders.begin(), holders.end(),
                     [](const singleton_instance_base *a, const singleton_instance_base *b) {
                       return a->level() < b->level();
                     });
    for (singleton_instance_base *h : holders) delete h;
  }
  delete registry_;
  registry_ = nullptr;
}

// Built on the first registration: static objects are destroyed in the reverse order of
// their construction, so every static object whose construction created a singleton is
// destroyed before the singletons are.
struct registry_guard {
  ~registry_guard() { destroy_singletons(); }
};

} // namespace

void register_singleton(singleton_instance_base *holder) {
  if (!registry_) {
    registry_ = new std::vector<singleton_instance_base *>();
    static registry_guard guard;
    (void)guard;
  }
  registry_->push_back(holder);
}

} // namespace dal
