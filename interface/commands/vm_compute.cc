// vm_compute: quantities computed from a field U on a space mf (the space and the field
// come before the sub-command name): norms, gradients and Hessians, values on other
// spaces, slices and triangulated surfaces, the error estimate and convection.
#include <cmath>
#include <complex>
#include <vector>

#include "interpolation/velmor_convect.h"
#include "procedures/velmor_error_estimate.h"
#include "procedures/velmor_field_norms.h"
#include "interpolation/velmor_interpolation.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_compute_fields.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using velmor::mesh_fem;

// Computes values from a field U on the space mf and returns them to the host. The entry point at
// the end of the file pops the space, the field and the sub-command name, in that order, and looks
// the name up in a static table. It then calls run on the chosen object, which takes its own
// arguments from what is left in the input and creates its output. The sub-commands hold no state,
// so one table serves every call. Real and complex fields go through the same run, and each
// sub-command branches on U.is_complex() or refuses complex data.
struct sub_vm_compute : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U,
                   const std::string &name) = 0;
};
typedef sub_command_table<sub_vm_compute> table_type;

// Index base of the host. It is subtracted from convex numbers on input, because the library
// counts from 0.
int base() { return current_interface_config().base_index; }

// The convection, extrapolation and error estimate routines are called with std::vector, so the
// host array is copied first. The overload picks the scalar type, which lets a template write auto
// and serve both cases.
std::vector<double> copy_of(const darray &U) { return std::vector<double>(U.begin(), U.end()); }
std::vector<std::complex<double>> copy_of(const carray &U) {
  return std::vector<std::complex<double>>(U.begin(), U.end());
}

// ------------------------------------------------------------------------ norms

// Bits of the squared integrals a norm sums: 1 L2, 2 H1 semi, 4 H2 semi.
template <unsigned PARTS> struct norm_sub : public sub_vm_compute {
  void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U, const std::string &name) override {
    const array_shape &shape = U.is_complex() ? static_cast<const array_shape &>(U.cplx()) : U.real();
    // The entry point has only checked the trailing dimension against the dof count. A norm also
    // needs a single row, so the total size must equal that dimension: 1 by 10 passes, while 3 by
    // 10 has 30 entries against 10 and is refused.
    if (shape.size() != shape.dim(-1))
      throw velmorint_bad_arg("the U argument for the function " + name + " must be a one-dimensional array");
    const velmor::mesh_im &mim = to_velmorint_mesh_im(in.pop())->mesh_im();
    // The optional list is shifted to 0-based numbers, so with base 1 the host's convex 5 becomes
    // 4. Without a list the norm covers every convex of mf.
    dal::bit_vector cvs = in.remaining() ? in.pop().to_bit_vector(&mf.convex_index(), -base()) : mf.convex_index();
    const velmor::mesh_region region(cvs);
    std::vector<velmor::field_values> parts;
    // A complex field is split into two real ones. Since |u|^2 is re^2 + im^2, and the same holds
    // for its derivatives, adding the squared integrals of both parts gives the squared norm.
    if (U.is_complex()) {
      parts.push_back(velmor::real_part_of(U.cplx().begin(), U.cplx().size()));
      parts.push_back(velmor::imag_part_of(U.cplx().begin(), U.cplx().size()));
    } else {
      parts.push_back(velmor::field_values{U.real().begin(), U.real().size(), 1});
    }
    double s = 0;
    // Order k is included when bit k of PARTS is set: PARTS 3 sums orders 0 and 1, PARTS 4 takes
    // order 2 alone. The root is taken once, after the sum, so squared parts of 9 and 16 give 5
    // and not 7.
    for (int order = 0; order < 3; ++order)
      if (PARTS & (1u << order))
        for (const velmor::field_values &p : parts) s += velmor::squared_integral(order, mim, mf, p, region);
    out.pop().from_scalar(std::sqrt(s));
  }
};

// ------------------------------------------------------- gradients and Hessians

template <int ORDER> struct derivative_sub : public sub_vm_compute {
  void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U, const std::string &) override {
    const mesh_fem &target = to_velmorint_mesh_fem(in.pop())->mesh_fem();
    warn_non_lagrange_elements(target);
    // When the target space already has the field's qdim, the factor handed on is 1, otherwise it
    // is the field's qdim. A field of qdim 3 gives 3 on a scalar target and 1 on a target of qdim
    // 3.
    const unsigned q = target.get_qdim() == mf.get_qdim() ? 1 : mf.get_qdim();
    // ORDER is a template constant, but both branches are still compiled for each instance. Any
    // value other than 1 takes the Hessian path, and the table registers only 1 and 2.
    if (ORDER == 1) {
      if (U.is_complex())
        field_gradient_to_array(q, target, out, mf, U.cplx());
      else
        field_gradient_to_array(q, target, out, mf, U.real());
    } else {
      if (U.is_complex())
        field_hessian_to_array(q, target, out, mf, U.cplx());
      else
        field_hessian_to_array(q, target, out, mf, U.real());
    }
  }
};

// ------------------------------------------------------- values elsewhere

struct triangulated_surface_sub : public sub_vm_compute {
  void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U, const std::string &) override {
    // The refinement must be popped before the face list, since arguments are consumed in order.
    const unsigned N = unsigned(in.pop().to_integer(1, 1000));
    const velmor::mesh &m = mf.linked_mesh();
    convex_face_list l;
    pop_convex_face_list(in, m, l);
    const array_shape &shape = U.is_complex() ? static_cast<const array_shape &>(U.cplx()) : U.real();
    // Columns are compared with the dofs, so U may have several rows here. A shape with fewer than
    // two dimensions counts as one column: with 10 dofs, 1 by 10 passes, but a plain list of 10
    // does not.
    if ((shape.ndim() < 2 ? 1 : shape.dim(1)) != mf.nb_dof())
      throw velmorint_bad_arg("Wrong number of columns (need transpose ?)");
    if (U.is_complex()) VELMORINT_INTERNAL_ERROR;
    eval_on_triangulated_surface(&mf, U.real(), m, N, l, out);
  }
};

struct interpolate_on_sub : public sub_vm_compute {
  // The target argument is still unread at this point; compute_interpolate_on receives the input
  // list as well as the output.
  void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U, const std::string &) override {
    if (U.is_complex())
      compute_interpolate_on(mf, in, out, U.cplx());
    else
      compute_interpolate_on(mf, in, out, U.real());
  }
};

// ARRAY is deduced from both U and V, so a real field needs a real output and a complex field a
// complex one. V is passed by value, yet it is the only way the result leaves this function: it is
// a handle on the output's storage, not a separate copy.
template <class ARRAY> void extrapolate(const mesh_fem &mf, const mesh_fem &mf2, const ARRAY &U, ARRAY V) {
  auto u = copy_of(U);
  // The result vector takes its length from the output array, which the caller creates with one
  // entry per dof of mf2.
  decltype(u) v(V.size());
  velmor::interpolate_with_size_check(mf, mf2, u, v, 2);
  for (std::size_t i = 0; i < v.size(); ++i) V[i] = v[i];
}

struct extrapolate_on_sub : public sub_vm_compute {
  void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U, const std::string &) override {
    const mesh_fem &mf2 = to_velmorint_mesh_fem(in.pop())->mesh_fem();
    warn_non_lagrange_elements(mf2);
    if (U.is_complex())
      extrapolate(mf, mf2, U.cplx(), out.pop().create_carray(1, mf2.nb_dof()));
    else
      extrapolate(mf, mf2, U.real(), out.pop().create_darray(1, mf2.nb_dof()));
  }
};

// ------------------------------------------------------- estimate and convection

struct error_estimate_sub : public sub_vm_compute {
  void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U, const std::string &) override {
    const velmor::mesh_im &mim = to_velmorint_mesh_im(in.pop())->mesh_im();
    // The result is indexed by convex number, so it is sized by the index bound and not by a count
    // of convexes. If numbering has gaps, the unused positions still exist in the output.
    const unsigned n = unsigned(mim.linked_mesh().convex_index_bound());
    darray E = out.pop().create_darray_h(n);
    // Entries start at zero. The estimate runs only over the convexes of mim and is real even when
    // U is complex.
    std::vector<double> err(n);
    const velmor::mesh_region region(mim.convex_index());
    if (U.is_complex())
      velmor::normal_derivative_jump_estimate(mim, mf, copy_of(U.cplx()), err, region);
    else
      velmor::normal_derivative_jump_estimate(mim, mf, copy_of(U.real()), err, region);
    for (unsigned i = 0; i < n; ++i) E[i] = err[i];
  }
};

// The convected field is returned (shaped like U) rather than written into the record of
// the argument, which the host hands over as a copy.
struct convect_sub : public sub_vm_compute {
  // The pops follow the order MF_V, V, DT, NT, [OPTION], and changing it would misread the call.
  // DT may be negative, and NT may be 0.
  void run(mexargs_in &in, mexargs_out &out, const mesh_fem &mf, const rcarray &U, const std::string &) override {
    const mesh_fem &mf_v = to_velmorint_mesh_fem(in.pop())->mesh_fem();
    const rcarray V = in.pop().to_rcarray();
    const double dt = in.pop().to_scalar(-1e300, 1e300);
    const int nt = in.pop().to_integer(0, 100000);
    int mode = 2;
    if (in.remaining()) {
      const std::string option = in.pop().to_string();
      // An empty option behaves like a missing one and keeps mode 2. Text matching neither keyword
      // is an error, so a misspelt option does not fall back to the default.
      if (option.empty() || cmd_strmatch(option, "extrapolation"))
        mode = 2;
      else if (cmd_strmatch(option, "unchanged"))
        mode = 0;
      else
        throw velmorint_bad_arg("Bad option " + option +
                                " for convect command. should be 'extrapolation' or 'unchanged'");
    }
    if (U.is_complex() || V.is_complex())
      throw velmorint_bad_arg("Sorry, complex version of convect to be interfaced");
    // convect_field updates its vector in place, so it works on a copy and the caller's U stays
    // unchanged.
    std::vector<double> u = copy_of(U.real());
    velmor::convect_field(mf, u, mf_v, copy_of(V.real()), dt, velmor::size_type(nt), mode);
    // The output is created only if the host asked for one.
    if (out.narg() >= 1) {
      darray R = out.pop().create_darray(U.real());
      for (std::size_t i = 0; i < u.size(); ++i) R[i] = u[i];
    }
  }
};

void fill_table(table_type::map_type &m) {
  // The four numbers are the fewest and most arguments after the name, then the fewest and most
  // outputs; they must agree with what run pops. The template value is the sum of the norm's bits:
  // 3 is 1 + 2 for H1, and 7 is 1 + 2 + 4 for H2.
  table_type::add<norm_sub<1>>(m, "L2 norm", 1, 2, 0, 1, "MIM [CVIDS] -> ?");
  table_type::add<norm_sub<2>>(m, "H1 semi norm", 1, 2, 0, 1, "MIM [CVIDS] -> ?");
  table_type::add<norm_sub<3>>(m, "H1 norm", 1, 2, 0, 1, "MIM [CVIDS] -> ?");
  table_type::add<norm_sub<4>>(m, "H2 semi norm", 1, 2, 0, 1, "MIM [CVIDS] -> ?");
  table_type::add<norm_sub<7>>(m, "H2 norm", 1, 2, 0, 1, "MIM [CVIDS] -> ?");
  table_type::add<derivative_sub<1>>(m, "gradient", 1, 1, 0, 1, "MF_DU -> ?");
  table_type::add<derivative_sub<2>>(m, "hessian", 1, 1, 0, 1, "MF_H -> ?");
  table_type::add<triangulated_surface_sub>(m, "eval on triangulated surface", 1, 2, 0, 1, "NREFINE [CVLIST] -> ?");
  table_type::add<interpolate_on_sub>(m, "interpolate on", 1, 1, 0, 1, "TARGET -> ?");
  table_type::add<extrapolate_on_sub>(m, "extrapolate on", 1, 1, 0, 1, "MF2 -> ?");
  table_type::add<error_estimate_sub>(m, "error_estimate", 1, 1, 0, 1, "MIM -> ?");
  table_type::add<convect_sub>(m, "convect", 4, 5, 0, 1, "MF_V V DT NT [OPTION] -> ?");
}
// The listing uses the same fill function as the command, so a new entry is added in one place.
const table_listing listed("vm_compute", "", list_of<table_type, fill_table>);

} // namespace

// The table is static and filled once, on the first call, before any lookup. The count of 3 covers
// the space, the field and the name, and each sub-command's own arguments come on top of that.
void vm_compute(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 3) throw velmorint_bad_arg("Wrong number of input arguments");
  const mesh_fem &mf = to_velmorint_mesh_fem(in.pop())->mesh_fem();
  mexarg_in &a = in.pop();
  // U must have one entry per dof along its trailing dimension. Checking here lets the
  // sub-commands rely on it, though some add stricter shape tests.
  a.check_trailing_dimension(int(mf.nb_dof()));
  const rcarray U = a.to_rcarray();
  const std::string name = in.pop().to_string();
  sub_vm_compute &s = table.select(name, in, out);
  // The norms' messages quote the name as the table lists it.
  std::string listed = name;
  static const char *const norms[] = {"L2 norm", "H1 semi norm", "H1 norm", "H2 semi norm", "H2 norm"};
  // Both sides are normalised before comparison, so a variant spelling that was accepted is still
  // reported in the table's form. Names that are not norms pass through as typed, and their run
  // ignores this argument.
  for (const char *n : norms)
    if (cmd_normalize(n) == cmd_normalize(name)) listed = n;
  s.run(in, out, mf, U, listed);
}

} // namespace velmorint
