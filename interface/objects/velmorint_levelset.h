// The workspace object of a level set (class vmLevelSet), and the filling of its values
// from formulas in x, y, z evaluated at the nodes of its space.
#ifndef VELMORINT_LEVELSET_H
#define VELMORINT_LEVELSET_H

#include <string>
#include <vector>

#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class level_set;
}

namespace velmorint {

class velmorint_levelset : public velmor_object {
public:
  /// The object of ls, made (owning ls, and entered among its mesh object's users) when
  /// ls has none.
  static velmorint_levelset *find_or_wrap(velmor::level_set *ls);
  /// Unless static, deletes the level set.
  ~velmorint_levelset() override;
  id_type class_id() const override { return LEVELSET_CLASS_ID; }
  /// The level set object plus 8 bytes per stored value.
  std::size_t memory_size() const override;
  velmor::level_set &levelset() const { return *ls_; }

  /// Sets the primary (0) or secondary (1) values from a formula; see formula_values.
  void values_from_formula(const std::string &formula, unsigned which);

private:
  velmor::level_set *ls_;
  explicit velmorint_levelset(velmor::level_set *ls) : ls_(ls) { set_ikey(ls); }
};

/// The formula in x (, y (, z)) at each dof of the level set's space. A formula that does
/// not parse or evaluate prints its five-line report on standard output once and fails
/// with "Error in math expression."; a mesh of dimension 0 or above 3 is refused.
std::vector<double> formula_values(const velmor::level_set &ls, const std::string &formula);

/// A level-set handle (" should be a levelset descriptor, its class is ..."); writeable
/// refuses read-only objects.
velmorint_levelset *to_velmorint_levelset(const mexarg_in &a, bool writeable = false);

} // namespace velmorint

#endif
