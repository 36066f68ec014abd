// Singletons: one instance per type, created on first use, destroyed when the library is
// unloaded in ascending order of their level, so that a singleton can still use those of
// higher levels (the small-object pool has level 1000, every other one level 1) while it
// is destroyed. Single-threaded: creation is not guarded by a lock.
#ifndef DAL_SINGLETON_H
#define DAL_SINGLETON_H

#include <memory>

namespace dal {

/// Holder of one singleton; deleting it deletes the instance.
class singleton_instance_base {
public:
  virtual ~singleton_instance_base();
  virtual int level() const = 0;
};

/// Appends a holder to the process-wide registry (created on the first call). The registry
/// deletes its holders at unload, by ascending level, each level in reverse order of
/// registration.
void register_singleton(singleton_instance_base *holder);

/// The holder of the single instance of T, at level LEV.
template <class T, int LEV = 1> class singleton_instance : public singleton_instance_base {
public:
  /// The instance of T, built on the first call. When T's constructor throws, nothing is
  /// registered and the exception propagates; the next call tries again.
  static T &instance() {
    T *p = pointer_;
    return p ? *p : create();
  }
  /// The instance when it exists, else null (never creates it).
  static T *existing() { return pointer_; }

  int level() const override { return LEV; }
  ~singleton_instance() override {
    delete pointer_;
    pointer_ = nullptr;
  }

private:
  static inline T *pointer_ = nullptr;

  static T &create() {
    std::unique_ptr<T> t(new T());
    std::unique_ptr<singleton_instance> h(new singleton_instance());
    register_singleton(h.get());
    h.release();
    pointer_ = t.release();
    return *pointer_;
  }
};

/// Shorthand: dal::singleton<T>::instance().
template <class T, int LEV = 1> class singleton {
public:
  static T &instance() { return singleton_instance<T, LEV>::instance(); }
};

} // namespace dal

#endif
