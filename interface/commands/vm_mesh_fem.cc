// vm_mesh_fem: creates finite element spaces: a plain space on a mesh, or loaded from a
// file or a text, cloned, summed, restricted to some dofs, enriched along level sets or
// spanned by global functions of level-set coordinates.
#include <fstream>
#include <memory>
#include <sstream>

#include "mesh/velmor_mesh.h"
#include "level_set/velmor_level_set.h"
#include "level_set/velmor_level_set_global_function.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_global_function.h"
#include "level_set/velmor_mesh_fem_level_set.h"
#include "level_set/velmor_mesh_level_set.h"
#include "space/velmor_mesh_fem_sum.h"
#include "space/velmor_partial_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_global_function.h"
#include "interface/objects/velmorint_levelset.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_levelset.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

// Creates finite element spaces and returns them by object id. Each sub-command is a plain
// function from the arguments to a registered object, which sub wraps as a table entry;
// vm_mesh_fem runs the selected one, or builds a plain space itself when the first argument is not
// a string. Spaces composed from other spaces, level sets or global functions record these as
// dependences in the workspace, because they are built from the objects themselves and not from
// copies.
struct sub_vm_mf : public sub_command {
  virtual velmorint_mesh_fem *run(mexargs_in &in) = 0;
};
typedef sub_command_table<sub_vm_mf> table_type;

// The function is a template argument, so each handler becomes a distinct type that stores nothing
// and that the table can name by type alone.
template <velmorint_mesh_fem *(*F)(mexargs_in &)> struct sub : public sub_vm_mf {
  velmorint_mesh_fem *run(mexargs_in &in) override { return F(in); }
};

int base() { return current_interface_config().base_index; }

// The mesh object of a space read from a file or a text: the one given, or a new mesh
// read by `read` and registered.
template <class READ> velmorint_mesh *mesh_for_reading(mexargs_in &in, READ read) {
  // With a mesh given, `read` is not called at all, so a stream captured by the caller is still at
  // its start.
  if (in.remaining()) return to_velmorint_mesh(in.pop());
  // The smart pointer owns the mesh while it is being read: if the read throws, the mesh is
  // deleted and nothing has been registered.
  std::unique_ptr<velmor::mesh> m(new velmor::mesh);
  read(*m);
  return velmorint_mesh::find_or_wrap(m.release(), 0);
}

velmorint_mesh_fem *load(mexargs_in &in) {
  const std::string name = in.pop().to_string();
  // The name must be popped first, since mesh_for_reading takes the next argument as the mesh. The
  // file is then read by name twice, once for a new mesh and once for the space.
  velmorint_mesh *mo = mesh_for_reading(in, [&](velmor::mesh &m) { m.read_from_file(name); });
  velmorint_mesh_fem *w = velmorint_mesh_fem::create_on_mesh(mo);
  w->mesh_fem().read_from_file(name);
  return w;
}

velmorint_mesh_fem *from_string(mexargs_in &in) {
  std::istringstream text(in.pop().to_string());
  // One stream serves both reads, unlike in load: the space is read from wherever the mesh read
  // left the stream.
  velmorint_mesh *mo = mesh_for_reading(in, [&](velmor::mesh &m) { m.read_from_stream(text); });
  velmorint_mesh_fem *w = velmorint_mesh_fem::create_on_mesh(mo);
  w->mesh_fem().read_from_stream(text);
  return w;
}

velmorint_mesh_fem *clone(mexargs_in &in) {
  velmorint_mesh_fem *src = to_velmorint_mesh_fem(in.pop());
  // The clone is attached to the source's own mesh object; the mesh is not duplicated.
  velmorint_mesh *mo = linked_mesh_object(*src);
  velmorint_mesh_fem *w = velmorint_mesh_fem::create_on_mesh(mo);
  // The space is copied by writing it as text and reading it back, so the clone receives what the
  // text format carries.
  std::stringstream text;
  src->mesh_fem().write_to_stream(text);
  w->mesh_fem().read_from_stream(text);
  return w;
}

velmorint_mesh_fem *sum(mexargs_in &in) {
  velmorint_mesh_fem *first = to_velmorint_mesh_fem(in.pop());
  velmorint_mesh *mo = linked_mesh_object(*first);
  velmor::mesh_fem_sum *s = new velmor::mesh_fem_sum(mo->mesh());
  // The sum is wrapped while still without members, because add_used_by needs the object to attach
  // each of them to.
  velmorint_mesh_fem *w = velmorint_mesh_fem::find_or_wrap(s, 0);
  std::vector<const velmor::mesh_fem *> members;
  // The first space was popped early to find the mesh, so the loop starts with it and pops the
  // next one at its end. A single argument therefore gives a sum of one member.
  for (velmorint_mesh_fem *m = first;;) {
    workspace().add_used_by(w, m);
    members.push_back(&m->mesh_fem());
    if (!in.remaining()) break;
    m = to_velmorint_mesh_fem(in.pop());
  }
  s->set_mesh_fems(members);
  return w;
}

velmorint_mesh_fem *partial(mexargs_in &in) {
  velmorint_mesh_fem *src = to_velmorint_mesh_fem(in.pop());
  // The shift turns user numbers into internal ones counted from 0: with a base index of 1, dofs 1
  // and 4 become 0 and 3.
  const dal::bit_vector dofs = in.pop().to_bit_vector(nullptr, -base());
  dal::bit_vector rcvs;
  if (in.remaining()) rcvs = in.pop().to_bit_vector(nullptr, -base());
  // Held by the smart pointer until adapt has succeeded, so a failure deletes the space before it
  // is registered; levelset does it the other way round.
  std::unique_ptr<velmor::partial_mesh_fem> p(new velmor::partial_mesh_fem(src->mesh_fem()));
  p->adapt(dofs, rcvs);
  velmorint_mesh_fem *w = velmorint_mesh_fem::find_or_wrap(p.release(), 0);
  workspace().add_used_by(w, src);
  return w;
}

velmorint_mesh_fem *levelset(mexargs_in &in) {
  velmorint_mesh_levelset *mlso = to_velmorint_mesh_levelset(in.pop());
  velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
  velmor::mesh_fem_level_set *x = new velmor::mesh_fem_level_set(mlso->mesh_levelset(), mfo->mesh_fem());
  // Wrapped before adapting: a failed adapt leaves an object the command deletes.
  velmorint_mesh_fem *w = velmorint_mesh_fem::find_or_wrap(x, 0);
  workspace().add_used_by(w, mfo);
  workspace().add_used_by(w, mlso);
  x->adapt();
  return w;
}

velmorint_mesh_fem *global_function(mexargs_in &in) {
  velmorint_mesh *mo = to_velmorint_mesh(in.pop());
  velmorint_levelset *lso = to_velmorint_levelset(in.pop());
  // Compares addresses, not contents: a second mesh with identical points and cells is refused.
  if (&lso->levelset().linked_mesh() != &mo->mesh())
    throw velmorint_bad_arg("The meshes of the levelset and the mesh are not the same!");
  // The functions read the level-set coordinates, the secondary value among them.
  if (!lso->levelset().has_secondary()) throw velmorint_bad_arg("The levelset has not secondary term");
  const vmi_array *list = in.pop_array();
  // Wraps the third argument as an argument list of its own, so its entries can be popped and
  // converted one at a time.
  mexargs_in items(1, &list, true);
  int q = 1;
  if (in.remaining() && in.front().is_integer()) q = in.pop().to_integer(1, 256);
  std::vector<velmorint_global_function *> objects;
  std::vector<velmor::pglobal_function> functions;
  while (items.remaining()) {
    velmorint_global_function *g = to_velmorint_global_function(items.pop());
    // Kept beside the functions because the dependences can be recorded only once the space is
    // wrapped, further down.
    objects.push_back(g);
    functions.push_back(new velmor::global_function_on_levelset_(lso->levelset(), g->function()));
  }
  std::unique_ptr<velmor::mesh_fem_global_function> mf(new velmor::mesh_fem_global_function(mo->mesh()));
  mf->set_qdim(velmor::dim_type(q));
  mf->set_functions(functions);
  velmorint_mesh_fem *w = velmorint_mesh_fem::find_or_wrap(mf.release(), 0);
  workspace().add_used_by(w, lso);
  for (velmorint_global_function *g : objects) workspace().add_used_by(w, g);
  return w;
}

// For sum the upper bound of -1 goes with the open list `MF ...`: it takes one space or more.
void fill_table(table_type::map_type &t) {
  table_type::add<sub<load>>(t, "load", 1, 2, 0, 1, "FILENAME [M] -> ?");
  table_type::add<sub<from_string>>(t, "from string", 1, 2, 0, 1, "TEXT [M] -> ?");
  table_type::add<sub<clone>>(t, "clone", 1, 1, 0, 1, "MF -> ?");
  table_type::add<sub<sum>>(t, "sum", 1, -1, 0, 1, "MF ... -> ?");
  table_type::add<sub<levelset>>(t, "levelset", 2, 2, 0, 1, "MLS MF -> ?");
  table_type::add<sub<global_function>>(t, "global function", 3, 4, 0, 1, "M LS FUNCTIONS [Q] -> MF");
  table_type::add<sub<partial>>(t, "partial", 2, 3, 0, 1, "MF DOFS [RCVS] -> ?");
}
const table_listing listed("vm_mesh_fem", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh_fem(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_mesh_fem *w = nullptr;
  if (in.front().is_string()) {
    const std::string name = in.pop().to_string();
    w = table.select(name, in, out).run(in);
  } else {
    // This form does not go through the table, so its argument counts are checked here: one to
    // three inputs, at most one output.
    check_cmd("MeshFem", "MeshFem", in, out, 1, 3, 0, 1);
    velmorint_mesh *mo = to_velmorint_mesh(in.pop());
    unsigned q = 1, n = 1;
    if (in.remaining()) q = unsigned(in.pop().to_integer(1, 256));
    if (in.remaining()) n = unsigned(in.pop().to_integer(1, 256));
    // The space holds its Qdim in one byte: larger products are refused, not wrapped.
    if (q * n > 255) VELMORINT_THROW_BADARG("invalid qdim: " << q * n << " (at most 255 components)");
    w = velmorint_mesh_fem::create_on_mesh(mo, q * n);
    // The space is created with the total number of components; the q by n shape is set only when
    // there is a second dimension.
    if (n != 1) w->mesh_fem().set_qdim_mn(velmor::dim_type(q), velmor::dim_type(n));
    workspace().add_used_by(w, mo);
  }
  out.pop().from_object_id(w->get_id(), MESHFEM_CLASS_ID);
}

} // namespace velmorint
