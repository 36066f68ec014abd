// Array records built by tests, owned by a holder that frees them at the end of the test,
// and the text of the interface error a call throws.
#ifndef VMI_TEST_RECORDS_H
#define VMI_TEST_RECORDS_H

#include <complex>
#include <functional>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "interface/core/velmorint.h"
#include "interface/core/vmi_array.h"

namespace testrec {

struct record_deleter {
  void operator()(vmi_array *r) const {
    vmi_array_destroy(r);
    vmi_free(r);
  }
};
typedef std::unique_ptr<vmi_array, record_deleter> record;

/// Keeps every record it makes alive until it goes.
class records {
public:
  /// A real DOUBLE of the given dimensions and column-major values.
  const vmi_array *dbl(std::vector<uint32_t> dims, std::vector<double> v) {
    vmi_array *r = vmi_array_create(uint32_t(dims.size()), dims.data(), VMI_DOUBLE, 0);
    std::copy(v.begin(), v.end(), vmi_double_get_data(r));
    return keep(r);
  }
  /// A 1 x 1 real DOUBLE.
  const vmi_array *num(double x) { return dbl({1, 1}, {x}); }
  const vmi_array *cplx(std::vector<uint32_t> dims, std::vector<std::complex<double>> v) {
    vmi_array *r = vmi_array_create(uint32_t(dims.size()), dims.data(), VMI_DOUBLE, 1);
    std::memcpy(vmi_double_get_data(r), v.data(), v.size() * sizeof(v[0]));
    return keep(r);
  }
  const vmi_array *int32(std::vector<uint32_t> dims, std::vector<int32_t> v) {
    vmi_array *r = vmi_array_create(uint32_t(dims.size()), dims.data(), VMI_INT32, 0);
    std::copy(v.begin(), v.end(), vmi_int32_get_data(r));
    return keep(r);
  }
  const vmi_array *uint32(std::vector<uint32_t> dims, std::vector<uint32_t> v) {
    vmi_array *r = vmi_array_create(uint32_t(dims.size()), dims.data(), VMI_UINT32, 0);
    std::copy(v.begin(), v.end(), vmi_uint32_get_data(r));
    return keep(r);
  }
  const vmi_array *str(const std::string &s) { return keep(vmi_array_from_string(s.c_str())); }
  /// Object handles {id, cid}.
  const vmi_array *handles(std::vector<std::pair<uint32_t, uint32_t>> h) {
    uint32_t n = uint32_t(h.size());
    vmi_array *r = vmi_array_create(1, &n, VMI_OBJID, 0);
    for (uint32_t i = 0; i < n; ++i) vmi_objid_get_data(r)[i] = vmi_object_id{h[i].first, h[i].second};
    return keep(r);
  }
  const vmi_array *handle(uint32_t id, uint32_t cid) { return handles({{id, cid}}); }
  /// A cell of copies of the given strings.
  const vmi_array *cell_of_strings(std::vector<std::string> items) {
    uint32_t n = uint32_t(items.size());
    vmi_array *r = vmi_array_create(1, &n, VMI_CELL, 0);
    for (uint32_t i = 0; i < n; ++i) vmi_cell_get_data(r)[i] = vmi_array_from_string(items[i].c_str());
    return keep(r);
  }
  /// m x n sparse from column starts, rows and values (complex ones interleaved).
  const vmi_array *sparse(uint32_t m, uint32_t n, std::vector<int32_t> jc, std::vector<int32_t> ir,
                          std::vector<double> pr, bool complex = false) {
    vmi_array *r = vmi_array_create_sparse(uint32_t(ir.size()), m, n, complex);
    std::copy(jc.begin(), jc.end(), vmi_sparse_get_jc(r));
    std::copy(ir.begin(), ir.end(), vmi_sparse_get_ir(r));
    std::copy(pr.begin(), pr.end(), vmi_sparse_get_pr(r));
    return keep(r);
  }

private:
  std::vector<record> kept_;
  const vmi_array *keep(vmi_array *r) {
    kept_.emplace_back(r);
    return r;
  }
};

/// The text of the velmorint_error (or derived) that f throws, "no error" when none.
inline std::string error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const velmorint::velmorint_error &e) {
    return e.what();
  }
  return "no error";
}

} // namespace testrec

#endif
