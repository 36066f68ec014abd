// Identifier tables: the numbers by which the host names shared library descriptors that
// are not workspace objects (convex structures, integration methods). A handle
// (id, class id) of such a descriptor carries the descriptor's slot in its class's table.
#ifndef VELMORINT_ID_TABLES_H
#define VELMORINT_ID_TABLES_H

#include <functional>

#include <boost/intrusive_ptr.hpp>

#include "core/dal_tree_sorted.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_workspace.h"

namespace bgeot {
class convex_structure;
class geometric_trans;
} // namespace bgeot
namespace velmor {
class integration_method;
} // namespace velmor

namespace velmorint {

/// The ids of descriptors of type DESC (a dal::static_stored_object). A descriptor's id
/// is the slot that holds a counted reference to it; slots are handed out lowest free
/// first and never freed, so an id stays valid, and its descriptor alive, for as long as
/// the table lives. Lookups by descriptor go through a balanced tree ordered by address.
template <class DESC> class descriptor_id_table {
public:
  typedef boost::intrusive_ptr<const DESC> pointer;

  /// The id of d, handing out the lowest free slot the first time d is seen. Throws the
  /// interface's internal error for a null descriptor, and the tree's "internal error"
  /// should its search path ever pass 47 levels (a corrupted tree).
  id_type id_of(const pointer &d) {
    if (!d) VELMORINT_INTERNAL_ERROR;
    return tree_.add_norepeat(d);
  }
  /// The descriptor of id, or an empty reference when the slot holds none.
  pointer at(id_type id) const { return tree_.index().is_in(id) ? tree_[id] : pointer(); }
  /// The ids handed out.
  const dal::bit_vector &index() const { return tree_.index(); }
  /// Number of ids handed out.
  dal::size_type size() const { return tree_.card(); }

private:
  struct by_address {
    int operator()(const pointer &a, const pointer &b) const {
      std::less<const DESC *> less;
      return less(a.get(), b.get()) ? -1 : less(b.get(), a.get()) ? 1 : 0;
    }
  };
  dal::dynamic_tree_sorted<pointer, by_address> tree_;
};

/// The process's table of one descriptor type, created on first use and never destroyed:
/// the descriptors it holds outlive the registry's exit-time clean-up untouched.
template <class DESC> descriptor_id_table<DESC> &process_id_table() {
  static descriptor_id_table<DESC> *table = new descriptor_id_table<DESC>();
  return *table;
}

/// The ids of convex structures (handles of class CVSTRUCT_CLASS_ID).
descriptor_id_table<bgeot::convex_structure> &convex_structure_id_table();
/// The ids of geometric transformations (handles of class GEOTRANS_CLASS_ID).
descriptor_id_table<bgeot::geometric_trans> &geotrans_id_table();
/// The ids of integration methods (handles of class INTEG_CLASS_ID).
descriptor_id_table<velmor::integration_method> &integration_method_id_table();

} // namespace velmorint

#endif
