/*
 * Keeps the process-wide table of shared descriptors and the dependency links between them. Two
 * maps work as a pair: one leads from a key to the object's record, the other from the object's
 * address back to its key, and an entry must enter and leave both together. Queries that start
 * from an object go through the address map first, then use the key found there to reach the
 * record. Objects have to be stored before they can be linked. Deletion first plans the full set
 * of objects to remove, then unlinks them, and only then erases them.
 */
#include "core/dal_static_stored_objects.h"

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>

#include "core/dal_singleton.h"

namespace dal {

// intrusive_ptr_release brings the count to 0 before it deletes, so this fires when an object is
// destroyed in some other way while counted pointers still refer to it.
static_stored_object::~static_stored_object() { assert(pointer_ref_count_ == 0); }

bool static_stored_object_key::compare(const static_stored_object_key &) const {
  LAVO_THROW_ERROR("This method should not be called");
}

static_stored_object_key::~static_stored_object_key() = default;

namespace {

// A registry key: keys of different dynamic types are ordered by type, so that a key's
// compare() only ever sees keys of its own type.
struct enr_static_stored_object_key {
  // Not owned: copies of this struct share one key, and a search wraps the address of the caller's
  // own key for the length of the lookup.
  pstatic_stored_object_key p;
};

struct compare_keys {
  bool operator()(const enr_static_stored_object_key &a,
                  const enr_static_stored_object_key &b) const {
    const std::type_info &ta = typeid(*a.p), &tb = typeid(*b.p);
    // The order given by before() is up to the implementation and may change between runs, so
    // nothing may rely on the order in which different key types are walked.
    if (ta != tb) return ta.before(tb);
    return a.p->compare(*b.p);
  }
};

// Record of one stored object. The sets hold counted pointers, so linked objects keep
// each other alive until they leave the registry.
struct enr_static_stored_object {
  pstatic_stored_object object;
  bool valid = true;
  permanence perm = STANDARD_STATIC_OBJECT;
  // The two sets mirror each other across records: when A depends on B, A is in B's dependents and
  // B is in A's dependencies. Change both sides together.
  std::set<pstatic_stored_object> dependents;
  std::set<pstatic_stored_object> dependencies;
};

struct stored_object_tab
    : std::map<enr_static_stored_object_key, enr_static_stored_object, compare_keys> {};

// Reverse index: object address to key. It owns the keys still stored at unload.
struct stored_key_tab : std::map<const static_stored_object *, pstatic_stored_object_key> {
  ~stored_key_tab() {
    for (auto &e : *this) delete e.second;
  }
};

stored_object_tab &objects() { return singleton<stored_object_tab>::instance(); }
stored_key_tab &keys() { return singleton<stored_key_tab>::instance(); }

// The registry entry of o; end() when o has no key.
stored_object_tab::iterator iterator_of_object(const pstatic_stored_object &o) {
  // An unstored object is an ordinary answer, end(), whereas a key without a record means that the
  // two maps disagree, which is raised as an error.
  stored_key_tab &kt = keys();
  auto k = kt.find(o.get());
  stored_object_tab &tab = objects();
  if (k == kt.end()) return tab.end();
  auto it = tab.find(enr_static_stored_object_key{k->second});
  if (it == tab.end()) LAVO_THROW_ERROR("Object has key but cannot be found");
  return it;
}

const char *type_name(const pstatic_stored_object &o) {
  return o ? typeid(*o).name() : "null";
}

} // namespace

// Both duplicate checks run before either map changes. The record goes in first, then the address
// entry, and the key is handed over only once both are in place.
void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       permanence perm) {
  // The registry owns the key from the call on: release it on every failure.
  std::unique_ptr<const static_stored_object_key> owned(key);
  stored_key_tab &kt = keys();
  if (kt.find(o.get()) != kt.end())
    LAVO_THROW_ERROR("This object has already been stored, possibly with another key");
  stored_object_tab &tab = objects();
  enr_static_stored_object_key k{key};
  if (tab.find(k) != tab.end()) LAVO_THROW_ERROR("An object is already stored under an equal key");
  enr_static_stored_object rec;
  rec.object = o;
  rec.perm = perm;
  tab.emplace(k, std::move(rec));
  try {
    kt.emplace(o.get(), key);
  } catch (...) {
    // Without this the record would keep a pointer to a key that `owned` frees during unwinding.
    // The key is still alive here, as erase needs it for its comparisons.
    tab.erase(k);
    throw;
  }
  owned.release();
}

void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1, permanence perm) {
  add_stored_object(key, o, perm);
  // dep1 must already be stored: the link is made after o has gone in, and an exception here does
  // not take o out again. The longer variants build on this one, adding one link each.
  add_dependency(o, dep1);
}

void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1, const pstatic_stored_object &dep2,
                       permanence perm) {
  add_stored_object(key, o, dep1, perm);
  add_dependency(o, dep2);
}

void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1, const pstatic_stored_object &dep2,
                       const pstatic_stored_object &dep3, permanence perm) {
  add_stored_object(key, o, dep1, dep2, perm);
  add_dependency(o, dep3);
}

void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1, const pstatic_stored_object &dep2,
                       const pstatic_stored_object &dep3, const pstatic_stored_object &dep4,
                       permanence perm) {
  add_stored_object(key, o, dep1, dep2, dep3, perm);
  add_dependency(o, dep4);
}

pstatic_stored_object search_stored_object(const static_stored_object_key &key) {
  stored_object_tab &tab = objects();
  auto it = tab.find(enr_static_stored_object_key{&key});
  return it == tab.end() ? pstatic_stored_object() : it->second.object;
}

bool exists_stored_object(const pstatic_stored_object &o) {
  const stored_key_tab &kt = keys();
  return kt.find(o.get()) != kt.end();
}

// The key still belongs to the registry, so the pointer is good only while o stays stored.
pstatic_stored_object_key key_of_stored_object(const pstatic_stored_object &o) {
  const stored_key_tab &kt = keys();
  auto it = kt.find(o.get());
  return it == kt.end() ? nullptr : it->second;
}

size_type nb_stored_objects() { return to_size_type(keys().size()); }

void add_dependency(const pstatic_stored_object &o1, const pstatic_stored_object &o2) {
  // Both records are looked up before either is touched, so a failure leaves no half-made link.
  auto it1 = iterator_of_object(o1), it2 = iterator_of_object(o2);
  auto end = objects().end();
  if (it1 == end || it2 == end) {
    std::cerr << "Problem adding dependency between " << o1.get() << " of type "
              << type_name(o1) << " and " << o2.get() << " of type " << type_name(o2) << ". ";
    if (it1 == end) std::cerr << "First object does not exist.";
    if (it2 == end) std::cerr << "Second object does not exist.";
    std::cerr << std::endl;
    LAVO_THROW_ERROR("Add_dependency : Inexistent object");
  }
  // The sets make a repeated link harmless: adding the same pair twice changes nothing.
  it2->second.dependents.insert(o1);
  it1->second.dependencies.insert(o2);
}

bool del_dependency(const pstatic_stored_object &o1, const pstatic_stored_object &o2) {
  auto it1 = iterator_of_object(o1), it2 = iterator_of_object(o2);
  auto end = objects().end();
  if (it1 == end || it2 == end) return true;
  it2->second.dependents.erase(o1);
  it1->second.dependencies.erase(o2);
  return it2->second.dependents.empty();
}

void del_stored_object(const pstatic_stored_object &o, bool ignore_unstored) {
  del_stored_objects(std::vector<pstatic_stored_object>{o}, ignore_unstored);
}

void del_stored_objects(std::vector<pstatic_stored_object> list, bool ignore_unstored) {
  stored_object_tab &tab = objects();

  // Steps 1 and 2 only plan: the links they drop are recorded in `dropped`, so a refused
  // deletion (a permanent dependent reached) leaves the registry exactly as it was.
  typedef std::pair<const static_stored_object *, const static_stored_object *> link;
  std::set<link> dropped; // (dependent, dependency)
  std::set<const static_stored_object *> scheduled;
  std::vector<pstatic_stored_object> l;
  l.reserve(list.size());
  // Schedules each object once, even if it is named twice or reached along several paths, which
  // also makes the walk end when dependencies form a cycle. The counted pointers in l keep the
  // objects alive until both commit loops are done.
  auto schedule = [&](const pstatic_stored_object &o) {
    if (scheduled.insert(o.get()).second) l.push_back(o);
  };

  // 1. Check the named objects and schedule them.
  for (const pstatic_stored_object &o : list) {
    // Permanence is not tested here: a permanent object may be deleted by naming it, and is
    // refused only when reached as a dependent in step 2.
    if (iterator_of_object(o) == tab.end()) {
      if (ignore_unstored) continue;
      LAVO_THROW_ERROR("This object is not stored : " << o.get() << " typename: "
                                                      << type_name(o));
    }
    schedule(o);
  }

  // 2. Gather the dependents and the orphaned auto-delete dependencies; l grows while walked.
  for (std::size_t k = 0; k < l.size(); ++k) {
    // A copy, not a reference: schedule() may grow l and move its elements.
    const pstatic_stored_object o = l[k];
    auto it = iterator_of_object(o);
    if (it == tab.end()) LAVO_THROW_ERROR("An object disapeared !");
    for (const pstatic_stored_object &d : it->second.dependencies) {
      dropped.insert(link(o.get(), d.get()));
      auto itd = iterator_of_object(d);
      if (itd == tab.end() || itd->second.perm != AUTODELETE_STATIC_OBJECT) continue;
      // Suppose A and B both depend on an auto-delete D. Walking A drops the link A-D, but B-D
      // remains, so D stays. If B is walked later, its link is dropped too, the test is repeated,
      // and D is scheduled then.
      bool orphaned = true;
      for (const pstatic_stored_object &x : itd->second.dependents)
        if (!dropped.count(link(x.get(), d.get()))) {
          orphaned = false;
          break;
        }
      if (orphaned) schedule(d);
    }
    for (const pstatic_stored_object &x : it->second.dependents) {
      // A dropped link comes from a dependent that has already been walked and is therefore
      // scheduled. Skipping it lets a permanent object pass when it was named ahead of its
      // dependency.
      if (dropped.count(link(x.get(), o.get()))) continue;
      auto itx = iterator_of_object(x);
      if (itx == tab.end()) continue;
      if (itx->second.perm == PERMANENT_STATIC_OBJECT)
        LAVO_THROW_ERROR("Trying to delete a permanent object " << x.get());
      schedule(x);
    }
  }

  // 3. Commit: unlink the scheduled objects from the dependencies that stay, then remove
  // them. Records are moved out before erasing, so that objects freed here may use the
  // registry from their destructors.
  for (const pstatic_stored_object &o : l) {
    // No test for end() is needed: step 2 found a record for every object in l, and the maps have
    // not changed since.
    auto it = iterator_of_object(o);
    it->second.valid = false;
    // Copied because del_dependency erases from the very set that would be iterated.
    const std::set<pstatic_stored_object> deps = it->second.dependencies;
    for (const pstatic_stored_object &d : deps) del_dependency(o, d);
  }
  stored_key_tab &kt = keys();
  // A separate loop, since del_dependency above needs the records of both ends still in place.
  for (const pstatic_stored_object &o : l) {
    auto k = kt.find(o.get());
    if (k == kt.end()) continue;
    pstatic_stored_object_key key = k->second;
    kt.erase(k);
    // The key must outlive this lookup and the erase, because finding the record compares through
    // it; it is deleted last.
    auto it = tab.find(enr_static_stored_object_key{key});
    if (it == tab.end()) {
      delete key;
      continue;
    }
    enr_static_stored_object rec = std::move(it->second);
    tab.erase(it);
    delete key;
  }
}

void list_stored_objects(std::ostream &o) {
  const stored_key_tab &kt = keys();
  if (kt.empty())
    o << "No static stored objects" << std::endl;
  else
    o << "Static stored objects" << std::endl;
  // The map holds bare addresses, but the counted pointer in each record keeps the object alive,
  // so its dynamic type can be read.
  for (const auto &e : kt)
    o << "Object: " << static_cast<const void *>(e.first)
      << " typename: " << typeid(*e.first).name() << std::endl;
}

} // namespace dal
