// vm_mesh_im: creates an integration-method object on a mesh (optionally setting its
// methods at once), or loads, reads from a text or clones one, or integrates over one
// side of the level sets of a cut mesh.
#include <memory>
#include <sstream>
#include <string>

#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_im.h"
#include "level_set/velmor_mesh_im_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/objects/velmorint_mesh_levelset.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// One derived type per subcommand. An implementation only has to return its object, since
// vm_mesh_im writes the id to the output after run returns.
struct sub_vm_mim : public sub_command {
  /// Makes the new object and returns it.
  virtual velmorint_mesh_im *run(mexargs_in &in, mexargs_out &out) = 0;
};

typedef sub_command_table<sub_vm_mim> table_type;

// Turns a plain function into a table entry type: F is a template argument, so load, clone and the
// others each get a distinct class without writing one by hand. The outputs are dropped because F
// never needs them.
template <velmorint_mesh_im *(*F)(mexargs_in &)> struct sub_mim : public sub_vm_mim {
  velmorint_mesh_im *run(mexargs_in &in, mexargs_out &) override { return F(in); }
};

// The mesh object given as the optional argument, or a new one read from the stream.
velmorint_mesh *mesh_argument_or_read(mexargs_in &in, std::istream *s, const std::string &file) {
  // Whatever argument is left is taken as the mesh, so callers must pop their own arguments first.
  // When it is given, neither the stream nor the file is read here.
  if (in.remaining()) return to_velmorint_mesh(in.pop());
  velmor::mesh *m = new velmor::mesh();
  // Wrapped before reading: a failed read leaves an object the command deletes.
  velmorint_mesh *mo = velmorint_mesh::find_or_wrap(m);
  // A null stream selects the file name, as load does; from_string passes its stream and an empty
  // name.
  if (s)
    m->read_from_stream(*s);
  else
    m->read_from_file(file);
  return mo;
}

// Without M, the same file is read twice, first for the mesh and then for the methods. With M, it
// supplies only the methods.
velmorint_mesh_im *load(mexargs_in &in) {
  const std::string name = in.pop().to_string();
  velmorint_mesh *mo = mesh_argument_or_read(in, nullptr, name);
  velmorint_mesh_im *mimo = velmorint_mesh_im::create_on_mesh(mo);
  mimo->mesh_im().read_text(name);
  return mimo;
}

// One stream serves both reads, mesh first, so the text must describe the mesh as well when M is
// omitted.
velmorint_mesh_im *from_string(mexargs_in &in) {
  std::stringstream s(in.pop().to_string());
  velmorint_mesh *mo = mesh_argument_or_read(in, &s, std::string());
  velmorint_mesh_im *mimo = velmorint_mesh_im::create_on_mesh(mo);
  mimo->mesh_im().read_text(s);
  return mimo;
}

// The copy sits on the same mesh object as the source; only the integration methods are
// duplicated, by writing them as text and reading them back.
velmorint_mesh_im *clone(mexargs_in &in) {
  velmorint_mesh_im *src = to_velmorint_mesh_im(in.pop());
  // The source holds its mesh as a workspace id, and the cast yields null if that id belongs to
  // another kind of object.
  velmorint_mesh *mo = dynamic_cast<velmorint_mesh *>(workspace().object(src->linked_mesh_id()));
  if (!mo) VELMORINT_INTERNAL_ERROR;
  velmorint_mesh_im *mimo = velmorint_mesh_im::create_on_mesh(mo);
  std::stringstream s;
  src->mesh_im().write_text(s);
  mimo->mesh_im().read_text(s);
  return mimo;
}

// The region code and the set expression of WHERE: "all" alone, or a keyword followed by
// an expression (inside(a*b)).
int region_of(const std::string &where, std::string &expression) {
  // Cleared first so that a plain "all" returns an empty expression, which makes levelset skip
  // set_csg_expression.
  expression.clear();
  if (cmd_strmatch(where, "all")) return velmor::mesh_im_level_set::INTEGRATE_ALL;
  static const struct {
    const char *word;
    int code;
  } words[] = {{"inside", velmor::mesh_im_level_set::INTEGRATE_INSIDE},
               {"outside", velmor::mesh_im_level_set::INTEGRATE_OUTSIDE},
               {"boundary", velmor::mesh_im_level_set::INTEGRATE_BOUNDARY},
               {"all", velmor::mesh_im_level_set::INTEGRATE_ALL}};
  // Compares only the leading characters: for "inside(a*b)", n is 6, the prefix "inside" matches
  // and the expression becomes "(a*b)", parentheses included. No keyword is a prefix of another,
  // so their order does not matter.
  for (const auto &w : words) {
    const int n = int(std::char_traits<char>::length(w.word));
    if (int(where.size()) >= n && cmd_strmatch(where.substr(0, n), w.word)) {
      expression = where.substr(n);
      return w.code;
    }
  }
  throw velmorint_bad_arg("expecting 'inside', 'outside', 'boundary' or 'all'");
}

// Arguments are popped in the order of the usage text, and the optional ones are positional:
// IM_SET can only be given after IM_TIP.
velmorint_mesh_im *levelset(mexargs_in &in) {
  velmorint_mesh_levelset *mlso = to_velmorint_mesh_levelset(in.pop());
  std::string expression;
  const int region = region_of(in.pop().to_string(), expression);
  const velmor::pintegration_method pim = in.pop().to_integration_method();
  if (pim->kind() != velmor::IM_APPROX) throw velmorint_bad_arg("expecting an approximate integration method");
  velmor::pintegration_method tip, base;
  if (in.remaining()) tip = in.pop().to_integration_method();
  if (in.remaining()) base = in.pop().to_integration_method();
  velmor::mesh_level_set &mls = mlso->mesh_levelset();
  // The unique_ptr owns the object during setup, so an exception from assign_method or
  // set_csg_expression frees it.
  std::unique_ptr<velmor::mesh_im_level_set> mim(new velmor::mesh_im_level_set(mls, region, pim, tip));
  // With IM_SET, that method is assigned; otherwise methods are assigned over the convexes of the
  // mesh linked to the level sets.
  if (base)
    mim->assign_method(base);
  else
    mim->assign_method(mls.linked_mesh().convex_index(), velmor::dim_type(1));
  if (!expression.empty()) mim->set_csg_expression(expression);
  // Wrapped before adapting: a failed adapt leaves an object the command deletes.
  velmor::mesh_im_level_set *p = mim.get();
  // After release the unique_ptr is empty, which is why p was saved for the adapt call.
  velmorint_mesh_im *mimo = velmorint_mesh_im::find_or_wrap(mim.release());
  p->adapt();
  workspace().add_used_by(mimo, mlso);
  return mimo;
}

// The first two numbers count inputs after the subcommand name, required then maximum: levelset
// pops three and up to two more, hence 3 and 5. Keep them in step with the pops in each function.
void fill_table(table_type::map_type &t) {
  table_type::add<sub_mim<load>>(t, "load", 1, 2, 0, 1, "FILENAME [M] -> ?");
  table_type::add<sub_mim<from_string>>(t, "from string", 1, 2, 0, 1, "TEXT [M] -> ?");
  table_type::add<sub_mim<clone>>(t, "clone", 1, 1, 0, 1, "MIM -> ?");
  table_type::add<sub_mim<levelset>>(t, "levelset", 3, 5, 0, 1, "MLS WHERE IM [IM_TIP] [IM_SET] -> MIM");
}
// Uses the same fill_table as the command, so a new subcommand is added in one place.
const table_listing listed("vm_mesh_im", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh_im(mexargs_in &in, mexargs_out &out) {
  // Static, so the table persists between calls; fill_once is still reached on each call.
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mesh_im *mimo;
  // A leading string selects a subcommand; anything else must be the mesh to build on.
  if (in.front().is_string()) {
    const std::string name = in.pop().to_string();
    mimo = table.select(name, in, out).run(in, out);
  } else {
    if (out.narg() != 1 && out.narg() != -1) throw velmorint_bad_arg("Wrong number of output arguments");
    mimo = velmorint_mesh_im::create_on_mesh(to_velmorint_mesh(in.pop()));
    // Passes the remaining arguments on to set methods at once; those it leaves unconsumed are
    // reported as an error.
    if (in.remaining()) mesh_im_set_integration(mimo->mesh_im(), in);
    if (in.remaining()) throw velmorint_bad_arg("Wrong number of input arguments");
  }
  out.pop().from_object_id(mimo->get_id(), MESHIM_CLASS_ID);
}

} // namespace velmorint
