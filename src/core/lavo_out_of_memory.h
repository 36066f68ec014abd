// Allocation failures that say what could not be allocated.
//
// A bare std::bad_alloc out of a large solve tells the user nothing of what was asked
// for; stages that allocate in proportion to the problem wrap themselves so that the
// failure names them, once, and the interface reports that text.
#ifndef LAVO_OUT_OF_MEMORY_H
#define LAVO_OUT_OF_MEMORY_H

#include <new>
#include <string>

namespace lavo {

/// "out of memory: could not allocate <what>". Still a std::bad_alloc for code that
/// knows no more.
class out_of_memory : public std::bad_alloc {
public:
  explicit out_of_memory(const std::string &what) : text_("out of memory: could not allocate " + what) {}
  const char *what() const noexcept override { return text_.c_str(); }

private:
  std::string text_;
};

/// Runs f(); a plain std::bad_alloc out of it becomes an out_of_memory naming `what`.
/// An out_of_memory from a deeper stage passes unchanged: it names the allocation better.
template <class F> decltype(auto) naming_allocation(const std::string &what, F &&f) {
  try {
    return f();
  } catch (const out_of_memory &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw out_of_memory(what);
  }
}

} // namespace lavo

#endif
