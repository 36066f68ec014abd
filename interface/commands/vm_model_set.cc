// vm_model_set: changes a model: its variables, multipliers and data and their values, its
// bricks, the set of active bricks, the time iterations.
#include <climits>
#include <complex>
#include <optional>
#include <sstream>
#include <vector>

#include "lavo/lavo_kernels.h"
#include "contact/velmor_contact_bricks.h"
#include "model/velmor_model_fourth_order.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_region_number.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_pointwise.h"
#include "model/velmor_model_dirichlet.h"
#include "space/velmor_mesh_fem_pool.h"
#include "model/velmor_models.h"
#include "model/velmor_model_nonlinear_elasticity.h"
#include "model/velmor_model_plasticity.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_laws.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/objects/velmorint_models.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using velmor::size_type;

// Turns a sub-command name and its arguments into one change of a model. vm_model_set finds the
// model, opens a change guard on it, lets the table pick the row function by name and commits once
// that function has returned. Row functions pop their arguments from left to right, so the order
// of the pops is the user's syntax and an optional argument can be given only after those before
// it. Rows that add a brick return its number in the user's base, and rows that are given a
// mesh_fem or a mesh_im record the model in the workspace as a user of it.
typedef object_command_table<velmorint_model &> table_type;

// Offset between the user's numbering and the 0-based one used inside: added to a number that goes
// out, subtracted from one that comes in. With a base of 1, brick 0 is shown as 1. Rows that take
// a brick index unchanged do not call it.
int base() { return current_interface_config().base_index; }

// Number of stored copies of a variable or data, from 1 to 10, and 1 when the argument is left
// out. It pops an argument only if one remains, so it has to be the last read of its row.
size_type copies_argument(mexargs_in &in) { return in.remaining() ? size_type(in.pop().to_integer(1, 10)) : 1; }
// The bounds refuse a negative size, which would turn into a huge unsigned number in the cast.
// Zero is accepted.
size_type size_argument(mexargs_in &in) { return size_type(in.pop().to_integer(0, INT_MAX)); }

void clear(mexargs_in &, mexargs_out &, velmorint_model &mo) { mo.model().clear(); }

// Declares a variable on a finite element space. The arguments are read before the model is
// touched, so a bad name, space or number of copies stops the row early.
void add_fem_variable(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
  const size_type copies = copies_argument(in);
  mo.model().add_fem_variable(name, mfo->mesh_fem(), copies);
  // Recorded after the model has taken the variable: if the line above throws, the workspace gets
  // no link between a model and a space it does not use.
  workspace().add_used_by(&mo, mfo);
}

// Declares a variable with an explicit number of components and no mesh_fem, so there is no object
// to record in the workspace.
void add_variable(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  const size_type size = size_argument(in);
  const size_type copies = copies_argument(in);
  mo.model().add_fixed_size_variable(name, size, copies);
}

void resize_variable(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  const size_type size = size_argument(in);
  mo.model().resize_fixed_size_variable(name, size);
}

// The third name is the primal variable the multiplier goes with. It is a required string and
// stands before the optional number of copies.
void add_multiplier(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
  const std::string primal = in.pop().to_string();
  const size_type copies = copies_argument(in);
  mo.model().add_multiplier(name, mfo->mesh_fem(), primal, copies);
  workspace().add_used_by(&mo, mfo);
}

void add_fem_data(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
  // The range 1 to 255 is what fits in a std::uint8_t without wrapping. The dimension precedes the
  // copies: "NAME MF 2" means dimension 2 and one copy, so two copies of scalar data have to be
  // written "NAME MF 1 2".
  const std::uint8_t qdim = in.remaining() ? std::uint8_t(in.pop().to_integer(1, 255)) : 1;
  const size_type copies = copies_argument(in);
  mo.model().add_fem_data(name, mfo->mesh_fem(), qdim, copies);
  workspace().add_used_by(&mo, mfo);
}

// Declares data on a space and fills it in one step. It takes neither a dimension nor a number of
// copies: the model receives only the space and the values.
void add_initialized_fem_data(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(in.pop());
  velmor::model &md = mo.model();
  // The model decides how the values are read, not the array: a complex model takes them as a
  // complex array, a real one as a real array. The other rows that carry values make the same
  // choice.
  if (md.is_complex()) {
    carray v = in.pop().to_carray();
    md.add_initialized_fem_data(name, mfo->mesh_fem(), velmor::model_complex_plain_vector(v.begin(), v.end()));
  } else {
    darray v = in.pop().to_darray();
    md.add_initialized_fem_data(name, mfo->mesh_fem(), velmor::model_real_plain_vector(v.begin(), v.end()));
  }
  workspace().add_used_by(&mo, mfo);
}

void add_data(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  const size_type size = size_argument(in);
  const size_type copies = copies_argument(in);
  mo.model().add_fixed_size_data(name, size, copies);
}

// The size of the data is the number of values given, so there is no size argument; "add data" is
// the row that takes a size and no values.
void add_initialized_data(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  velmor::model &md = mo.model();
  if (md.is_complex()) {
    carray v = in.pop().to_carray();
    md.add_initialized_fixed_size_data(name, velmor::model_complex_plain_vector(v.begin(), v.end()));
  } else {
    darray v = in.pop().to_darray();
    md.add_initialized_fixed_size_data(name, velmor::model_real_plain_vector(v.begin(), v.end()));
  }
}

// Overwrites the values of an existing variable or data. The number of values must be the present
// size: this row does not resize.
void variable(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string name = in.pop().to_string();
  velmor::model &md = mo.model();
  const mexarg_in values = in.pop(); // a copy: the next pop reuses the slot
  // Left out, the index is 0, the first copy, with no shift applied. When given it is in the
  // user's base: with a base of 1, a 2 selects copy 1.
  const size_type copy = in.remaining() ? size_type(in.pop().to_integer(0, 10) - base()) : 0;
  if (md.is_complex()) {
    carray v = values.to_carray();
    // The size is compared through the read accessor first. std::copy does not know the length of
    // its target, so a longer array would be written past the end of the variable. The writable
    // accessor is reached only when the sizes agree.
    LAVO_ASSERT_THROW(md.complex_variable(name, copy).size() == v.size(), "Bad size in assigment");
    std::copy(v.begin(), v.end(), md.set_complex_variable(name, copy).begin());
  } else {
    darray v = values.to_darray();
    LAVO_ASSERT_THROW(md.real_variable(name, copy).size() == v.size(), "Bad size in assigment");
    std::copy(v.begin(), v.end(), md.set_real_variable(name, copy).begin());
  }
}

// Spreads one vector over the model's variables, where "variable" sets a single one by name.
void to_variables(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  velmor::model &md = mo.model();
  if (md.is_complex()) {
    carray v = in.pop().to_carray();
    // The sizes have to be current before the vector is split, because each variable's place in it
    // depends on the sizes of the variables. A space changed since the last update would otherwise
    // shift the pieces.
    md.update_sizes();
    md.to_variables(velmor::model_complex_plain_vector(v.begin(), v.end()));
  } else {
    darray v = in.pop().to_darray();
    md.update_sizes();
    md.to_variables(velmor::model_real_plain_vector(v.begin(), v.end()));
  }
}

// Every brick number is checked before the first one changes: a bad number anywhere in
// the list leaves all bricks as they were.
template <void (velmor::model::*SWITCH)(size_type)>
void switch_bricks(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  // SWITCH is a member function pointer fixed at compile time, so "disable bricks" and "enable
  // bricks" are two instances of this one function with the same checks.
  velmor::model &md = mo.model();
  // The second argument shifts the user's numbers to 0-based ones. With a base of 1, the list 1 3
  // becomes the set {0, 2}. Being a set, it holds a number given twice once.
  const dal::bit_vector bricks = in.pop().to_bit_vector(nullptr, -base());
  // Called only for its check of the number; the record it returns is dropped. It needs a loop of
  // its own, since in one loop with the switch the bricks before a bad number would already have
  // changed.
  for (size_type ib : bricks) md.brick_record(ib);
  for (size_type ib : bricks) (md.*SWITCH)(ib);
}

// Brick rows: the integration method first, the new brick's number (in the user's base)
// as output; the model becomes a user of the objects it was given.
velmorint_mesh_im *mim_argument(mexargs_in &in) { return to_velmorint_mesh_im(in.pop()); }
// A region number; -1, the default of the optional ones, stands for the whole mesh. Any
// other negative number would wrap to a region that does not exist, and the brick would
// assemble nothing.
size_type region_number(mexargs_in &in) {
  // The bounds are checked on the signed value, before the cast, so -2 is refused here and does
  // not become a large unsigned region number.
  const int r = in.pop().to_integer(-1, int(velmor::max_region_number));
  // size_type(-1) is the largest value of the type and serves as the mark for the whole mesh. An
  // ordinary region such as 5 passes through without any base shift, since regions keep the user's
  // own numbers.
  return r < 0 ? size_type(-1) : size_type(r);
}
// For rows where the region may be left out. When something follows the region in the syntax, the
// user writes -1 to keep the whole mesh and still reach the later argument.
size_type region_argument(mexargs_in &in) { return in.remaining() ? region_number(in) : size_type(-1); }
// The region of a Dirichlet condition. The model is assembled at the solve, so a region
// may be set after its condition is added; one the mesh does not hold yet is taken with a
// warning, and the solve refuses it if it still holds no dof then.
size_type dirichlet_region(mexargs_in &in, const velmorint_mesh_im &mimo) {
  // The region is a required argument here: it is popped without asking whether one remains. An
  // explicit -1 is still accepted.
  const size_type region = region_number(in);
  const velmor::mesh &m = mimo.mesh_im().linked_mesh();
  // Three cases need no message: the whole mesh, a region the mesh holds, and a warning level
  // below 2, where building the text would be wasted work.
  if (region == size_type(-1) || m.has_region(region) || lavo::warning_level() < 2) return region;
  std::ostringstream msg;
  msg << "region " << region << " of the mesh is empty now (";
  // The regions the mesh does hold are listed in the message, so that a mistyped number can be
  // recognised at once.
  const dal::bit_vector &ids = m.regions_index();
  if (ids.card() == 0) msg << "the mesh holds no region yet";
  else {
    msg << "its regions:";
    // At most 20 numbers are printed, to keep the warning short on a mesh with many regions.
    size_type shown = 0;
    // The index set is sparse, so the loop walks from its first to its last member and tests each
    // number. For the regions {3, 7} it runs from 3 to 7 and prints two numbers. The count grows
    // only on a printed number, so gaps do not use up the limit.
    for (size_type r = ids.first_true(); r <= ids.last_true() && shown < 20; ++r)
      if (ids.is_in(r)) msg << " " << r, ++shown;
    // With 25 regions 20 are printed and 25 > 20 adds the dots. With exactly 20 the list is
    // complete and no dots appear.
    if (ids.card() > shown) msg << " ...";
  }
  msg << "): set it before the solve, which refuses a Dirichlet condition on a region that holds no dof";
  // Only a warning: the region is returned unchanged and the condition is still added, which lets
  // a script define the region afterwards.
  lavo::issue_warning(2, __FILE__, __LINE__, msg.str());
  return region;
}
// Common end of the rows that are given an integration method. Callers write the call that adds
// the brick as the last argument, so it has finished before this body starts: if it throws, no
// dependency is recorded and no number is returned.
void brick_added(mexargs_out &out, velmorint_model &mo, velmor_object *used, size_type ib) {
  workspace().add_used_by(&mo, used);
  out.pop().from_integer(int(ib) + base());
}

// The plainest brick row, and the pattern of the others: integration method, names, optional
// region, then the library call inside brick_added.
void add_Laplacian_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo, velmor::add_Laplacian_brick(mo.model(), mimo->mesh_im(), var, region));
}

void add_generic_elliptic_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  // Declarators of one declaration are initialised from left to right, each complete before the
  // next, so these pops have a fixed order. The same two pops written as arguments of one call
  // would have none.
  const std::string var = in.pop().to_string(), data = in.pop().to_string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo, velmor::add_generic_elliptic_brick(mo.model(), mimo->mesh_im(), var, data, region));
}

// Adds a source term. The optional direct name comes after the optional region, so a user who
// wants it on the whole mesh has to write -1 for the region.
void add_source_term_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), data = in.pop().to_string();
  const size_type region = region_argument(in);
  const std::string direct = in.remaining() ? in.pop().to_string() : std::string();
  brick_added(out, mo, mimo,
              velmor::add_source_term_brick(mo.model(), mimo->mesh_im(), var, data, region, direct));
}

// The region is required here, unlike in the plain source term row: region_number pops it without
// a default.
void add_normal_source_term_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), data = in.pop().to_string();
  const size_type region = region_number(in);
  brick_added(out, mo, mimo, velmor::add_normal_source_term_brick(mo.model(), mimo->mesh_im(), var, data, region));
}

// The brick added by add(m), m being the multiplier argument read as a variable name
// (std::string), a space (a mesh_fem object, which gains the model as a user) or a degree
// (unsigned).
template <class ADD> size_type with_multiplier(const mexarg_in &mult, velmorint_model &mo, ADD add) {
  // The tests go from the specific to the general: a string is a variable name, an object id is a
  // space, and what is left has to be a number. Each case calls add with a different type, so add
  // must compile for a std::string, a mesh_fem and an unsigned.
  if (mult.is_string()) return add(mult.to_string());
  if (mult.is_object_id()) {
    velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(mult);
    // The brick comes first and the link to the space second, so a refused brick leaves no link
    // behind. The caller then records the integration method through brick_added.
    const size_type ib = add(mfo->mesh_fem());
    workspace().add_used_by(&mo, mfo);
    return ib;
  }
  // The range keeps a negative degree from wrapping in the cast to unsigned. Anything that is not
  // a number fails in to_integer, before a brick is added.
  return add(unsigned(mult.to_integer(0, 255)));
}

void add_Dirichlet_condition_with_multipliers(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  // Kept as a copy and interpreted only later: the region and the data name still have to be
  // popped, and what to do with the multiplier depends on its type.
  const mexarg_in mult = in.pop();
  const size_type region = dirichlet_region(in, *mimo);
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  velmor::model &md = mo.model();
  const velmor::mesh_im &mim = mimo->mesh_im();
  // The generic lambda is instantiated once for each kind of multiplier, and overload resolution
  // then picks the library function for a name, a space or a degree. The references it captures
  // are used only during this call.
  brick_added(out, mo, mimo, with_multiplier(mult, mo, [&](const auto &m) {
                return velmor::add_Dirichlet_condition_with_multipliers(md, mim, var, m, region, data);
              }));
}

// Imposes the condition with a penalty coefficient and no multiplier. The coefficient is given as
// a number, not as the name of a data.
void add_Dirichlet_condition_with_penalization(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const double coeff = in.pop().to_scalar();
  const size_type region = dirichlet_region(in, *mimo);
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  // The space is optional and comes last, so it can be given only after a data name. Without it a
  // null pointer reaches the library call.
  velmorint_mesh_fem *mfo = in.remaining() ? to_velmorint_mesh_fem(in.pop()) : nullptr;
  const size_type ib = velmor::add_Dirichlet_condition_with_penalization(
      mo.model(), mimo->mesh_im(), var, coeff, region, data, mfo ? &mfo->mesh_fem() : nullptr);
  // Only a space that was really given gets a link, and only once the brick exists. The
  // integration method is recorded separately by brick_added.
  if (mfo) workspace().add_used_by(&mo, mfo);
  brick_added(out, mo, mimo, ib);
}

// u.n = r: a degree gives a scalar Lagrange multiplier space on the variable's mesh.
void add_normal_Dirichlet_condition_with_multipliers(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const mexarg_in mult = in.pop();
  const size_type region = dirichlet_region(in, *mimo);
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  velmor::model &md = mo.model();
  const velmor::mesh_im &mim = mimo->mesh_im();
  brick_added(out, mo, mimo, with_multiplier(mult, mo, [&](const auto &m) {
                // The test has to be made at compile time, because m has one fixed type in each
                // instance. Only the unsigned instance builds a space from the degree; the name
                // and space instances pass m on as it is. The last argument of the space is 1
                // because u.n has a single component, whatever the dimension of u.
                if constexpr (std::is_same_v<std::decay_t<decltype(m)>, unsigned>)
                  return velmor::add_normal_Dirichlet_condition_with_multipliers(
                      md, mim, var,
                      velmor::classical_lagrange_mesh_fem(md.mesh_fem_of_variable(var).linked_mesh(),
                                                          bgeot::short_type(m), 1),
                      region, data);
                else
                  return velmor::add_normal_Dirichlet_condition_with_multipliers(md, mim, var, m, region, data);
              }));
}

// Penalised form of the normal condition. It reads its arguments exactly as the plain penalised
// row does, down to the optional space at the end; only the library function differs.
void add_normal_Dirichlet_condition_with_penalization(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const double coeff = in.pop().to_scalar();
  const size_type region = dirichlet_region(in, *mimo);
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  velmorint_mesh_fem *mfo = in.remaining() ? to_velmorint_mesh_fem(in.pop()) : nullptr;
  const size_type ib = velmor::add_normal_Dirichlet_condition_with_penalization(
      mo.model(), mimo->mesh_im(), var, coeff, region, data, mfo ? &mfo->mesh_fem() : nullptr);
  if (mfo) workspace().add_used_by(&mo, mfo); // the brick keeps the projection space
  brick_added(out, mo, mimo, ib);
}

// H u = r; the multiplier is a variable name, a space or a degree.
void add_generalized_Dirichlet_condition_with_multipliers(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const mexarg_in mult = in.pop();
  const size_type region = dirichlet_region(in, *mimo);
  // Both names are required here, the right-hand side first and the matrix H second. In the other
  // Dirichlet rows the data name may be left out.
  const std::string data = in.pop().to_string(), H = in.pop().to_string();
  velmor::model &md = mo.model();
  const velmor::mesh_im &mim = mimo->mesh_im();
  brick_added(out, mo, mimo, with_multiplier(mult, mo, [&](const auto &m) {
                return velmor::add_generalized_Dirichlet_condition_with_multipliers(md, mim, var, m, region, data, H);
              }));
}

void add_generalized_Dirichlet_condition_with_penalization(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const double coeff = in.pop().to_scalar();
  const size_type region = dirichlet_region(in, *mimo);
  const std::string data = in.pop().to_string(), H = in.pop().to_string();
  // The only optional argument of this row: data and H are popped before it without a test, so it
  // is the seventh argument when present.
  velmorint_mesh_fem *mfo = in.remaining() ? to_velmorint_mesh_fem(in.pop()) : nullptr;
  const size_type ib = velmor::add_generalized_Dirichlet_condition_with_penalization(
      mo.model(), mimo->mesh_im(), var, coeff, region, data, H, mfo ? &mfo->mesh_fem() : nullptr);
  if (mfo) workspace().add_used_by(&mo, mfo); // the brick keeps the projection space
  brick_added(out, mo, mimo, ib);
}

void add_isotropic_linearized_elasticity_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  // The two coefficients are names of data in the model, not numbers, and lambda comes before mu.
  // Both are strings, so a swap would not be noticed here.
  const std::string var = in.pop().to_string(), lambda = in.pop().to_string(), mu = in.pop().to_string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo,
              velmor::add_isotropic_linearized_elasticity_brick(mo.model(), mimo->mesh_im(), var, lambda, mu, region));
}

// Couples a variable with a pressure. Here the region comes before the optional coefficient name,
// the reverse of the mass brick; the order of the two pops keeps that syntax.
void add_linear_incompressibility_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), pressure = in.pop().to_string();
  const size_type region = region_argument(in);
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  brick_added(out, mo, mimo,
              velmor::add_linear_incompressibility(mo.model(), mimo->mesh_im(), var, pressure, region, data));
}

void add_mass_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  // The density stands before the region, so a region can be given only after a density name. With
  // two arguments after the method, "VAR X", X is read as the density and the region stays the
  // whole mesh.
  const std::string density = in.remaining() ? in.pop().to_string() : std::string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo, velmor::add_mass_brick(mo.model(), mimo->mesh_im(), var, density, region));
}

// Time derivative term of first order. The name of the time step is required and comes right after
// the variable; the density and the region are optional and come in the same order as for the mass
// brick.
void add_basic_d_on_dt_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), dt = in.pop().to_string();
  const std::string density = in.remaining() ? in.pop().to_string() : std::string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo, velmor::add_basic_d_on_dt_brick(mo.model(), mimo->mesh_im(), var, dt, density, region));
}

void add_basic_d2_on_dt2_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  // Four names follow the integration method in a fixed order: the variable, v, dt and alpha. All
  // are strings, so only their position tells them apart. The declarations are split in two, but
  // the pops still run in this order.
  const std::string var = in.pop().to_string(), v = in.pop().to_string();
  const std::string dt = in.pop().to_string(), alpha = in.pop().to_string();
  const std::string density = in.remaining() ? in.pop().to_string() : std::string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo,
              velmor::add_basic_d2_on_dt2_brick(mo.model(), mimo->mesh_im(), var, v, dt, alpha, density, region));
}

void add_basic_nonlinear_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), f = in.pop().to_string(), dfdu = in.pop().to_string();
  // The user gives the data name before the region, while the library call takes the region before
  // the data. Reading both into named constants first keeps the two orders apart.
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo,
              velmor::add_basic_nonlinear_brick(mo.model(), mimo->mesh_im(), var, f, dfdu, region, data));
}

void add_Helmholtz_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), k = in.pop().to_string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo, velmor::add_Helmholtz_brick(mo.model(), mimo->mesh_im(), var, k, region));
}

// The region is required: there is no default to the whole mesh in this row, unlike in the
// Helmholtz row.
void add_Fourier_Robin_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), q = in.pop().to_string();
  const size_type region = region_number(in);
  brick_added(out, mo, mimo, velmor::add_Fourier_Robin_brick(mo.model(), mimo->mesh_im(), var, q, region));
}

// Private data: the matrix argument must have the model's complexity and a sparse
// storage. Checked before a brick is added or changed, so that a refused matrix leaves
// the model as it was.
void check_private_matrix(const sparse_storage &B, const velmor::model &md) {
  // The complexities must agree in both directions. A complex matrix would lose its imaginary part
  // in a real model, and a real one is refused for a complex model too, since transfer_matrix
  // reads the complex view there without converting.
  if (B.is_complex() && !md.is_complex()) throw velmorint_bad_arg("Complex constraint for a real model");
  if (!B.is_complex() && md.is_complex()) throw velmorint_bad_arg("Real constraint for a complex model");
  // A storage is accepted when it is compressed columns, write-optimised columns or a native
  // matrix of the host language. These are the forms transfer_matrix knows how to read; any other
  // one stops here.
  if (B.storage() != sparse_storage::CSC && B.storage() != sparse_storage::WSC && !B.native())
    throw velmorint_bad_arg("Constraint matrix should be a sparse matrix");
}

// Copies B into M from one of two sources: the write-optimised matrix when wsc is not null,
// otherwise the compressed columns csc. B itself gives only the shape. Both sources are parameters
// so that the real and the complex case share this code.
template <typename T, typename REF, typename WSC>
void copy_sparse(const sparse_storage &B, const REF &csc, const WSC *wsc, lavo::col_matrix<lavo::wsvector<T>> &M) {
  // M is replaced by a fresh matrix of B's shape, so entries of an earlier private matrix do not
  // survive and a different shape is allowed.
  M = lavo::col_matrix<lavo::wsvector<T>>(B.nrows(), B.ncols());
  // A non-null pointer means csc is only an empty placeholder, so the function returns before the
  // loop that reads it.
  if (wsc) {
    for (size_type j = 0; j < wsc->ncols(); ++j) M.col(j) = wsc->col(j);
    return;
  }
  // In compressed columns jc[j] to jc[j + 1] - 1 are the positions of column j, ir holds the row
  // and pr the value at each. With jc = {0, 2, 2, 3}, column 0 has entries 0 and 1, column 1 is
  // empty and column 2 has entry 2. A matrix without columns runs no iteration.
  for (size_type j = 0; j < csc.ncols(); ++j)
    for (size_type k = csc.jc[j]; k < csc.jc[j + 1]; ++k) M.col(j).write_element(csc.ir[k], csc.pr[k]);
}

// B (checked by check_private_matrix) into the brick's private matrix, from compressed
// columns or write-optimised columns.
void transfer_matrix(sparse_storage &B, velmor::model &md, size_type ib) {
  // A native matrix is read through the compressed-column view, so it is excluded before its
  // storage is looked at.
  const bool wsc = !B.native() && B.storage() == sparse_storage::WSC;
  if (md.is_complex()) {
    // M refers to the matrix held by the brick, so the copy writes straight into the model. The
    // caller must have run check_private_matrix: from here on the model's complexity alone decides
    // which view of B is read.
    auto &M = velmor::set_private_data_brick_complex_matrix(md, ib);
    // The source that is not used still needs a value of the right type: a default compressed view
    // in one call, a typed null pointer in the other. The type of that null pointer lets the
    // template deduce WSC.
    if (wsc)
      copy_sparse(B, sparse_storage::t_cscref_c(), &B.cplx_wsc(), M);
    else
      copy_sparse(B, B.cplx_csc(), static_cast<const sparse_storage::t_wscmat_c *>(nullptr), M);
  } else {
    auto &M = velmor::set_private_data_brick_real_matrix(md, ib);
    // Same choice as in the complex branch, with the real views. Both calls fill the same M.
    if (wsc)
      copy_sparse(B, sparse_storage::t_cscref_r(), &B.real_wsc(), M);
    else
      copy_sparse(B, B.real_csc(), static_cast<const sparse_storage::t_wscmat_r *>(nullptr), M);
  }
}

// The values L, read with the model's complexity before a brick is added or changed.
struct private_rhs {
  // Only one of the two vectors is filled, the one that matches the model's complexity; the other
  // stays empty.
  std::vector<double> real;
  std::vector<std::complex<double>> complex;
  // Reading the values here, and not in transfer, makes an unreadable argument fail while the
  // model is still untouched.
  private_rhs(const mexarg_in &a, const velmor::model &md) {
    if (md.is_complex()) {
      carray L = a.to_carray();
      complex.assign(L.begin(), L.end());
    } else {
      darray L = a.to_darray();
      real.assign(L.begin(), L.end());
    }
  }
  // Chooses the vector by the model's complexity again, so it has to be given the model the object
  // was built with. assign replaces the whole right-hand side and takes the new length, so an
  // earlier one of another size leaves nothing behind.
  void transfer(velmor::model &md, size_type ib) const {
    if (md.is_complex())
      velmor::set_private_data_brick_complex_rhs(md, ib).assign(complex.begin(), complex.end());
    else
      velmor::set_private_data_brick_real_rhs(md, ib).assign(real.begin(), real.end());
  }
};

// Adds the constraint B u = L with a multiplier. No integration method or space is given, so there
// is nothing to record in the workspace and the number is returned directly, not through
// brick_added.
void add_constraint_with_multipliers(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string var = in.pop().to_string(), mult = in.pop().to_string();
  // The handle keeps the storage alive until transfer_matrix has copied it into the brick below.
  psparse_storage B = in.pop().to_sparse();
  velmor::model &md = mo.model();
  check_private_matrix(*B, md);
  const private_rhs L(in.pop(), md);
  // The brick is created without its matrix and values; the two calls after it fill them in. They
  // need ib, so the order cannot change, and everything that can be checked beforehand has been.
  const size_type ib = velmor::add_constraint_with_multipliers(md, var, mult);
  transfer_matrix(*B, md, ib);
  L.transfer(md, ib);
  out.pop().from_integer(int(ib) + base());
}

void add_constraint_with_penalization(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string var = in.pop().to_string();
  // The coefficient takes the place of the multiplier name, so the matrix and the values stay
  // third and fourth as in the multiplier row.
  const double coeff = in.pop().to_scalar();
  psparse_storage B = in.pop().to_sparse();
  velmor::model &md = mo.model();
  check_private_matrix(*B, md);
  const private_rhs L(in.pop(), md);
  const size_type ib = velmor::add_constraint_with_penalization(md, var, coeff);
  transfer_matrix(*B, md, ib);
  L.transfer(md, ib);
  out.pop().from_integer(int(ib) + base());
}

// The fourth and fifth integers are the symmetric and coercive flags, each set by 1.
void add_explicit_matrix(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  // Two variable names, because the matrix may couple two different ones. To add a matrix on a
  // single variable, the same name is given twice.
  const std::string v1 = in.pop().to_string(), v2 = in.pop().to_string();
  psparse_storage B = in.pop().to_sparse();
  // The && protects the pop: with no argument left nothing is popped and the flag is false. The
  // coercive flag can therefore be given only after the symmetric one.
  const bool symmetric = in.remaining() && in.pop().to_integer(0, 1) == 1;
  const bool coercive = in.remaining() && in.pop().to_integer(0, 1) == 1;
  velmor::model &md = mo.model();
  check_private_matrix(*B, md);
  const size_type ib = velmor::add_explicit_matrix(md, v1, v2, symmetric, coercive);
  transfer_matrix(*B, md, ib);
  out.pop().from_integer(int(ib) + base());
}

void add_explicit_rhs(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string var = in.pop().to_string();
  velmor::model &md = mo.model();
  // The values are read before the brick is added, so an unreadable vector does not leave a brick
  // with an empty right-hand side.
  const private_rhs L(in.pop(), md);
  const size_type ib = velmor::add_explicit_rhs(md, var);
  L.transfer(md, ib);
  out.pop().from_integer(int(ib) + base());
}

// Replaces the matrix of a brick that already exists, such as one made by a constraint row or by
// "add explicit matrix".
void set_private_matrix(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  // This number is in the user's base and matches what the adding rows returned: with a base of 1,
  // a brick returned as 4 is index 3 here.
  const size_type ib = size_type(in.pop().to_integer() - base());
  psparse_storage B = in.pop().to_sparse();
  // Checked before transfer_matrix, which takes a writable reference to the brick's matrix and
  // resets it before copying.
  check_private_matrix(*B, mo.model());
  transfer_matrix(*B, mo.model(), ib);
}

void set_private_rhs(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const size_type ib = size_type(in.pop().to_integer() - base());
  // Reading the values needs only the model's complexity, not the brick, so a bad array is refused
  // before the brick is reached.
  const private_rhs L(in.pop(), mo.model());
  L.transfer(mo.model(), ib);
}

// The law is looked up with the dimension of the integration method's mesh.
void add_nonlinear_elasticity_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), lawname = in.pop().to_string(), data = in.pop().to_string();
  const size_type region = region_argument(in);
  // The dimension is taken from the mesh and not from the user, so the same law name can give a
  // different law on a plane mesh and on a solid one. The lookup comes before the brick is added,
  // so an unknown name leaves nothing half done.
  const velmor::abstract_hyperelastic_law *law =
      hyperelastic_law_from_name(lawname, mimo->mesh_im().linked_mesh().dim());
  brick_added(out, mo, mimo,
              velmor::add_nonlinear_elasticity_brick(mo.model(), mimo->mesh_im(), var, *law, data, region));
}

void add_elastoplasticity_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  // The projection name comes before the variable, unlike in the other rows, where the variable
  // follows the integration method directly.
  const std::string projname = in.pop().to_string(), var = in.pop().to_string();
  const std::string lambda = in.pop().to_string(), mu = in.pop().to_string();
  // sigma is the last required name. With lambda, mu and the threshold that makes six strings in a
  // row after the method, told apart only by position.
  const std::string threshold = in.pop().to_string(), sigma = in.pop().to_string();
  const size_type region = region_argument(in);
  const velmor::abstract_constraints_projection *proj = constraints_projection_from_name(projname);
  brick_added(out, mo, mimo,
              velmor::add_elastoplasticity_brick(mo.model(), mimo->mesh_im(), *proj, var, lambda, mu, threshold, sigma,
                                                 region));
}

// Fourth order term with one data name. The Kirchhoff-Love row below takes two, D and nu, in its
// place.
void add_bilaplacian_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), data = in.pop().to_string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo, velmor::add_bilaplacian_brick(mo.model(), mimo->mesh_im(), var, data, region));
}

void add_Kirchhoff_Love_plate_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), D = in.pop().to_string(), nu = in.pop().to_string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo,
              velmor::add_Kirchhoff_Love_plate_brick(mo.model(), mimo->mesh_im(), var, D, nu, region));
}

void add_Kirchhoff_Love_Neumann_term_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), M = in.pop().to_string(), divM = in.pop().to_string();
  // The region is required: this boundary term and the normal derivative source term below have no
  // default to the whole mesh.
  const size_type region = region_number(in);
  brick_added(out, mo, mimo,
              velmor::add_Kirchhoff_Love_Neumann_term_brick(mo.model(), mimo->mesh_im(), var, M, divM, region));
}

void add_normal_derivative_source_term_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), data = in.pop().to_string();
  const size_type region = region_number(in);
  brick_added(out, mo, mimo,
              velmor::add_normal_derivative_source_term_brick(mo.model(), mimo->mesh_im(), var, data, region));
}

// The multiplier is a degree, a variable name or a space; then the region, an optional
// data name and an optional flag (impose the normal derivative of the data).
void add_normal_derivative_Dirichlet_condition_with_multipliers(mexargs_in &in, mexargs_out &out,
                                                                velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const mexarg_in mult = in.pop();
  const size_type region = dirichlet_region(in, *mimo);
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  // The flag comes after the data name, so it can be given only together with one. Left out, it is
  // false.
  const bool derive = in.remaining() ? in.pop().to_integer(0, 1) != 0 : false;
  velmor::model &md = mo.model();
  size_type ib;
  // An integer is tested first here, then a string, and anything else is taken as a space, so a
  // wrong type fails in the conversion to a mesh_fem. The three calls differ only in the type of
  // the multiplier argument.
  if (mult.is_integer()) {
    ib = velmor::add_normal_derivative_Dirichlet_condition_with_multipliers(
        md, mimo->mesh_im(), var, unsigned(mult.to_integer()), region, data, derive);
  } else if (mult.is_string()) {
    ib = velmor::add_normal_derivative_Dirichlet_condition_with_multipliers(md, mimo->mesh_im(), var,
                                                                            mult.to_string(), region, data, derive);
  } else {
    velmorint_mesh_fem *mfo = to_velmorint_mesh_fem(mult);
    ib = velmor::add_normal_derivative_Dirichlet_condition_with_multipliers(md, mimo->mesh_im(), var,
                                                                            mfo->mesh_fem(), region, data, derive);
    // Only the space case brings in an object the model depends on besides the integration method;
    // a degree or a name needs no link here.
    workspace().add_used_by(&mo, mfo);
  }
  brick_added(out, mo, mimo, ib);
}

// Penalised form: a number replaces the multiplier. It takes the same optional data name and flag,
// and no projection space.
void add_normal_derivative_Dirichlet_condition_with_penalization(mexargs_in &in, mexargs_out &out,
                                                                 velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string();
  const double coeff = in.pop().to_scalar();
  const size_type region = dirichlet_region(in, *mimo);
  const std::string data = in.remaining() ? in.pop().to_string() : std::string();
  const bool derive = in.remaining() ? in.pop().to_integer(0, 1) != 0 : false;
  brick_added(out, mo, mimo,
              velmor::add_normal_derivative_Dirichlet_condition_with_penalization(mo.model(), mimo->mesh_im(), var,
                                                                                  coeff, region, data, derive));
}

// The multiplier is a name only, so the variable must be given by name and no degree or space is
// accepted, unlike in the Dirichlet rows.
void add_nonlinear_incompressibility_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), mult = in.pop().to_string();
  const size_type region = region_argument(in);
  brick_added(out, mo, mimo,
              velmor::add_nonlinear_incompressibility_brick(mo.model(), mimo->mesh_im(), var, mult, region));
}

// The brick number is passed unchanged, as a 0-based index.
void change_penalization_coeff(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  // Popped in a statement of its own. Written as two arguments of the call below, the index and
  // the coefficient could be popped in either order, because C++ does not fix the order in which
  // arguments are evaluated.
  const int ib = in.pop().to_integer();
  velmor::change_penalization_coeff(mo.model(), size_type(ib), in.pop().to_scalar());
}

void add_theta_method_dispatcher(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  // These are brick numbers in the user's base, as the adding rows returned them; the shift makes
  // them 0-based for the model.
  const dal::bit_vector bricks = in.pop().to_bit_vector(nullptr, -base());
  // A name, not a number: theta has to be read as a string and is passed to the library as such.
  const std::string theta = in.pop().to_string();
  velmor::add_theta_method_dispatcher(mo.model(), bricks, theta);
}

void add_midpoint_dispatcher(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  velmor::add_midpoint_dispatcher(mo.model(), in.pop().to_bit_vector(nullptr, -base()));
}

// Works on the model's variables through four names, two variables and two parameters. It takes no
// brick number, unlike the Newmark row.
void velocity_update_for_order_two_theta_method(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const std::string U = in.pop().to_string(), V = in.pop().to_string();
  const std::string dt = in.pop().to_string(), theta = in.pop().to_string();
  velmor::velocity_update_for_order_two_theta_method(mo.model(), U, V, dt, theta);
}

// The brick number is passed unchanged, as a 0-based index.
void velocity_update_for_Newmark_scheme(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  // Read first and kept, since five names follow it. They are popped in the order U, V, s, t, tp,
  // which is also the order of the library call.
  const int ib = in.pop().to_integer();
  const std::string U = in.pop().to_string(), V = in.pop().to_string();
  const std::string s = in.pop().to_string(), t = in.pop().to_string(), tp = in.pop().to_string();
  velmor::velocity_update_for_Newmark_scheme(mo.model(), size_type(ib), U, V, s, t, tp);
}

void first_iter(mexargs_in &, mexargs_out &, velmorint_model &mo) { mo.model().first_iter(); }
void next_iter(mexargs_in &, mexargs_out &, velmorint_model &mo) { mo.model().next_iter(); }

// ---------------------------------------------------------------- contact bricks

bool flag_argument(mexargs_in &in) { return in.remaining() && in.pop().to_integer(0, 1) != 0; }

// A real sparse argument ("complex" names the error of a complex one), its storage held.
psparse_storage real_sparse_argument(mexargs_in &in, const char *complex) {
  psparse_storage s = in.pop().to_sparse();
  // The contact matrices are stored as real ones, so a complex argument is refused here, before
  // its real view is asked for. The caller supplies the text so that the error names the argument.
  if (s->is_complex()) throw velmorint_bad_arg(complex);
  return s;
}

// dst := the matrix held by s, from its compressed-column view or its write-optimised
// matrix ("dimensions mismatch" unless the shapes agree; an empty matrix changes nothing).
void copy_sparse(const sparse_storage &s, velmor::contact_row_matrix &dst, const char *not_sparse) {
  // The two accepted storages are read through different views, and any other one throws with the
  // caller's text. The const_cast is there because the accessor of the write-optimised matrix is
  // not const; the matrix is only read.
  if (s.storage() == sparse_storage::CSC)
    lavo::copy(s.real_csc(), dst);
  else if (s.storage() == sparse_storage::WSC)
    lavo::copy(const_cast<sparse_storage &>(s).real_wsc(), dst);
  else
    throw velmorint_bad_arg(not_sparse);
}

// The target is built with the shape of s, so the shapes agree and the copy cannot fail on them.
// It is also a separate object: an unsupported storage throws here, before a brick is involved.
velmor::contact_row_matrix contact_matrix(const sparse_storage &s, const char *not_sparse) {
  velmor::contact_row_matrix M(s.nrows(), s.ncols());
  copy_sparse(s, M, not_sparse);
  return M;
}

// One row for two bricks, with and without friction. The user does not name the case: the type of
// the fourth argument decides it.
void add_basic_contact_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string var = in.pop().to_string(), mult_n = in.pop().to_string(), third = in.pop().to_string();
  // Looks at the fourth argument without popping it. In "U MULT_N R BN" it is the matrix, so third
  // is r. In "U MULT_N MULT_T R BN BT FRICTION" it is the string r, so third is the tangent
  // multiplier. The row needs at least four arguments, so there is one to look at.
  const bool friction = in.front().is_string();
  const std::string r = friction ? in.pop().to_string() : third;
  const psparse_storage BN = real_sparse_argument(in, "Complex matrix not allowed");
  psparse_storage BT;
  std::string friction_coeff;
  if (friction) {
    BT = real_sparse_argument(in, "Complex matrix not allowed");
    friction_coeff = in.pop().to_string();
  }
  const std::string gap = in.remaining() ? in.pop().to_string() : std::string();
  const std::string alpha = in.remaining() ? in.pop().to_string() : std::string();
  // The last three arguments are shared by both forms and read after the branch. Each can be given
  // only if the ones before it are: gap, then alpha, then the flag.
  const bool symmetric = flag_argument(in);
  // Converted once all arguments are read and before the brick is added, so a matrix in an
  // unsupported storage adds nothing.
  const velmor::contact_row_matrix bn = contact_matrix(*BN, "Matrix BN should be a sparse matrix");
  size_type ib;
  if (friction) {
    const velmor::contact_row_matrix bt = contact_matrix(*BT, "Matrix BT should be a sparse matrix");
    ib = velmor::add_basic_contact_brick(mo.model(), var, mult_n, third, r, bn, bt, friction_coeff, gap, alpha,
                                         symmetric);
  } else {
    ib = velmor::add_basic_contact_brick(mo.model(), var, mult_n, r, bn, gap, alpha, symmetric);
  }
  out.pop().from_integer(int(ib) + base());
}

// The brick index is passed unchanged, as a 0-based index. The matrix is converted before
// the brick is reached (reaching it marks its terms outdated).
void contact_brick_set_BN(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const int ib = in.pop().to_integer();
  const psparse_storage B = real_sparse_argument(in, "BN should be a real matrix");
  // The row matrix is a temporary with the argument's own shape. The copy into the brick below is
  // where that shape meets the brick's, and they have to agree unless the matrix is empty.
  const velmor::contact_row_matrix BN = contact_matrix(*B, "BN should be a sparse matrix");
  lavo::copy(BN, velmor::contact_brick_set_BN1(mo.model(), size_type(ib)));
}

// Tangent counterpart of the row above, with the same order of work: index, matrix, conversion,
// and only then the brick.
void contact_brick_set_BT(mexargs_in &in, mexargs_out &, velmorint_model &mo) {
  const int ib = in.pop().to_integer();
  const psparse_storage B = real_sparse_argument(in, "BT should be a real matrix");
  const velmor::contact_row_matrix BT = contact_matrix(*B, "BT should be a sparse matrix");
  lavo::copy(BT, velmor::contact_brick_set_BT1(mo.model(), size_type(ib)));
}

// As in the basic contact row, the type of one argument selects friction. The integration method
// comes first, so it is the fifth argument that is looked at: a region number without friction,
// the string r with it.
void add_contact_with_rigid_obstacle_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), mult_n = in.pop().to_string(), third = in.pop().to_string();
  size_type ib;
  if (in.front().is_string()) { // with friction: the tangent multiplier came third
    const std::string r = in.pop().to_string(), friction_coeff = in.pop().to_string();
    const size_type region = region_number(in);
    const std::string obstacle = in.pop().to_string();
    const bool symmetric = flag_argument(in);
    ib = velmor::add_contact_with_friction_with_rigid_obstacle_brick(mo.model(), mimo->mesh_im(), var, mult_n, third,
                                                                     r, friction_coeff, region, obstacle, symmetric);
  } else {
    // In the frictionless form third is r and the number just seen is the region. From there on
    // both forms read the region, the obstacle and the flag in the same order.
    const size_type region = region_number(in);
    const std::string obstacle = in.pop().to_string();
    const bool symmetric = flag_argument(in);
    ib = velmor::add_contact_with_rigid_obstacle_brick(mo.model(), mimo->mesh_im(), var, mult_n, third, region,
                                                       obstacle, symmetric);
  }
  brick_added(out, mo, mimo, ib);
}

// Left out, the option is 1. There is no range check here: the integer goes to the library
// function as it is.
int option_argument(mexargs_in &in) { return in.remaining() ? in.pop().to_integer() : 1; }
// For optional data names at the end of a row. Several calls in a row fill the names from left to
// right, so a later one can be given only after the earlier ones.
std::string optional_name(mexargs_in &in) { return in.remaining() ? in.pop().to_string() : std::string(); }

void add_continuous_contact_with_rigid_obstacle_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), mult = in.pop().to_string();
  // Here the obstacle comes before r, while "add contact with rigid obstacle brick" takes r
  // earlier and the obstacle after the region.
  const std::string obstacle = in.pop().to_string(), r = in.pop().to_string();
  const size_type region = region_number(in);
  const int option = option_argument(in);
  brick_added(out, mo, mimo,
              velmor::add_continuous_contact_with_rigid_obstacle_brick(mo.model(), mimo->mesh_im(), var, mult,
                                                                      obstacle, r, region, option));
}

void add_continuous_contact_with_friction_with_rigid_obstacle_brick(mexargs_in &in, mexargs_out &out,
                                                                    velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), mult = in.pop().to_string();
  const std::string obstacle = in.pop().to_string(), r = in.pop().to_string();
  // Friction has a row of its own here, so the friction coefficient is a required argument and no
  // type has to be looked at to find the form.
  const std::string friction_coeff = in.pop().to_string();
  const size_type region = region_number(in);
  const int option = option_argument(in);
  // The two initialisers run in order, so alpha takes the next argument and wt the one after. With
  // eight arguments nothing is left for either, since the option was the eighth.
  const std::string alpha = optional_name(in), wt = optional_name(in);
  brick_added(out, mo, mimo,
              velmor::add_continuous_contact_with_friction_with_rigid_obstacle_brick(
                  mo.model(), mimo->mesh_im(), var, mult, obstacle, r, friction_coeff, region, option, alpha, wt));
}

// Penalised form without a multiplier: the obstacle follows the variable directly, so the
// positions are one less than in the continuous row.
void add_penalized_contact_with_rigid_obstacle_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), obstacle = in.pop().to_string(), r = in.pop().to_string();
  const size_type region = region_number(in);
  const int option = option_argument(in);
  const std::string stress = optional_name(in);
  brick_added(out, mo, mimo,
              velmor::add_penalized_contact_with_rigid_obstacle_brick(mo.model(), mimo->mesh_im(), var, obstacle, r,
                                                                     region, option, stress));
}

void add_penalized_contact_with_friction_with_rigid_obstacle_brick(mexargs_in &in, mexargs_out &out,
                                                                   velmorint_model &mo) {
  velmorint_mesh_im *mimo = mim_argument(in);
  const std::string var = in.pop().to_string(), obstacle = in.pop().to_string(), r = in.pop().to_string();
  const std::string friction_coeff = in.pop().to_string();
  const size_type region = region_number(in);
  const int option = option_argument(in);
  // Up to three optional names, in this order. To give wt, the user has to give the option, the
  // stress name and alpha as well.
  const std::string stress = optional_name(in), alpha = optional_name(in), wt = optional_name(in);
  brick_added(out, mo, mimo,
              velmor::add_penalized_contact_with_friction_with_rigid_obstacle_brick(
                  mo.model(), mimo->mesh_im(), var, obstacle, r, friction_coeff, region, option, stress, alpha, wt));
}

// Contact between two surfaces, in four possible forms: one or two integration methods, each with
// or without friction. Two looks at the type of the next argument sort them out.
void add_nonmatching_meshes_contact_brick(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  // mim2 starts equal to mim1, which is already set by its own initialiser. It stays so when the
  // user gives one method for both surfaces.
  velmorint_mesh_im *mim1 = mim_argument(in), *mim2 = mim1;
  std::string u1, u2;
  // A string after the first method is the variable, so both surfaces share one method and one
  // variable. Otherwise the argument is the second method, and two variable names follow, one for
  // each surface.
  if (in.front().is_string()) {
    u1 = u2 = in.pop().to_string();
  } else {
    mim2 = mim_argument(in);
    u1 = in.pop().to_string();
    u2 = in.pop().to_string();
  }
  // What the second name means is not known yet: r without friction, the tangent multiplier with
  // it. The next argument settles it.
  std::string mult_n = in.pop().to_string(), second = in.pop().to_string();
  // In "MULT_N R REGION1 REGION2" an integer comes next, so there is no friction and second is
  // already r. In "MULT_N MULT_T R FRICTION REGION1 REGION2" a string comes next, and r and the
  // coefficient are read before the regions.
  const bool friction = !in.front().is_integer();
  std::string r = second, friction_coeff;
  if (friction) {
    r = in.pop().to_string();
    friction_coeff = in.pop().to_string();
  }
  // The library call takes lists of regions; this row gives each surface a list of exactly one.
  // The two lists run in parallel, the first surface's region being popped first.
  const std::vector<size_type> rg1 = {region_number(in)};
  const std::vector<size_type> rg2 = {region_number(in)};
  // This flag is true when left out, while flag_argument gives false, so the absent case is
  // handled separately. With no flags given, the first surface is the slave, the second is not,
  // and the brick is not symmetrized.
  const bool slave1 = in.remaining() ? flag_argument(in) : true;
  const bool slave2 = flag_argument(in), symmetric = flag_argument(in);
  size_type ib;
  if (friction)
    ib = velmor::add_contact_between_nonmatching_meshes_brick(mo.model(), mim1->mesh_im(), mim2->mesh_im(), u1, u2,
                                                              mult_n, second, r, friction_coeff, rg1, rg2, slave1,
                                                              slave2, symmetric);
  else
    ib = velmor::add_contact_between_nonmatching_meshes_brick(mo.model(), mim1->mesh_im(), mim2->mesh_im(), u1, u2,
                                                              mult_n, r, rg1, rg2, slave1, slave2, symmetric);
  // Recorded here only when it is another object; the first method is recorded by brick_added.
  // With one shared method this avoids naming the same object twice.
  if (mim2 != mim1) workspace().add_used_by(&mo, mim2);
  brick_added(out, mo, mim1, ib);
}

// The data names after the fixed arguments of a pointwise row: the unit vectors, taken
// only (and then required) for a vector variable, then the optional imposed values.
struct pointwise_data {
  std::string unit_vectors, values;
};
// Reads the end of a pointwise row, whose meaning depends on the variable. For "VAR POINTS G", G
// is the imposed values when VAR is scalar and the unit vectors when it is a vector. The caller
// must have popped every fixed argument first.
pointwise_data pointwise_data_arguments(mexargs_in &in, const velmor::model &md, const std::string &var) {
  // The pointer is null for a variable without a mesh_fem. Such a variable has no value at a
  // point, so it is refused, and the test also protects the get_qdim call below.
  const velmor::mesh_fem *mf = md.mesh_fem_ptr_of_variable(var);
  if (!mf) LAVO_THROW_ERROR("The variable should depend on a mesh_fem");
  pointwise_data d;
  if (mf->get_qdim() > 1) {
    // Stopping here gives the user a message about the missing name. The table cannot do it: its
    // minimum number of arguments is the one for a scalar variable.
    if (!in.remaining()) VELMORINT_THROW_BADARG("the data name of the unit vectors is missing for a vector variable");
    d.unit_vectors = in.pop().to_string();
  }
  if (in.remaining()) d.values = in.pop().to_string();
  return d;
}

// The pointwise rows take no integration method, since the conditions hold at points and nothing
// is integrated. They return the number directly and record no dependency.
void add_pointwise_constraints_with_multipliers(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string var = in.pop().to_string(), points = in.pop().to_string();
  const pointwise_data d = pointwise_data_arguments(in, mo.model(), var);
  out.pop().from_integer(
      int(velmor::add_pointwise_constraints_with_multipliers(mo.model(), var, points, d.unit_vectors, d.values)) +
      base());
}

void add_pointwise_constraints_with_given_multipliers(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  // The multiplier is an existing variable given by name, between the variable and the points. In
  // the row above no such name is read.
  const std::string var = in.pop().to_string(), mult = in.pop().to_string(), points = in.pop().to_string();
  const pointwise_data d = pointwise_data_arguments(in, mo.model(), var);
  out.pop().from_integer(int(velmor::add_pointwise_constraints_with_given_multipliers(mo.model(), var, mult, points,
                                                                                      d.unit_vectors, d.values)) +
                         base());
}

void add_pointwise_constraints_with_penalization(mexargs_in &in, mexargs_out &out, velmorint_model &mo) {
  const std::string var = in.pop().to_string();
  // The coefficient is a number and comes before the points, at the place where the row with a
  // given multiplier has its name.
  const double coeff = in.pop().to_scalar();
  const std::string points = in.pop().to_string();
  const pointwise_data d = pointwise_data_arguments(in, mo.model(), var);
  out.pop().from_integer(int(velmor::add_pointwise_constraints_with_penalization(mo.model(), var, coeff, points,
                                                                                 d.unit_vectors, d.values)) +
                         base());
}

// One row for each sub-command: its function, the name the user writes, the least and greatest
// number of inputs, the same two for outputs, and the syntax. The model is not counted. The input
// limits must agree with the pops of the function, which pops required arguments without a test.
// Adding an argument to a function therefore means changing its row as well.
void fill_table(table_type::map_type &t) {
  table_type::add<clear>(t, "clear", 0, 0, 0, 1, "- -> ?");
  table_type::add<add_fem_variable>(t, "add fem variable", 2, 3, 0, 0, "NAME MF [NCOPIES] -> -");
  table_type::add<add_variable>(t, "add variable", 2, 3, 0, 0, "NAME SIZE [NCOPIES] -> -");
  table_type::add<resize_variable>(t, "resize variable", 2, 2, 0, 0, "NAME SIZE -> -");
  table_type::add<add_multiplier>(t, "add multiplier", 3, 4, 0, 0, "NAME MF PRIMAL [NCOPIES] -> -");
  table_type::add<add_fem_data>(t, "add fem data", 2, 4, 0, 0, "NAME MF [QDIM] [NCOPIES] -> -");
  table_type::add<add_initialized_fem_data>(t, "add initialized fem data", 3, 3, 0, 0, "NAME MF VALUES -> -");
  table_type::add<add_data>(t, "add data", 2, 3, 0, 0, "NAME SIZE [NCOPIES] -> -");
  table_type::add<add_initialized_data>(t, "add initialized data", 2, 2, 0, 0, "NAME VALUES -> -");
  // The greatest number of inputs is what makes a surplus argument an error: the functions
  // themselves do not look at what is left over after their last pop.
  table_type::add<variable>(t, "variable", 2, 3, 0, 0, "NAME VALUES [COPY] -> -");
  table_type::add<to_variables>(t, "to variables", 1, 1, 0, 0, "VALUES -> -");
  table_type::add<add_Laplacian_brick>(t, "add Laplacian brick", 2, 3, 0, 1, "MIM VAR [REGION] -> ?");
  table_type::add<add_generic_elliptic_brick>(t, "add generic elliptic brick", 3, 4, 0, 1,
                                              "MIM VAR DATA [REGION] -> ?");
  table_type::add<add_source_term_brick>(t, "add source term brick", 3, 5, 0, 1, "MIM VAR DATA [REGION] [DIRECT] -> ?");
  table_type::add<add_normal_source_term_brick>(t, "add normal source term brick", 4, 4, 0, 1,
                                                "MIM VAR DATA REGION -> ?");
  table_type::add<add_Dirichlet_condition_with_multipliers>(t, "add Dirichlet condition with multipliers", 4, 5, 0, 1,
                                                            "MIM VAR MULT REGION [DATA] -> ?");
  table_type::add<add_Dirichlet_condition_with_penalization>(t, "add Dirichlet condition with penalization", 4, 6, 0, 1,
                                                             "MIM VAR COEFF REGION [DATA] [MF_MULT] -> ?");
  table_type::add<change_penalization_coeff>(t, "change penalization coeff", 2, 2, 0, 0, "IB COEFF -> -");
  table_type::add<add_normal_Dirichlet_condition_with_multipliers>(t, "add normal Dirichlet condition with multipliers",
                                                                   4, 5, 0, 1, "MIM VAR MULT REGION [DATA] -> ?");
  table_type::add<add_normal_Dirichlet_condition_with_penalization>(
      t, "add normal Dirichlet condition with penalization", 4, 6, 0, 1, "MIM VAR COEFF REGION [DATA] [MF_MULT] -> ?");
  table_type::add<add_generalized_Dirichlet_condition_with_multipliers>(
      t, "add generalized Dirichlet condition with multipliers", 6, 6, 0, 1, "MIM VAR MULT REGION DATA H -> ?");
  table_type::add<add_generalized_Dirichlet_condition_with_penalization>(
      t, "add generalized Dirichlet condition with penalization", 6, 7, 0, 1,
      "MIM VAR COEFF REGION DATA H [MF_MULT] -> ?");
  // Four to five inputs: the method, the variable, lambda and mu are required, and the region is
  // the fifth. The limits of the other brick rows are counted in the same way, with the method
  // included.
  table_type::add<add_isotropic_linearized_elasticity_brick>(t, "add isotropic linearized elasticity brick", 4, 5, 0, 1,
                                                             "MIM VAR LAMBDA MU [REGION] -> ?");
  table_type::add<add_linear_incompressibility_brick>(t, "add linear incompressibility brick", 3, 5, 0, 1,
                                                      "MIM VAR PRESSURE [REGION] [COEFF] -> ?");
  table_type::add<add_mass_brick>(t, "add mass brick", 2, 4, 0, 1, "MIM VAR [RHO] [REGION] -> ?");
  table_type::add<add_constraint_with_multipliers>(t, "add constraint with multipliers", 4, 4, 0, 1,
                                                   "VAR MULT B L -> ?");
  table_type::add<add_constraint_with_penalization>(t, "add constraint with penalization", 4, 4, 0, 1,
                                                    "VAR COEFF B L -> ?");
  table_type::add<add_explicit_matrix>(t, "add explicit matrix", 3, 5, 0, 1, "VAR1 VAR2 M [SYMMETRIC] [COERCIVE] -> ?");
  table_type::add<add_explicit_rhs>(t, "add explicit rhs", 2, 2, 0, 1, "VAR L -> ?");
  table_type::add<set_private_matrix>(t, "set private matrix", 2, 2, 0, 0, "IB B -> -");
  table_type::add<set_private_rhs>(t, "set private rhs", 2, 2, 0, 0, "IB B -> -");
  table_type::add<add_Helmholtz_brick>(t, "add Helmholtz brick", 3, 4, 0, 1, "MIM VAR K [REGION] -> ?");
  table_type::add<add_Fourier_Robin_brick>(t, "add Fourier Robin brick", 4, 4, 0, 1, "MIM VAR DATA REGION -> ?");
  table_type::add<add_basic_nonlinear_brick>(t, "add basic nonlinear brick", 4, 6, 0, 1,
                                             "MIM VAR F DFDU [DATA] [REGION] -> ?");
  table_type::add<add_basic_d_on_dt_brick>(t, "add basic d on dt brick", 3, 5, 0, 1, "MIM VAR DT [RHO] [REGION] -> IB");
  table_type::add<add_basic_d2_on_dt2_brick>(t, "add basic d2 on dt2 brick", 5, 7, 0, 1,
                                             "MIM VAR V DT ALPHA [RHO] [REGION] -> ?");
  table_type::add<add_nonlinear_elasticity_brick>(t, "add nonlinear elasticity brick", 4, 5, 0, 1,
                                                  "MIM VAR LAW PARAMS [REGION] -> ?");
  table_type::add<add_elastoplasticity_brick>(t, "add elastoplasticity brick", 7, 8, 0, 1,
                                              "MIM PROJECTION VAR LAMBDA MU THRESHOLD SIGMA [REGION] -> ?");
  table_type::add<add_bilaplacian_brick>(t, "add bilaplacian brick", 3, 4, 0, 1, "MIM VAR DATA [REGION] -> ?");
  table_type::add<add_Kirchhoff_Love_plate_brick>(t, "add Kirchhoff-Love plate brick", 4, 5, 0, 1,
                                                  "MIM VAR D NU [REGION] -> ?");
  table_type::add<add_Kirchhoff_Love_Neumann_term_brick>(t, "add Kirchhoff-Love Neumann term brick", 5, 5, 0, 1,
                                                         "MIM VAR MOMENT DIVMOMENT REGION -> ?");
  table_type::add<add_normal_derivative_source_term_brick>(t, "add normal derivative source term brick", 4, 4, 0, 1,
                                                           "MIM VAR DATA REGION -> ?");
  table_type::add<add_normal_derivative_Dirichlet_condition_with_multipliers>(
      t, "add normal derivative Dirichlet condition with multipliers", 4, 6, 0, 1,
      "MIM VAR MULT REGION [DATA] [R_VERSION] -> ?");
  table_type::add<add_normal_derivative_Dirichlet_condition_with_penalization>(
      t, "add normal derivative Dirichlet condition with penalization", 4, 6, 0, 1,
      "MIM VAR COEFF REGION [DATA] [R_VERSION] -> ?");
  table_type::add<add_nonlinear_incompressibility_brick>(t, "add nonlinear incompressibility brick", 3, 4, 0, 1,
                                                         "MIM VAR PRESSURE [REGION] -> ?");
  table_type::add<add_pointwise_constraints_with_multipliers>(t, "add pointwise constraints with multipliers", 2, 4, 0,
                                                              1, "VAR POINTS [UNITV] [VALUES] -> ?");
  table_type::add<add_pointwise_constraints_with_given_multipliers>(
      t, "add pointwise constraints with given multipliers", 3, 5, 0, 1, "VAR MULT POINTS [UNITV] [VALUES] -> ?");
  table_type::add<add_pointwise_constraints_with_penalization>(t, "add pointwise constraints with penalization", 3, 5,
                                                               0, 1, "VAR COEFF POINTS [UNITV] [VALUES] -> ?");
  table_type::add<add_theta_method_dispatcher>(t, "add theta method dispatcher", 2, 2, 0, 0, "BRICKS THETA -> -");
  table_type::add<add_midpoint_dispatcher>(t, "add midpoint dispatcher", 1, 1, 0, 0, "IBS -> -");
  table_type::add<velocity_update_for_order_two_theta_method>(t, "velocity update for order two theta method", 4, 4, 0,
                                                              0, "U V DT THETA -> -");
  table_type::add<velocity_update_for_Newmark_scheme>(t, "velocity update for Newmark scheme", 6, 6, 0, 0,
                                                      "IB U V S T TP -> -");
  // The two switching rows name the member function as a template argument, so the table entry
  // needs no wrapper function of its own.
  table_type::add<switch_bricks<&velmor::model::disable_brick>>(t, "disable bricks", 1, 1, 0, 0, "IBS -> -");
  table_type::add<switch_bricks<&velmor::model::enable_brick>>(t, "enable bricks", 1, 1, 0, 0, "IBS -> -");
  table_type::add<first_iter>(t, "first iter", 0, 0, 0, 0, "- -> -");
  table_type::add<next_iter>(t, "next iter", 0, 0, 0, 0, "- -> -");
  // Four is the shortest form, without friction; ten is the longest, seven required arguments with
  // friction and three optional ones. The syntax text spells out the short form and marks the
  // longer one by "...10".
  table_type::add<add_basic_contact_brick>(t, "add basic contact brick", 4, 10, 0, 1,
                                           "U MULT_N R BN [GAP] [ALPHA] [SYMMETRIZED] ...10 -> IB");
  table_type::add<contact_brick_set_BN>(t, "contact brick set BN", 2, 2, 0, 0, "IB BN -> -");
  table_type::add<contact_brick_set_BT>(t, "contact brick set BT", 2, 2, 0, 0, "IB BT -> -");
  // Six is the form without friction and without the flag; nine is the one with friction, eight
  // required arguments and the flag.
  table_type::add<add_contact_with_rigid_obstacle_brick>(t, "add contact with rigid obstacle brick", 6, 9, 0, 1,
                                                         "MIM U MULT_N R REGION OBSTACLE [SYMMETRIZED] ...9 -> IB");
  table_type::add<add_continuous_contact_with_rigid_obstacle_brick>(
      t, "add continuous contact with rigid obstacle brick", 6, 7, 0, 1, "MIM U MULT OBSTACLE R REGION [OPTION] -> ?");
  table_type::add<add_continuous_contact_with_friction_with_rigid_obstacle_brick>(
      t, "add continuous contact with friction with rigid obstacle brick", 7, 10, 0, 1,
      "MIM U MULT OBSTACLE R FRICTION REGION [OPTION] [ALPHA] [WT] -> ?");
  table_type::add<add_penalized_contact_with_rigid_obstacle_brick>(t, "add penalized contact with rigid obstacle brick",
                                                                   5, 7, 0, 1,
                                                                   "MIM U OBSTACLE R REGION [OPTION] [LAMBDA] -> ?");
  table_type::add<add_penalized_contact_with_friction_with_rigid_obstacle_brick>(
      t, "add penalized contact with friction with rigid obstacle brick", 6, 10, 0, 1,
      "MIM U OBSTACLE R FRICTION REGION [OPTION] [LAMBDA] [ALPHA] [WT] -> ?");
  // Six inputs are one method, one variable, the multiplier, r and two regions. Thirteen are two
  // methods, two variables, two multipliers, r, the friction coefficient, two regions and three
  // flags.
  table_type::add<add_nonmatching_meshes_contact_brick>(
      t, "add nonmatching meshes contact brick", 6, 13, 0, 1,
      "MIM1 [MIM2] U1 [U2] MULT_N R REGION1 REGION2 [SLAVE1] [SLAVE2] [SYMMETRIZED] ...13 -> IB");
}
// A namespace-scope object, so it is built during start-up and hands the rows to the command
// listing before any call of the command. It takes them from the same fill_table as the dispatch,
// so the two cannot differ.
const table_listing listed("vm_model_set", "", list_of<table_type, fill_table>);

} // namespace

void vm_model_set(mexargs_in &in, mexargs_out &out) {
  // Static, so the table is kept between calls and its rows do not have to be built again for each
  // command.
  static table_type table;
  // A row that fails leaves the model's bricks, variables and data as they were, whichever
  // of its steps failed (a multiplier or a coefficient is made before the brick using it).
  std::optional<velmor::model_change_guard> guard;
  // Dispatch gets the filler, a function that turns the first argument into the model, and the
  // argument lists. It calls the row function with that model, and an error in the row leaves this
  // function as an exception.
  table.dispatch(
      fill_table,
      [&](mexarg_in &a) -> velmorint_model & {
        velmorint_model &mo = *to_velmorint_model(a, true);
        // Set before the row function runs, so that the guard covers its very first change. It has
        // to live outside this lambda, since it must still be there when the row has returned.
        guard.emplace(mo.model());
        return mo;
      },
      in, out);
  // Reached only if nothing threw. On an exception the guard is destroyed without a commit, and
  // that is what undoes the row's changes. The test covers a dispatch that returned without asking
  // for a model, when there is nothing to commit.
  if (guard) guard->commit();
}

} // namespace velmorint
