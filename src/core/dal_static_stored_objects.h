// The registry of shared, immutable descriptors (convex structures, reference convexes,
// transformations, elements, integration methods, precomputations...).
//
// Descriptors are reference counted (boost::intrusive_ptr), stored under keys that
// identify them by the data they were built from, linked by dependencies, and deleted
// together with everything that depends on them. Factories search the registry before
// building and store what they build, so one request always yields the same object.
#ifndef DAL_STATIC_STORED_OBJECTS_H
#define DAL_STATIC_STORED_OBJECTS_H

#include <cassert>
#include <iosfwd>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/dal_basic.h"

namespace dal {

/// Base of every shared descriptor, usually inherited as a virtual base. Counted pointers
/// keep it alive; the last one to go deletes it.
class static_stored_object {
public:
  static_stored_object() = default;
  // A copy is a new object: it starts uncounted.
  static_stored_object(const static_stored_object &) {}
  static_stored_object &operator=(const static_stored_object &) { return *this; }
  virtual ~static_stored_object();

  /// Number of counted pointers to this object.
  int pointer_ref_count() const { return pointer_ref_count_; }

private:
  mutable int pointer_ref_count_ = 0;
  friend void intrusive_ptr_add_ref(const static_stored_object *o);
  friend void intrusive_ptr_release(const static_stored_object *o);
};

inline void intrusive_ptr_add_ref(const static_stored_object *o) { ++o->pointer_ref_count_; }
inline void intrusive_ptr_release(const static_stored_object *o) {
  assert(o->pointer_ref_count_ > 0);
  if (--o->pointer_ref_count_ == 0) delete o;
}

typedef boost::intrusive_ptr<const static_stored_object> pstatic_stored_object;

/// The object as a T, or null when it is not one.
template <class T> boost::intrusive_ptr<const T> stored_cast(const pstatic_stored_object &o) {
  return boost::intrusive_ptr<const T>(dynamic_cast<const T *>(o.get()));
}

/// Abstract key. The registry orders keys by dynamic type first, so compare() only ever
/// sees a key of its own type.
class static_stored_object_key {
public:
  /// True when this key is less than `other`. The base raises "This method should not be
  /// called"; every concrete key overrides it.
  virtual bool compare(const static_stored_object_key &other) const;
  virtual ~static_stored_object_key();
};

typedef const static_stored_object_key *pstatic_stored_object_key;

/// A key holding one value, ordered by the value's operator< (counted pointers compare by
/// address, pairs lexicographically).
template <class V> class simple_key : public static_stored_object_key {
public:
  explicit simple_key(const V &v) : value_(v) {}
  /// `other` must have this key's dynamic type, as the registry guarantees: the cast is
  /// unchecked because lookups run it at every level of the search.
  bool compare(const static_stored_object_key &other) const override {
    return value_ < static_cast<const simple_key &>(other).value_;
  }
  const V &value() const { return value_; }

private:
  V value_;
};

/// Permanence of a stored object: 0 may not be deleted as a consequence of deleting
/// something else; 4 is deleted as soon as its last dependent is; 2 is the ordinary case.
enum permanence {
  PERMANENT_STATIC_OBJECT = 0,
  STRONG_STATIC_OBJECT = 1,
  STANDARD_STATIC_OBJECT = 2,
  WEAK_STATIC_OBJECT = 3,
  AUTODELETE_STATIC_OBJECT = 4
};

/// Stores o under key, which the registry owns from now on (it is deleted even when the
/// call fails). Raises "This object has already been stored, possibly with another key"
/// when o is stored, and "An object is already stored under an equal key" when the key is
/// taken (callers search first). The variants then make o depend on each dependency given.
void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       permanence perm = STANDARD_STATIC_OBJECT);
void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1,
                       permanence perm = STANDARD_STATIC_OBJECT);
void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1, const pstatic_stored_object &dep2,
                       permanence perm = STANDARD_STATIC_OBJECT);
void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1, const pstatic_stored_object &dep2,
                       const pstatic_stored_object &dep3,
                       permanence perm = STANDARD_STATIC_OBJECT);
void add_stored_object(pstatic_stored_object_key key, const pstatic_stored_object &o,
                       const pstatic_stored_object &dep1, const pstatic_stored_object &dep2,
                       const pstatic_stored_object &dep3, const pstatic_stored_object &dep4,
                       permanence perm = STANDARD_STATIC_OBJECT);

/// The object stored under a key equal to `key` (same dynamic type, neither less), or null.
/// The key is only compared, not kept. O(log n).
pstatic_stored_object search_stored_object(const static_stored_object_key &key);

bool exists_stored_object(const pstatic_stored_object &o);
/// The key o is stored under, or null.
pstatic_stored_object_key key_of_stored_object(const pstatic_stored_object &o);
/// Number of stored objects.
size_type nb_stored_objects();

/// Records that o1 depends on o2. When either is not stored, writes "Problem adding
/// dependency between ..." to the error stream and raises "Add_dependency : Inexistent
/// object"; nothing is recorded.
void add_dependency(const pstatic_stored_object &o1, const pstatic_stored_object &o2);
/// Removes the link; true when o2 has no dependents left, or when either is not stored.
bool del_dependency(const pstatic_stored_object &o1, const pstatic_stored_object &o2);

/// Deletes o and, transitively, every object depending on it, and every object of
/// permanence 4 left without dependents. Raises "This object is not stored : ..." for an
/// unstored o unless ignore_unstored; "Trying to delete a permanent object ..." when a
/// permanence-0 object would be deleted as a dependent (then the registry,
/// links and all, is left unchanged).
/// Objects are freed when their last counted pointer goes.
void del_stored_object(const pstatic_stored_object &o, bool ignore_unstored = false);
void del_stored_objects(std::vector<pstatic_stored_object> objects, bool ignore_unstored = false);

/// Writes "No static stored objects" or "Static stored objects" and one line per object
/// ("Object: <address> typename: <type>"), by increasing address.
void list_stored_objects(std::ostream &o);

} // namespace dal

#endif
