// Internal state of the Vudavo stand-in, shared by its source files only: the
// interpreter stack of variables, the error and print record of the running call,
// API error recording and failure injection.
#ifndef VD_STATE_H
#define VD_STATE_H

#include "vudavo_api.h"
#include "vudavo_host.h"

#include <memory>
#include <string>
#include <vector>

namespace vdh {
namespace detail {

/// One variable or list item. Its address (what the C API hands out) is &handle;
/// every address is checked against the set of live nodes before use.
struct node {
  node();   // registers the node's address
  ~node();  // and withdraws it
  node(const node &) = delete;
  node &operator=(const node &) = delete;

  int handle = 0;
  value v;                                  // the value; for lists, v.items stays empty
  std::vector<std::unique_ptr<node>> kids;  // list items (types 15, 16, 17); null = unfilled
  int root_pos = 0;                         // stack position of the variable this node belongs to
  std::vector<int> i32;                     // reader buffers for integer matrices
  std::vector<unsigned> u32;
  std::vector<int> row_counts;              // reader buffer for sparse matrices: entries per row
};

/// The variable at stack position pos (1..VD_MAX_VARS), or null.
node *var_at(int pos);
/// The live node behind an address, or null.
node *node_of(const int *addr);
/// Builds a detached node tree from a value (lists become item nodes).
std::unique_ptr<node> make_node(const value &v);
/// The same, taking the value's arrays over (a writer's fresh value is not copied again).
std::unique_ptr<node> make_node(value &&v);
/// Places a node at position pos, replacing (and invalidating) what was there.
node *place(int pos, std::unique_ptr<node> n);
/// Puts n as item `item` (1-based) of the list node `list`, replacing the old item.
node *place_item(node *list, int item, std::unique_ptr<node> n);
/// The value of a node, list items included (unfilled items have type 0).
value to_value(const node *n);
/// The same, the node's arrays moved out (the node keeps its shape, not its entries).
value take_value(node *n);
/// Removes every variable.
void clear_stack();

/// Text of the running call.
void record_error(int code, const std::string &text);  // texts accumulate, first code kept
void record_print(const std::string &text);
void record_api_error(const std::string &text);
int recorded_error_code();

/// True when an injected failure of api_name fires now (consumes one count).
bool injected_failure(const char *api_name);

/// Checks that a value is well formed (sizes agree, sparse layout valid);
/// throws std::invalid_argument naming the fault otherwise.
void check_value(const value &v);

/// Sparse layout check shared by writers and the value check; empty string when valid.
std::string sparse_layout_fault(int rows, int cols, int nnz, const int *row_counts,
                                const int *col_pos);

/// A short name of a value's kind for messages ("a string matrix").
std::string kind_name(const value &v);

/// Asks for huge pages on the whole 2 MiB pages inside [p, p + bytes); a hint only.
void advise_huge_pages(void *p, std::size_t bytes);
/// Room for a work block written once, freed with std::free (null when memory runs out);
/// a large one may lie wholly on huge pages.
void *allocate_work_block(std::size_t bytes);
/// v emptied and given room for n elements, that room advised before its first touch:
/// a large array written once then costs one page fault per 2 MiB, not per 4 KiB.
template <class T> void reserve_fresh(std::vector<T> &v, std::size_t n) {
  std::vector<T>().swap(v);
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
}

} // namespace detail
} // namespace vdh

#endif
