// Helpers shared by the reference-geometry tests.
#ifndef BGEOT_TEST_UTIL_H
#define BGEOT_TEST_UTIL_H

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "core/core_error.h"
#include "core/bgeot_small_vector.h"

namespace bgeot_test {

/// The message of the error f throws: a library error without its location line, any
/// other exception as it is, "<no error>" when nothing is thrown.
inline std::string message_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const lavo::lavo_error &e) {
    std::string w = e.what();
    return w.substr(w.find('\n') + 1);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "<no error>";
}

/// A point from its coordinates.
inline bgeot::base_node pt(std::initializer_list<double> l) {
  bgeot::base_node p(bgeot::size_type(l.size()));
  bgeot::size_type k = 0;
  for (double v : l) p[k++] = v;
  return p;
}

} // namespace bgeot_test

#endif
