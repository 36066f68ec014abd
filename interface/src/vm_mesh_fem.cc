// vm_mesh_fem: creates finite element spaces: a plain space on a mesh, or loaded from a
// file or a text, cloned, summed or restricted to some dofs.
#include <fstream>
#include <memory>
#include <sstream>

#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_fem_sum.h"
#include "velmor/velmor_partial_mesh_fem.h"
#include "velmorint.h"
#include "velmorint_args.h"
#include "velmorint_mesh.h"
#include "velmorint_mesh_fem.h"
#include "velmorint_subcommand.h"

namespace velmorint {

namespace {

// The table picks one of these commands by name; its run pops the remaining arguments in order and
// returns the wrapped space, whose id vm_mesh_fem then sends back.
struct sub_vm_mf : public sub_command {
  virtual velmorint_mesh_fem *run(mexargs_in &in) = 0;
};
typedef sub_command_table<sub_vm_mf> table_type;

// The function is a template argument, so each one gives a distinct stateless class that the table
// can register by type.
template <velmorint_mesh_fem *(*F)(mexargs_in &)> struct sub : public sub_vm_mf {
  velmorint_mesh_fem *run(mexargs_in &in) override { return F(in); }
};

int base() { return current_interface_config().base_index; }

// The mesh object of a space read from a file or a text: the one given, or a new mesh
// read by `read` and registered.
template <class READ> velmorint_mesh *mesh_for_reading(mexargs_in &in, READ read) {
  // With a mesh given, read is not called: a text stream passed by the caller is then still at its
  // start when the space is read.
  if (in.remaining()) return to_velmorint_mesh(in.pop());
  // Held by the unique_ptr while reading, so a read that throws frees the mesh; it is released
  // only to be registered.
  std::unique_ptr<velmor::mesh> m(new velmor::mesh);
  read(*m);
  return velmorint_mesh::find_or_wrap(m.release(), 0);
}

velmorint_mesh_fem *load(mexargs_in &in) {
  const std::string name = in.pop().to_string();
  velmorint_mesh *mo = mesh_for_reading(in, [&](velmor::mesh &m) { m.read_from_file(name); });
  velmorint_mesh_fem *w = velmorint_mesh_fem::create_on_mesh(mo);
  w->mesh_fem().read_from_file(name);
  return w;
}

velmorint_mesh_fem *from_string(mexargs_in &in) {
  std::istringstream text(in.pop().to_string());
  velmorint_mesh *mo = mesh_for_reading(in, [&](velmor::mesh &m) { m.read_from_stream(text); });
  velmorint_mesh_fem *w = velmorint_mesh_fem::create_on_mesh(mo);
  // Without a given mesh this goes on in the same stream where the mesh reader stopped, whereas
  // load opens its file by name for each read.
  w->mesh_fem().read_from_stream(text);
  return w;
}

velmorint_mesh_fem *clone(mexargs_in &in) {
  velmorint_mesh_fem *src = to_velmorint_mesh_fem(in.pop());
  // The copy stands on the source's own mesh object, not on a copy of the mesh; the space itself
  // goes through its text form.
  velmorint_mesh *mo = linked_mesh_object(*src);
  velmorint_mesh_fem *w = velmorint_mesh_fem::create_on_mesh(mo);
  std::stringstream text;
  src->mesh_fem().write_to_stream(text);
  w->mesh_fem().read_from_stream(text);
  return w;
}

velmorint_mesh_fem *sum(mexargs_in &in) {
  velmorint_mesh_fem *first = to_velmorint_mesh_fem(in.pop());
  velmorint_mesh *mo = linked_mesh_object(*first);
  velmor::mesh_fem_sum *s = new velmor::mesh_fem_sum(mo->mesh());
  // Wrapped before its members are known, because each pass of the loop needs w to record that the
  // sum uses that member.
  velmorint_mesh_fem *w = velmorint_mesh_fem::find_or_wrap(s, 0);
  std::vector<const velmor::mesh_fem *> members;
  // The first space was popped to find the mesh, so the test for more arguments comes after a
  // member is added: one argument gives a sum of one.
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
  const dal::bit_vector dofs = in.pop().to_bit_vector(nullptr, -base());
  dal::bit_vector rcvs;
  if (in.remaining()) rcvs = in.pop().to_bit_vector(nullptr, -base());
  std::unique_ptr<velmor::partial_mesh_fem> p(new velmor::partial_mesh_fem(src->mesh_fem()));
  // Done while the unique_ptr still owns p, so a throw here frees it. Without a third argument
  // rcvs is empty.
  p->adapt(dofs, rcvs);
  velmorint_mesh_fem *w = velmorint_mesh_fem::find_or_wrap(p.release(), 0);
  workspace().add_used_by(w, src);
  return w;
}

velmorint_mesh_fem *unavailable(mexargs_in &) {
  throw velmorint_bad_arg("this kind of mesh_fem needs level sets, which are not available in this build");
}

// The numbers are the least and most arguments after the name, then the least and most outputs; -1
// sets no upper limit, so sum takes one space or more.
void fill_table(table_type::map_type &t) {
  table_type::add<sub<load>>(t, "load", 1, 2, 0, 1);
  table_type::add<sub<from_string>>(t, "from string", 1, 2, 0, 1);
  table_type::add<sub<clone>>(t, "clone", 1, 1, 0, 1);
  table_type::add<sub<sum>>(t, "sum", 1, -1, 0, 1);
  table_type::add<sub<unavailable>>(t, "levelset", 2, 2, 0, 1);
  table_type::add<sub<unavailable>>(t, "global function", 3, 4, 0, 1);
  table_type::add<sub<partial>>(t, "partial", 2, 3, 0, 1);
}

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
    check_cmd("MeshFem", "MeshFem", in, out, 1, 3, 0, 1);
    velmorint_mesh *mo = to_velmorint_mesh(in.pop());
    unsigned q = 1, n = 1;
    if (in.remaining()) q = unsigned(in.pop().to_integer(1, 256));
    if (in.remaining()) n = unsigned(in.pop().to_integer(1, 256));
    // The space holds its Qdim in one byte: larger products are refused, not wrapped.
    if (q * n > 255) VELMORINT_THROW_BADARG("invalid qdim: " << q * n << " (at most 255 components)");
    w = velmorint_mesh_fem::create_on_mesh(mo, q * n);
    if (n != 1) w->mesh_fem().set_qdim_mn(velmor::dim_type(q), velmor::dim_type(n));
    workspace().add_used_by(w, mo);
  }
  out.pop().from_object_id(w->get_id(), MESHFEM_CLASS_ID);
}

} // namespace velmorint
