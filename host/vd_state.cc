// The interpreter stack, the record of the running call and failure injection.
#include "vd_state.h"

#include <cstdlib>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include <sys/mman.h>

namespace vdh {
namespace detail {

namespace {

struct host_state {
  std::vector<std::unique_ptr<node>> vars = std::vector<std::unique_ptr<node>>(VD_MAX_VARS + 1);
  std::unordered_map<const int *, node *> live;
  bool error = false;
  int error_code = 0;
  std::string error_text;
  std::string printed;
  std::vector<std::string> api_errors;
  std::map<std::string, int> failures;  // API name -> calls left before it fails
};

// Never destroyed: nodes unregister themselves from it during static destruction.
host_state &st() {
  static host_state *s = new host_state;
  return *s;
}

bool is_list_type(int type) { return type == VD_LIST || type == VD_TLIST || type == VD_MLIST; }

void set_root(node *n, int pos) {
  n->root_pos = pos;
  for (auto &k : n->kids)
    if (k) set_root(k.get(), pos);
}

// Every field but the items: copying a list level by level must not copy what the
// level below copies again (that is quadratic in the depth).
value without_items(const value &v) {
  value c;
  c.type = v.type;
  c.rows = v.rows;
  c.cols = v.cols;
  c.complex = v.complex;
  c.re = v.re;
  c.im = v.im;
  c.bools = v.bools;
  c.precision = v.precision;
  c.ints = v.ints;
  c.entry_rows = v.entry_rows;
  c.col_pos = v.col_pos;
  c.strs = v.strs;
  c.poly_var = v.poly_var;
  return c;
}

} // namespace

void advise_huge_pages(void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t huge = std::uintptr_t(1) << 21;
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
  if (!p || e <= b) return;
  (void)madvise(reinterpret_cast<void *>(b), e - b, MADV_HUGEPAGE);  // a refusal only loses the hint
#else
  (void)p;
  (void)bytes;
#endif
}

void *allocate_work_block(std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  // From 1 MiB on: aligned and rounded to whole 2 MiB pages, so the whole block may lie
  // on huge pages (std::malloc's large blocks start inside a small page).
  const std::size_t huge = std::size_t(1) << 21;
  if (bytes >= huge / 2 && bytes <= std::size_t(-1) - huge) {
    const std::size_t rounded = (bytes + huge - 1) & ~(huge - 1);
    void *p = nullptr;
    if (posix_memalign(&p, huge, rounded) != 0) return nullptr;
    (void)madvise(p, rounded, MADV_HUGEPAGE);  // a refusal only loses the hint
    return p;
  }
#endif
  return std::malloc(bytes ? bytes : 1);
}

node::node() { st().live.emplace(&handle, this); }
node::~node() { st().live.erase(&handle); }

node *var_at(int pos) {
  if (pos < 1 || pos > VD_MAX_VARS) return nullptr;
  return st().vars[pos].get();
}

node *node_of(const int *addr) {
  auto it = st().live.find(addr);
  return it == st().live.end() ? nullptr : it->second;
}

std::unique_ptr<node> make_node(value &&v) {
  if (is_list_type(v.type)) return make_node(static_cast<const value &>(v));
  auto n = std::make_unique<node>();
  n->v = std::move(v);
  return n;
}

std::unique_ptr<node> make_node(const value &v) {
  auto n = std::make_unique<node>();
  n->v = without_items(v);
  if (is_list_type(v.type)) {
    n->kids.reserve(v.items.size());
    for (const value &item : v.items)
      n->kids.push_back(item.type == 0 ? nullptr : make_node(item));
  }
  return n;
}

node *place(int pos, std::unique_ptr<node> n) {
  node *raw = n.get();
  set_root(raw, pos);
  st().vars[pos] = std::move(n);
  return raw;
}

node *place_item(node *list, int item, std::unique_ptr<node> n) {
  node *raw = n.get();
  set_root(raw, list->root_pos);
  list->kids[item - 1] = std::move(n);
  return raw;
}

value to_value(const node *n) {
  value v = without_items(n->v);
  if (is_list_type(v.type)) {
    v.items.reserve(n->kids.size());
    for (const auto &k : n->kids) {
      if (k) {
        v.items.push_back(to_value(k.get()));
      } else {
        value unfilled;
        unfilled.type = 0;
        v.items.push_back(unfilled);
      }
    }
  }
  return v;
}

value take_value(node *n) {
  if (is_list_type(n->v.type)) return to_value(n);
  return std::move(n->v);
}

void clear_stack() {
  for (auto &v : st().vars) v.reset();
}

void record_error(int code, const std::string &text) {
  host_state &s = st();
  // Every text is kept, in order: a conversion's reason and then the gateway's line
  // naming the command. The code is the first error's.
  if (!s.error) s.error_code = code;
  s.error = true;
  s.error_text += text;
}

void record_print(const std::string &text) { st().printed += text; }

void record_api_error(const std::string &text) { st().api_errors.push_back(text); }

int recorded_error_code() { return st().error_code; }

bool injected_failure(const char *api_name) {
  auto &f = st().failures;
  auto it = f.find(api_name);
  if (it == f.end()) return false;
  if (--it->second > 0) return false;
  f.erase(it);
  return true;
}

} // namespace detail

void reset() {
  detail::host_state &s = detail::st();
  detail::clear_stack();
  com_.fin = com_.rhs = com_.lhs = 0;
  for (int &e : intersci_.lhsvar) e = 0;
  s.error = false;
  s.error_code = 0;
  s.error_text.clear();
  s.printed.clear();
  s.api_errors.clear();
}

int *put_var(int pos, const value &v) {
  if (pos < 1 || pos > VD_MAX_VARS)
    throw std::invalid_argument("put_var: position " + std::to_string(pos) + " outside 1.." +
                                std::to_string(VD_MAX_VARS));
  detail::check_value(v);
  return &detail::place(pos, detail::make_node(v))->handle;
}

bool has_var(int pos) { return detail::var_at(pos) != nullptr; }

value get_var(int pos) {
  const detail::node *n = detail::var_at(pos);
  if (!n) throw std::out_of_range("get_var: no variable at position " + std::to_string(pos));
  return detail::to_value(n);
}

bool error_raised() { return detail::st().error; }
std::string error_text() { return detail::st().error_text; }
std::string printed_text() { return detail::st().printed; }
std::vector<std::string> api_errors() { return detail::st().api_errors; }

void fail_api_call(const std::string &api_name, int nth) {
  if (nth < 1) throw std::invalid_argument("fail_api_call: nth must be at least 1");
  detail::st().failures[api_name] = nth;
}

void clear_failures() { detail::st().failures.clear(); }

} // namespace vdh
