// vm_mdbrick: creates one legacy brick, usually stacked on a brick object, and returns its
// handle.
#include "legacy/velmor_mdbrick_dirichlet.h"
#include "legacy/velmor_mdbrick_dynamic_flow.h"
#include "legacy/velmor_mdbrick_linear_pde.h"
#include "legacy/velmor_mdbrick_nonlinear.h"
#include "legacy/velmor_mdbrick_plate.h"
#include "legacy/velmor_mdbrick_source.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_laws.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using velmor::size_type;
using velmor::standard_complex_model_state;
using velmor::standard_model_state;

// Creates one legacy brick behind a new handle. The entry point reads the kind, registers an empty
// velmorint_mdbrick as the output, and lets the table run the function of that kind with a reader.
// That function pulls its arguments through the reader in the order of the call, which also
// records what the new object depends on, then stores a newly allocated brick in the handle.
// Bricks stacked on another either follow its real or complex arithmetic or are built as real
// ones. Arguments left over at the end are refused.
template <typename B> struct state_of;
// Recovers the model state type from a brick's base class. The primary template has no definition,
// so using it on any other type fails to compile.
template <typename MS> struct state_of<velmor::mdbrick_abstract<MS>> { typedef MS type; };
// The decay removes the reference that decltype gives for a lambda parameter declared auto &,
// which would otherwise miss the specialization.
template <typename B> using state_t = typename state_of<std::decay_t<B>>::type;

/// Reads the command's arguments and records the new object as a user of what it reads.
struct reader {
  mexargs_in &in;
  // The object under construction. It has no brick until the kind's function calls set_brick, but
  // it already serves as the user in each dependency recorded below.
  velmorint_mdbrick *nb;

  // Pops the brick to stack on. The new brick is built on a reference to it, so the dependency is
  // recorded at once, before anything is built.
  velmorint_mdbrick &brick() {
    velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
    workspace().add_used_by(nb, b);
    return *b;
  }
  // Returns a reference into the workspace object, not a copy. The new brick is built on that
  // reference, which is why the object is marked as used by nb.
  const velmor::mesh_im &mesh_im() {
    velmorint_mesh_im *o = to_velmorint_mesh_im(in.pop());
    workspace().add_used_by(nb, o);
    return o->mesh_im();
  }
  const velmor::mesh_fem &mesh_fem() {
    velmorint_mesh_fem *o = to_velmorint_mesh_fem(in.pop());
    workspace().add_used_by(nb, o);
    return o->mesh_fem();
  }
  // No range is given, so the number is not checked here, and -1 becomes the largest size_type,
  // the same value that optional_boundary returns when the argument is absent.
  size_type boundary() { return size_type(in.pop().to_integer()); }
  size_type optional_boundary() { return in.remaining() ? boundary() : size_type(-1); }
  // The word is required and has no default; one that matches none of the three policies stops the
  // command.
  velmor::constraints_policy policy() {
    const std::string p = in.pop().to_string();
    if (cmd_strmatch(p, "augmented")) return velmor::AUGMENTED;
    if (cmd_strmatch(p, "penalized")) return velmor::PENALIZED;
    if (cmd_strmatch(p, "eliminated")) return velmor::ELIMINATED;
    throw velmorint_bad_arg("expected a constraints policy: 'augmented', 'penalized' or 'eliminated'");
  }
  // Reads the index of a space in the chain of brick b, 0 when the argument is absent. It must
  // come after the brick has been read, because the valid range depends on it.
  size_type num_fem(const velmorint_mdbrick &b) {
    const int n = in.remaining() ? in.pop().to_integer() : 0;
    const velmor::mdbrick_abstract_common_base &c = b.common();
    // Runs before the count is read, so that the range check below uses the number of spaces as it
    // stands after this call.
    c.context_check();
    // The unsigned conversion lets one comparison refuse both ends: -1 becomes 4294967295, which
    // is beyond the count. After this test n is not negative, so the conversion in the return
    // keeps its value.
    if (std::uint32_t(n) >= c.nb_chain_mesh_fems())
      throw velmorint_bad_arg("wrong mesh_fem number :" + std::to_string(std::uint32_t(n)));
    return size_type(n);
  }
  /// The optional 'real' / 'complex' keyword; anything else is left in place.
  bool complex_or(bool dflt) {
    // The argument is only looked at until it matches, and the comma expressions below pop it
    // before giving the answer. A string that is neither word stays in the list and, if nothing
    // else reads it, ends in the "too many arguments" error.
    if (in.remaining() && in.front().is_string()) {
      const std::string w = in.front().to_string();
      if (cmd_strmatch(w, "complex")) return in.pop(), true;
      if (cmd_strmatch(w, "real")) return in.pop(), false;
    }
    return dflt;
  }
};

typedef object_command_table<reader &> table_type;

/// f(brick) on the real or complex brick of b, as b is.
template <typename F> void as_brick(const velmorint_mdbrick &b, F &&f) {
  // Both calls are compiled whatever b holds, so f must accept either kind of brick. That is why
  // the callers pass generic lambdas.
  if (b.is_complex()) f(b.complex_brick());
  else f(b.real_brick());
}

/// Makes nb a new brick B<MS>(sub's brick, args...) named name, stacked on sub and real or
/// complex as sub is.
template <template <typename> class B, typename... A>
void stack_on(velmorint_mdbrick &sub, velmorint_mdbrick &nb, const char *name, const A &...args) {
  // The state is taken from the brick underneath, so the new brick cannot mix real and complex
  // arithmetic with it. B must compile for both model states, which is why kinds that are built
  // only as real bricks do not go through here.
  as_brick(sub, [&](auto &s) {
    using MS = state_t<decltype(s)>;
    // The cast gives set_brick a pointer to the base class for this model state, not to the
    // concrete kind.
    nb.set_brick(static_cast<velmor::mdbrick_abstract<MS> *>(new B<MS>(s, args...)), name);
  });
}

template <typename MS> void set_policy_of(velmorint_mdbrick &nb, velmor::constraints_policy p) {
  // The constraint interface is recovered from the stored brick by a cast, so nb must already hold
  // a brick derived from mdbrick_constraint; the text is the message for any other.
  nb.cast<velmor::mdbrick_constraint<MS>>("not a constraints brick!").set_constraints_policy(p);
}

// Call this only after set_brick, since both the choice of model state and the cast depend on the
// brick in nb.
void set_policy(velmorint_mdbrick &nb, velmor::constraints_policy p) {
  if (nb.is_complex()) set_policy_of<standard_complex_model_state>(nb, p);
  else set_policy_of<standard_model_state>(nb, p);
}

/// The degree-0 data space of the chain's space num_fem, its number of dofs, the Qdim and
/// the dimension of that space.
struct data_space {
  const velmor::mesh_fem *mf0;
  size_type n, q, N;
  data_space(const velmorint_mdbrick &b, size_type num_fem) {
    // The index must already have passed num_fem, because it is used here without another check.
    const velmor::mesh_fem &mf = b.common().get_chain_mesh_fem(num_fem);
    // Degree 0 on the same mesh as the chosen space. The structure keeps only the address, so it
    // does not own this space.
    mf0 = &velmor::classical_lagrange_mesh_fem(mf.linked_mesh(), 0);
    n = mf0->nb_dof();
    q = mf.get_qdim();
    N = mf.linked_mesh().dim();
  }
};

// The policy comes before the optional space number in the call and is therefore read first,
// although it is applied last, once the brick exists.
void constraint(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const velmor::constraints_policy p = r.policy();
  const size_type nf = r.num_fem(sub);
  stack_on<velmor::mdbrick_constraint>(sub, *r.nb, "Constraint", nf);
  set_policy(*r.nb, p);
}

// Serves the Dirichlet kinds that share the order brick, boundary, multiplier space, policy. The
// name is a template argument, which cannot be a string literal; that is why the named arrays are
// defined further down.
template <template <typename> class DIRICHLET, const char *NAME>
void dirichlet_kind(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const size_type boundary = r.boundary();
  const velmor::mesh_fem &mf_mult = r.mesh_fem();
  const velmor::constraints_policy p = r.policy();
  const size_type nf = r.num_fem(sub);
  stack_on<DIRICHLET>(sub, *r.nb, NAME, boundary, mf_mult, nf);
  set_policy(*r.nb, p);
}

// Real only, and the multiplier space comes before the boundary.
void dirichlet_on_normal_derivative(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const velmor::mesh_fem &mf_mult = r.mesh_fem();
  const size_type boundary = r.boundary();
  const velmor::constraints_policy p = r.policy();
  const size_type nf = r.num_fem(sub);
  // The constructor takes the boundary before the multiplier space, the reverse of the order in
  // which the command reads them.
  r.nb->set_brick(new velmor::mdbrick_normal_derivative_Dirichlet<standard_model_state>(sub.real_brick(), boundary,
                                                                                         mf_mult, nf),
                  "DirichletOnNormalDerivative");
  set_policy(*r.nb, p);
}

/// A kind on a boundary (optional: -1): brick, boundary, [num_fem].
template <template <typename> class B, const char *NAME, bool optional_boundary>
void boundary_kind(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  // Optional arguments are still positional: to choose a space number the caller must also give
  // the boundary. A single number after the brick is read as the boundary, and the space number
  // stays 0.
  const size_type boundary = optional_boundary ? r.optional_boundary() : r.boundary();
  const size_type nf = r.num_fem(sub);
  stack_on<B>(sub, *r.nb, NAME, boundary, nf);
}

// Number of data components per degree-0 dof for a source given as a vector: one for each
// component of the unknown.
size_type times_q(size_type q, size_type) { return q; }
// The same count for a source given as a matrix: a field with q = 3 on a mesh of dimension N = 3
// takes 9 components.
size_type times_qN(size_type q, size_type N) { return q * N; }

/// A source-like kind: brick, boundary (optional: -1), [num_fem]; zeros of length
/// FACTOR(q, N) x n on the degree-0 data space.
template <template <typename> class SOURCE, const char *NAME, bool optional_boundary,
          size_type (*FACTOR)(size_type q, size_type N)>
void source_kind(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const size_type boundary = optional_boundary ? r.optional_boundary() : r.boundary();
  const size_type nf = r.num_fem(sub);
  const data_space d(sub, nf);
  as_brick(sub, [&](auto &s) {
    using MS = state_t<decltype(s)>;
    using V = std::vector<typename MS::value_type>;
    // The vector is value-initialised, so the source starts at zero. With q = 2, N = 2 and n = 100
    // it has 200 entries under times_q and 400 under times_qN. Its element type follows the brick
    // underneath, complex or real.
    r.nb->set_brick(static_cast<velmor::mdbrick_abstract<MS> *>(
                        new SOURCE<MS>(s, *d.mf0, V(FACTOR(d.q, d.N) * d.n), boundary, nf)),
                    NAME);
  });
}

/// A real source-like kind with two data vectors, of a x n and b x n zeros on the degree-0
/// data space, (a, b) = SIZES(N).
template <template <typename> class SOURCE, const char *NAME, bool optional_boundary,
          std::pair<size_type, size_type> (*SIZES)(size_type N)>
void two_data_source_kind(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const size_type boundary = optional_boundary ? r.optional_boundary() : r.boundary();
  const size_type nf = r.num_fem(sub);
  const data_space d(sub, nf);
  // For plate_sizes and n = 50 the two vectors have 150 and 100 entries; for kirchhoff_love_sizes
  // with N = 2 they have 200 and 100.
  const std::pair<size_type, size_type> ab = SIZES(d.N);
  typedef std::vector<double> V;
  r.nb->set_brick(new SOURCE<standard_model_state>(sub.real_brick(), *d.mf0, V(ab.first * d.n), V(ab.second * d.n),
                                                   boundary, nf),
                  NAME);
}

// The Kirchhoff-Love Neumann term takes moments (N x N) and their divergence (N); the plate
// source term 3 and 2 components.
std::pair<size_type, size_type> kirchhoff_love_sizes(size_type N) { return {N * N, N}; }
// The sizes do not depend on the mesh dimension; the unused parameter is there to match the
// signature that SIZES requires.
std::pair<size_type, size_type> plate_sizes(size_type) { return {3, 2}; }

/// A linear PDE kind on (mim, mf), real or complex by the optional keyword.
template <template <typename> class PDE, const char *NAME, bool complex_by_default>
void pde_kind(mexargs_in &, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf = r.mesh_fem();
  // The keyword decides the arithmetic because no brick underneath can settle it. Without it the
  // template's default applies: Helmholtz starts complex, the mass matrix real. The complex form
  // is given its coefficient 1.0 explicitly.
  if (r.complex_or(complex_by_default))
    r.nb->set_brick(new PDE<standard_complex_model_state>(mim, mf, 1.0), NAME);
  else
    r.nb->set_brick(new PDE<standard_model_state>(mim, mf), NAME);
}

void generic_elliptic(mexargs_in &in, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf = r.mesh_fem();
  // The shape comes before the 'real' or 'complex' keyword. To ask for complex arithmetic the
  // shape must be written out, since a keyword in this place is taken for a shape and refused.
  const std::string shape = in.remaining() ? in.pop().to_string() : std::string("scalar");
  size_type d;
  // The value is the order of the coefficient as a tensor: no index for a scalar, two for a
  // matrix, four for a fourth-order tensor.
  if (cmd_strmatch(shape, "scalar")) d = 0;
  else if (cmd_strmatch(shape, "matrix")) d = 2;
  else if (cmd_strmatch(shape, "tensor")) d = 4;
  else throw velmorint_bad_arg("wrong option: " + shape);
  velmorint_mdbrick &nb = *r.nb;
  if (r.complex_or(false)) {
    nb.set_brick(new velmor::mdbrick_generic_elliptic<standard_complex_model_state>(mim, mf, 1.0), "ScalarElliptic");
    // Done through the handle because the pointer was given away in set_brick. The brick is stored
    // under the name ScalarElliptic for all three shapes.
    nb.cast<velmor::mdbrick_generic_elliptic<standard_complex_model_state>>().set_coeff_dimension(d);
  } else {
    nb.set_brick(new velmor::mdbrick_generic_elliptic<standard_model_state>(mim, mf), "ScalarElliptic");
    nb.cast<velmor::mdbrick_generic_elliptic<standard_model_state>>().set_coeff_dimension(d);
  }
}

void isotropic_linearized_elasticity(mexargs_in &, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf = r.mesh_fem();
  r.nb->set_brick(new velmor::mdbrick_isotropic_linearized_elasticity<standard_model_state>(mim, mf),
                  "IsotropicLinearizedElasticity");
}

void linear_incompressibility_term(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const velmor::mesh_fem &mf_p = r.mesh_fem();
  const size_type nf = r.num_fem(sub);
  // Follows the arithmetic of the brick underneath, unlike the nonlinear incompressibility term
  // below, which takes the real brick directly.
  stack_on<velmor::mdbrick_linear_incomp>(sub, *r.nb, "LinearIncompressibilityTerm", mf_p, nf);
}

void nonlinear_elasticity(mexargs_in &in, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf = r.mesh_fem();
  const std::string name = in.pop().to_string();
  // The law is chosen by name and by the mesh dimension, so the displacement space has to be read
  // before this point.
  const velmor::abstract_hyperelastic_law *law = hyperelastic_law_from_name(name, unsigned(mf.linked_mesh().dim()));
  // One constant per parameter of the law, all 1 at first. For a law with three parameters this
  // gives 1, 1, 1, or 1, 1, -1 when the test below recognises the law; the cast yields null for
  // other laws and leaves the vector alone.
  std::vector<double> params(law->param_count, 1.0);
  // The three-dimensional law needs a negative last constant for a stress-free reference.
  if (dynamic_cast<const velmor::Ciarlet_Geymonat_hyperelastic_law *>(law)) params.back() = -1.0;
  r.nb->set_brick(new velmor::mdbrick_nonlinear_elasticity<standard_model_state>(*law, mim, mf, params),
                  "NonlinearElasticity");
}

void nonlinear_elasticity_incompressibility_term(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const velmor::mesh_fem &mf_p = r.mesh_fem();
  const size_type nf = r.num_fem(sub);
  // Built directly on the real model state, with no dispatch on the brick underneath.
  r.nb->set_brick(new velmor::mdbrick_nonlinear_incomp<standard_model_state>(sub.real_brick(), mf_p, nf),
                  "NonlinearIncompressibilityTerm");
}

void small_deformations_plasticity(mexargs_in &in, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf = r.mesh_fem();
  const double threshold = in.pop().to_scalar();
  // The handle receives the projection before the brick is made, because the brick's constructor
  // needs the reference returned here.
  const velmor::abstract_constraints_projection &proj = r.nb->set_projection(new velmor::VM_projection(0));
  r.nb->set_brick(new velmor::mdbrick_plasticity<standard_model_state>(mim, mf, proj, threshold),
                  "SmallDeformationsPlasticity");
}

void dynamic(mexargs_in &in, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  // The density is required and precedes the optional space number, so a number after the brick is
  // always read as the density.
  const double rho = in.pop().to_scalar();
  const size_type nf = r.num_fem(sub);
  stack_on<velmor::mdbrick_dynamic>(sub, *r.nb, "Dynamic", rho, nf);
}

void bilaplacian(mexargs_in &in, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf = r.mesh_fem();
  // The Kirchhoff-Love form is used only when asked for by either spelling. Any other string is an
  // error, whereas a non-string argument is left for the final check on surplus arguments.
  bool kl = false;
  if (in.remaining() && in.front().is_string()) {
    const std::string o = in.pop().to_string();
    if (cmd_strmatch(o, "KL") || cmd_strmatch(o, "Kirchhoff-Love")) kl = true;
    else throw velmorint_bad_arg("wrong option: " + o);
  }
  r.nb->set_brick(new velmor::mdbrick_bilaplacian<standard_model_state>(mim, mf, kl), "Bilaplacian");
}

void navier_stokes(mexargs_in &in, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf_u = r.mesh_fem();
  // The two spaces are told apart only by position: the velocity space first, then the pressure
  // space.
  const velmor::mesh_fem &mf_p = r.mesh_fem();
  const double nu = in.pop().to_scalar();
  r.nb->set_brick(new velmor::mdbrick_navier_stokes<standard_model_state>(mim, mf_u, mf_p, nu),
                  "IncompressibleNavierStokes");
}

void isotropic_linearized_plate(mexargs_in &in, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  // The second integration method is mandatory here, while the mixed plate below reads only one.
  // The same arguments therefore do not fit both commands.
  const velmor::mesh_im &mim_sub = r.mesh_im();
  // Three pops in one declaration are safe to order, as each initialiser finishes before the next
  // one starts. As constructor arguments they could be evaluated in any order and the spaces could
  // be swapped.
  const velmor::mesh_fem &ut = r.mesh_fem(), &u3 = r.mesh_fem(), &th = r.mesh_fem();
  const double eps = in.pop().to_scalar();
  r.nb->set_brick(
      new velmor::mdbrick_isotropic_linearized_plate<standard_model_state>(mim, mim_sub, ut, u3, th, eps),
      "IsotropicLinearizedPlate");
}

void mixed_isotropic_linearized_plate(mexargs_in &in, mexargs_out &, reader &r) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &ut = r.mesh_fem(), &u3 = r.mesh_fem(), &th = r.mesh_fem();
  const double eps = in.pop().to_scalar();
  r.nb->set_brick(new velmor::mdbrick_mixed_isotropic_linearized_plate<standard_model_state>(mim, ut, u3, th, eps),
                  "MixedIsotropicLinearizedPlate");
}

template <template <typename> class SUPPORT, const char *NAME>
void plate_support(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  const size_type boundary = r.boundary();
  const velmor::constraints_policy p = r.policy();
  const size_type nf = r.num_fem(sub);
  // The policy goes straight to the constructor, so set_policy is not needed as it is for the
  // Dirichlet kinds.
  r.nb->set_brick(new SUPPORT<standard_model_state>(sub.real_brick(), boundary, nf, p), NAME);
}

void plate_closing(mexargs_in &, mexargs_out &, reader &r) {
  velmorint_mdbrick &sub = r.brick();
  // The space number is checked against the chain of the brick underneath, so it counts the spaces
  // of all that is already stacked there.
  const size_type nf = r.num_fem(sub);
  r.nb->set_brick(new velmor::mdbrick_plate_closing<standard_model_state>(sub.real_brick(), nf), "PlateClosing");
}

// The class names that templates receive.
const char Dirichlet[] = "Dirichlet", DirichletOnNormalComponent[] = "DirichletOnNormalComponent",
           GeneralizedDirichlet[] = "GeneralizedDirichlet", SourceTerm[] = "SourceTerm",
           NormalSourceTerm[] = "NormalSourceTerm", NormalDerivativeSourceTerm[] = "NormalDerivativeSourceTerm",
           NeumannKirchhoffLoveSourceTerm[] = "NeumannKirchhoffLoveSourceTerm", QUTerm[] = "QUTerm",
           MassMatrix[] = "MassMatrix", Helmholtz[] = "Helmholtz", PlateSourceTerm[] = "PlateSourceTerm",
           PlateSimpleSupport[] = "PlateSimpleSupport", PlateClampedSupport[] = "PlateClampedSupport";

// Each usage text must follow the order in which the kind's function pops its arguments, and the
// least count must cover each argument popped without a test. Kinds with -1 as greatest count rely
// on the final check in vm_mdbrick to refuse surplus arguments.
void fill_table(table_type::map_type &t) {
  table_type::add<constraint>(t, "constraint", 2, -1, 0, 1, "B POLICY [NUM_FEM] ... -> B2");
  table_type::add<dirichlet_kind<velmor::mdbrick_Dirichlet, Dirichlet>>(
      t, "dirichlet", 4, -1, 0, 1, "B BOUNDARY MF_MULT POLICY [NUM_FEM] ... -> B2");
  table_type::add<dirichlet_kind<velmor::mdbrick_normal_component_Dirichlet, DirichletOnNormalComponent>>(
      t, "dirichlet on normal component", 4, -1, 0, 1, "B BOUNDARY MF_MULT POLICY [NUM_FEM] ... -> B2");
  // Here the multiplier space precedes the boundary, the reverse of the two Dirichlet entries
  // above.
  table_type::add<dirichlet_on_normal_derivative>(t, "dirichlet on normal derivative", 4, -1, 0, 1,
                                                  "B MF_MULT BOUNDARY POLICY [NUM_FEM] ... -> B2");
  table_type::add<boundary_kind<velmor::mdbrick_generalized_Dirichlet, GeneralizedDirichlet, false>>(
      t, "generalized dirichlet", 2, -1, 0, 1, "B BOUNDARY [NUM_FEM] ... -> B2");
  // The template flag and the least count go together: with an optional boundary one argument is
  // enough, while the entries with false below need two.
  table_type::add<source_kind<velmor::mdbrick_source_term, SourceTerm, true, times_q>>(t, "source term", 1, 3, 0, 1,
                                                                                       "B [BOUNDARY] [NUM_FEM] -> B2");
  table_type::add<source_kind<velmor::mdbrick_normal_source_term, NormalSourceTerm, false, times_qN>>(
      t, "normal source term", 2, 3, 0, 1, "B BOUNDARY [NUM_FEM] -> B2");
  table_type::add<
      source_kind<velmor::mdbrick_normal_derivative_source_term, NormalDerivativeSourceTerm, false, times_q>>(
      t, "normal derivative source term", 2, 3, 0, 1, "B BOUNDARY [NUM_FEM] -> B2");
  table_type::add<two_data_source_kind<velmor::mdbrick_neumann_KL_term, NeumannKirchhoffLoveSourceTerm, false,
                                       kirchhoff_love_sizes>>(t, "neumann Kirchhoff-Love source term", 2, 3, 0, 1,
                                                              "B BOUNDARY [NUM_FEM] -> B2");
  table_type::add<boundary_kind<velmor::mdbrick_QU_term, QUTerm, true>>(t, "qu term", 1, 4, 0, 1,
                                                                        "B [BOUNDARY] [NUM_FEM] ...4 -> B2");
  table_type::add<pde_kind<velmor::mdbrick_mass_matrix, MassMatrix, false>>(t, "mass matrix", 2, -1, 0, 1,
                                                                            "MIM MF ['real'|'complex'] ... -> B");
  table_type::add<generic_elliptic>(t, "generic elliptic", 2, -1, 0, 1, "MIM MF [SHAPE] ['real'|'complex'] ... -> B");
  table_type::add<pde_kind<velmor::mdbrick_Helmholtz, Helmholtz, true>>(t, "helmholtz", 2, -1, 0, 1,
                                                                        "MIM MF ['real'|'complex'] ... -> B");
  table_type::add<isotropic_linearized_elasticity>(t, "isotropic linearized elasticity", 2, -1, 0, 1,
                                                   "MIM MF ... -> B");
  table_type::add<linear_incompressibility_term>(t, "linear incompressibility term", 2, -1, 0, 1,
                                                 "B MF_P [NUM_FEM] ... -> B2");
  table_type::add<nonlinear_elasticity>(t, "nonlinear elasticity", 3, -1, 0, 1, "MIM MF LAW ... -> B");
  table_type::add<nonlinear_elasticity_incompressibility_term>(t, "nonlinear elasticity incompressibility term", 2, 3,
                                                               0, 1, "B MF_P [NUM_FEM] -> B2");
  table_type::add<small_deformations_plasticity>(t, "small deformations plasticity", 3, 3, 0, 1,
                                                 "MIM MF THRESHOLD -> B");
  table_type::add<dynamic>(t, "dynamic", 2, 3, 0, 1, "B RHO [NUM_FEM] -> B2");
  table_type::add<bilaplacian>(t, "bilaplacian", 2, 3, 0, 1, "MIM MF ['KL'] -> B");
  table_type::add<navier_stokes>(t, "navier stokes", 4, 4, 0, 1, "MIM MF_U MF_P NU -> B");
  table_type::add<isotropic_linearized_plate>(t, "isotropic_linearized_plate", 6, 6, 0, 1,
                                              "MIM MIM_SUBINT MF_UT MF_U3 MF_THETA EPS -> B");
  table_type::add<mixed_isotropic_linearized_plate>(t, "mixed_isotropic_linearized_plate", 5, 5, 0, 1,
                                                    "MIM MF_UT MF_U3 MF_THETA EPS -> B");
  table_type::add<two_data_source_kind<velmor::mdbrick_plate_source_term, PlateSourceTerm, true, plate_sizes>>(
      t, "plate_source_term", 1, 3, 0, 1, "B [BOUNDARY] [NUM_FEM] -> B2");
  table_type::add<plate_support<velmor::mdbrick_plate_simple_support, PlateSimpleSupport>>(
      t, "plate_simple_support", 3, 4, 0, 1, "B BOUNDARY POLICY [NUM_FEM] -> B2");
  table_type::add<plate_support<velmor::mdbrick_plate_clamped_support, PlateClampedSupport>>(
      t, "plate_clamped_support", 3, 4, 0, 1, "B BOUNDARY POLICY [NUM_FEM] -> B2");
  table_type::add<plate_closing>(t, "plate_closing", 1, 2, 0, 1, "B [NUM_FEM] -> B2");
}
// Built from the same fill_table as the table used for calls, so names, counts and usage texts are
// written only once.
const table_listing listed("vm_mdbrick", "", list_of<table_type, fill_table>);

} // namespace

// The kind is popped first, so what remains in the list is exactly what the reader will consume.
void vm_mdbrick(mexargs_in &in, mexargs_out &out) {
  // The table lives across calls and is filled on first use.
  static table_type table(name_policy::as_typed);
  table.fill_once(fill_table);
  const std::string kind = pop_sub_command_name(in);
  // Registered before the kind is examined: a failure below deletes it with the command's
  // other new objects.
  velmorint_mdbrick *nb = new velmorint_mdbrick();
  out.pop().from_new_object(nb);
  // The reader refers to the same list as in, so functions that pop directly from in and those
  // that use the reader advance through the same arguments.
  reader r{in, nb};
  table.select(kind, in, out).run(in, out, r);
  // Checked after the kind's function has run, because only then is it known which optional
  // arguments were taken. By this time the brick has been built, and the error discards it along
  // with its handle.
  if (in.remaining()) throw velmorint_bad_arg("too many arguments");
}

} // namespace velmorint
