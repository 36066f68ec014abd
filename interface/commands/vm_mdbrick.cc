// vm_mdbrick: creates one legacy brick, usually stacked on a brick object, and returns its
// handle. The kinds are matched in a fixed order.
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
#include "interface/objects/velmorint_laws.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using velmor::size_type;
using velmor::standard_complex_model_state;
using velmor::standard_model_state;

template <typename B> struct state_of;
template <typename MS> struct state_of<velmor::mdbrick_abstract<MS>> { typedef MS type; };
template <typename B> using state_t = typename state_of<std::decay_t<B>>::type;

/// Reads the command's arguments and records the new object as a user of what it reads.
struct reader {
  mexargs_in &in;
  velmorint_mdbrick *nb;

  velmorint_mdbrick &brick() {
    velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
    workspace().add_used_by(nb, b);
    return *b;
  }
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
  size_type boundary() { return size_type(in.pop().to_integer()); }
  size_type optional_boundary() { return in.remaining() ? boundary() : size_type(-1); }
  velmor::constraints_policy policy() {
    const std::string p = in.pop().to_string();
    if (cmd_strmatch(p, "augmented")) return velmor::AUGMENTED;
    if (cmd_strmatch(p, "penalized")) return velmor::PENALIZED;
    if (cmd_strmatch(p, "eliminated")) return velmor::ELIMINATED;
    throw velmorint_bad_arg("expected a constraints policy: 'augmented', 'penalized' or 'eliminated'");
  }
  size_type num_fem(const velmorint_mdbrick &b) {
    const int n = in.remaining() ? in.pop().to_integer() : 0;
    const velmor::mdbrick_abstract_common_base &c = b.common();
    c.context_check();
    if (std::uint32_t(n) >= c.nb_chain_mesh_fems())
      throw velmorint_bad_arg("wrong mesh_fem number :" + std::to_string(std::uint32_t(n)));
    return size_type(n);
  }
  /// The optional 'real' / 'complex' keyword; anything else is left in place.
  bool complex_or(bool dflt) {
    if (in.remaining() && in.front().is_string()) {
      const std::string w = in.front().to_string();
      if (cmd_strmatch(w, "complex")) return in.pop(), true;
      if (cmd_strmatch(w, "real")) return in.pop(), false;
    }
    return dflt;
  }
};

/// f(brick) on the real or complex brick of b, as b is.
template <typename F> void as_brick(const velmorint_mdbrick &b, F &&f) {
  if (b.is_complex()) f(b.complex_brick());
  else f(b.real_brick());
}

template <typename MS, typename B> void give(velmorint_mdbrick &nb, B *brick, const char *name) {
  nb.set_brick(static_cast<velmor::mdbrick_abstract<MS> *>(brick), name);
}

template <typename MS> void set_policy(velmorint_mdbrick &nb, velmor::constraints_policy p) {
  nb.cast<velmor::mdbrick_constraint<MS>>("not a constraints brick!").set_constraints_policy(p);
}

/// The degree-0 data space of the chain's space num_fem, its number of dofs, the Qdim and
/// the dimension of that space.
struct data_space {
  const velmor::mesh_fem *mf0;
  size_type n, q, N;
  data_space(const velmorint_mdbrick &b, size_type num_fem) {
    const velmor::mesh_fem &mf = b.common().get_chain_mesh_fem(num_fem);
    mf0 = &velmor::classical_lagrange_mesh_fem(mf.linked_mesh(), 0);
    n = mf0->nb_dof();
    q = mf.get_qdim();
    N = mf.linked_mesh().dim();
  }
};

template <template <typename> class DIRICHLET>
void dirichlet_kind(reader &r, velmorint_mdbrick &nb, const char *name, bool mult_first) {
  velmorint_mdbrick &sub = r.brick();
  size_type boundary = 0;
  const velmor::mesh_fem *mf_mult;
  if (mult_first) {
    mf_mult = &r.mesh_fem();
    boundary = r.boundary();
  } else {
    boundary = r.boundary();
    mf_mult = &r.mesh_fem();
  }
  const velmor::constraints_policy p = r.policy();
  const size_type nf = r.num_fem(sub);
  as_brick(sub, [&](auto &s) {
    using MS = state_t<decltype(s)>;
    give<MS>(nb, new DIRICHLET<MS>(s, boundary, *mf_mult, nf), name);
    set_policy<MS>(nb, p);
  });
}

/// A source-like kind: brick, boundary (optional: -1), [num_fem]; zeros of length
/// factor(q, N) x n on the degree-0 data space.
template <template <typename> class SOURCE>
void source_kind(reader &r, velmorint_mdbrick &nb, const char *name, bool optional_boundary,
                 size_type (*factor)(size_type q, size_type N)) {
  velmorint_mdbrick &sub = r.brick();
  const size_type boundary = optional_boundary ? r.optional_boundary() : r.boundary();
  const size_type nf = r.num_fem(sub);
  const data_space d(sub, nf);
  as_brick(sub, [&](auto &s) {
    using MS = state_t<decltype(s)>;
    using V = std::vector<typename MS::value_type>;
    give<MS>(nb, new SOURCE<MS>(s, *d.mf0, V(factor(d.q, d.N) * d.n), boundary, nf), name);
  });
}

/// A linear PDE kind on (mim, mf), real or complex by the optional keyword.
template <template <typename> class PDE>
void pde_kind(reader &r, velmorint_mdbrick &nb, const char *name, bool complex_by_default) {
  const velmor::mesh_im &mim = r.mesh_im();
  const velmor::mesh_fem &mf = r.mesh_fem();
  if (r.complex_or(complex_by_default))
    nb.set_brick(new PDE<standard_complex_model_state>(mim, mf, 1.0), name);
  else
    nb.set_brick(new PDE<standard_model_state>(mim, mf), name);
}


} // namespace

void vm_mdbrick(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  const std::string kind = in.pop().to_string();
  // Registered before the kind is examined: a failure below deletes it with the command's
  // other new objects.
  velmorint_mdbrick *nb = new velmorint_mdbrick();
  workspace().push_object(nb);
  out.pop().from_object_id(nb->get_id(), MDBRICK_CLASS_ID);
  reader r{in, nb};
  auto is = [&](const char *k, int min_in, int max_in) { return check_cmd(kind, k, in, out, min_in, max_in, 0, 1); };

  if (is("constraint", 2, -1)) {
    velmorint_mdbrick &sub = r.brick();
    const velmor::constraints_policy p = r.policy();
    const size_type nf = r.num_fem(sub);
    as_brick(sub, [&](auto &s) {
      using MS = state_t<decltype(s)>;
      give<MS>(*nb, new velmor::mdbrick_constraint<MS>(s, nf), "Constraint");
      set_policy<MS>(*nb, p);
    });
  } else if (is("dirichlet", 4, -1)) {
    dirichlet_kind<velmor::mdbrick_Dirichlet>(r, *nb, "Dirichlet", false);
  } else if (is("dirichlet on normal component", 4, -1)) {
    dirichlet_kind<velmor::mdbrick_normal_component_Dirichlet>(r, *nb, "DirichletOnNormalComponent", false);
  } else if (is("dirichlet on normal derivative", 4, -1)) {
    velmorint_mdbrick &sub = r.brick();
    const velmor::mesh_fem &mf_mult = r.mesh_fem();
    const size_type boundary = r.boundary();
    const velmor::constraints_policy p = r.policy();
    const size_type nf = r.num_fem(sub);
    nb->set_brick(new velmor::mdbrick_normal_derivative_Dirichlet<standard_model_state>(sub.real_brick(), boundary,
                                                                                        mf_mult, nf),
                  "DirichletOnNormalDerivative");
    set_policy<standard_model_state>(*nb, p);
  } else if (is("generalized dirichlet", 2, -1)) {
    velmorint_mdbrick &sub = r.brick();
    const size_type boundary = r.boundary();
    const size_type nf = r.num_fem(sub);
    as_brick(sub, [&](auto &s) {
      using MS = state_t<decltype(s)>;
      give<MS>(*nb, new velmor::mdbrick_generalized_Dirichlet<MS>(s, boundary, nf), "GeneralizedDirichlet");
    });
  } else if (is("source term", 1, 3)) {
    source_kind<velmor::mdbrick_source_term>(r, *nb, "SourceTerm", true, [](size_type q, size_type) { return q; });
  } else if (is("normal source term", 2, 3)) {
    source_kind<velmor::mdbrick_normal_source_term>(r, *nb, "NormalSourceTerm", false,
                                                   [](size_type q, size_type N) { return q * N; });
  } else if (is("normal derivative source term", 2, 3)) {
    source_kind<velmor::mdbrick_normal_derivative_source_term>(r, *nb, "NormalDerivativeSourceTerm", false,
                                                              [](size_type q, size_type) { return q; });
  } else if (is("neumann Kirchhoff-Love source term", 2, 3)) {
    velmorint_mdbrick &sub = r.brick();
    const size_type boundary = r.boundary();
    const size_type nf = r.num_fem(sub);
    const data_space d(sub, nf);
    typedef std::vector<double> V;
    nb->set_brick(new velmor::mdbrick_neumann_KL_term<standard_model_state>(
                      sub.real_brick(), *d.mf0, V(d.N * d.N * d.n), V(d.N * d.n), boundary, nf),
                  "NeumannKirchhoffLoveSourceTerm");
  } else if (is("qu term", 1, 4)) {
    velmorint_mdbrick &sub = r.brick();
    const size_type boundary = r.optional_boundary();
    const size_type nf = r.num_fem(sub);
    as_brick(sub, [&](auto &s) {
      using MS = state_t<decltype(s)>;
      give<MS>(*nb, new velmor::mdbrick_QU_term<MS>(s, boundary, nf), "QUTerm");
    });
  } else if (is("mass matrix", 2, -1)) {
    pde_kind<velmor::mdbrick_mass_matrix>(r, *nb, "MassMatrix", false);
  } else if (is("generic elliptic", 2, -1)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_fem &mf = r.mesh_fem();
    const std::string shape = in.remaining() ? in.pop().to_string() : std::string("scalar");
    size_type d;
    if (cmd_strmatch(shape, "scalar")) d = 0;
    else if (cmd_strmatch(shape, "matrix")) d = 2;
    else if (cmd_strmatch(shape, "tensor")) d = 4;
    else throw velmorint_bad_arg("wrong option: " + shape);
    if (r.complex_or(false)) {
      nb->set_brick(new velmor::mdbrick_generic_elliptic<standard_complex_model_state>(mim, mf, 1.0), "ScalarElliptic");
      nb->cast<velmor::mdbrick_generic_elliptic<standard_complex_model_state>>().set_coeff_dimension(d);
    } else {
      nb->set_brick(new velmor::mdbrick_generic_elliptic<standard_model_state>(mim, mf), "ScalarElliptic");
      nb->cast<velmor::mdbrick_generic_elliptic<standard_model_state>>().set_coeff_dimension(d);
    }
  } else if (is("helmholtz", 2, -1)) {
    pde_kind<velmor::mdbrick_Helmholtz>(r, *nb, "Helmholtz", true);
  } else if (is("isotropic linearized elasticity", 2, -1)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_fem &mf = r.mesh_fem();
    nb->set_brick(new velmor::mdbrick_isotropic_linearized_elasticity<standard_model_state>(mim, mf),
                  "IsotropicLinearizedElasticity");
  } else if (is("linear incompressibility term", 2, -1)) {
    velmorint_mdbrick &sub = r.brick();
    const velmor::mesh_fem &mf_p = r.mesh_fem();
    const size_type nf = r.num_fem(sub);
    as_brick(sub, [&](auto &s) {
      using MS = state_t<decltype(s)>;
      give<MS>(*nb, new velmor::mdbrick_linear_incomp<MS>(s, mf_p, nf), "LinearIncompressibilityTerm");
    });
  } else if (is("nonlinear elasticity", 3, -1)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_fem &mf = r.mesh_fem();
    const std::string name = in.pop().to_string();
    const velmor::abstract_hyperelastic_law *law = hyperelastic_law_from_name(name, unsigned(mf.linked_mesh().dim()));
    std::vector<double> params(law->param_count, 1.0);
    // The three-dimensional law needs a negative last constant for a stress-free reference.
    if (dynamic_cast<const velmor::Ciarlet_Geymonat_hyperelastic_law *>(law)) params.back() = -1.0;
    nb->set_brick(new velmor::mdbrick_nonlinear_elasticity<standard_model_state>(*law, mim, mf, params),
                  "NonlinearElasticity");
  } else if (is("nonlinear elasticity incompressibility term", 2, 3)) {
    velmorint_mdbrick &sub = r.brick();
    const velmor::mesh_fem &mf_p = r.mesh_fem();
    const size_type nf = r.num_fem(sub);
    nb->set_brick(new velmor::mdbrick_nonlinear_incomp<standard_model_state>(sub.real_brick(), mf_p, nf),
                  "NonlinearIncompressibilityTerm");
  } else if (is("small deformations plasticity", 3, 3)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_fem &mf = r.mesh_fem();
    const double threshold = in.pop().to_scalar();
    const velmor::abstract_constraints_projection &proj = nb->set_projection(new velmor::VM_projection(0));
    nb->set_brick(new velmor::mdbrick_plasticity<standard_model_state>(mim, mf, proj, threshold),
                  "SmallDeformationsPlasticity");
  } else if (is("dynamic", 2, 3)) {
    velmorint_mdbrick &sub = r.brick();
    const double rho = in.pop().to_scalar();
    const size_type nf = r.num_fem(sub);
    as_brick(sub, [&](auto &s) {
      using MS = state_t<decltype(s)>;
      give<MS>(*nb, new velmor::mdbrick_dynamic<MS>(s, typename MS::value_type(rho), nf), "Dynamic");
    });
  } else if (is("bilaplacian", 2, 3)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_fem &mf = r.mesh_fem();
    bool kl = false;
    if (in.remaining() && in.front().is_string()) {
      const std::string o = in.pop().to_string();
      if (cmd_strmatch(o, "KL") || cmd_strmatch(o, "Kirchhoff-Love")) kl = true;
      else throw velmorint_bad_arg("wrong option: " + o);
    }
    nb->set_brick(new velmor::mdbrick_bilaplacian<standard_model_state>(mim, mf, kl), "Bilaplacian");
  } else if (is("navier stokes", 4, 4)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_fem &mf_u = r.mesh_fem();
    const velmor::mesh_fem &mf_p = r.mesh_fem();
    const double nu = in.pop().to_scalar();
    nb->set_brick(new velmor::mdbrick_navier_stokes<standard_model_state>(mim, mf_u, mf_p, nu),
                  "IncompressibleNavierStokes");
  } else if (is("isotropic_linearized_plate", 6, 6)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_im &mim_sub = r.mesh_im();
    const velmor::mesh_fem &ut = r.mesh_fem(), &u3 = r.mesh_fem(), &th = r.mesh_fem();
    const double eps = in.pop().to_scalar();
    nb->set_brick(new velmor::mdbrick_isotropic_linearized_plate<standard_model_state>(mim, mim_sub, ut, u3, th, eps),
                  "IsotropicLinearizedPlate");
  } else if (is("mixed_isotropic_linearized_plate", 5, 5)) {
    const velmor::mesh_im &mim = r.mesh_im();
    const velmor::mesh_fem &ut = r.mesh_fem(), &u3 = r.mesh_fem(), &th = r.mesh_fem();
    const double eps = in.pop().to_scalar();
    nb->set_brick(new velmor::mdbrick_mixed_isotropic_linearized_plate<standard_model_state>(mim, ut, u3, th, eps),
                  "MixedIsotropicLinearizedPlate");
  } else if (is("plate_source_term", 1, 3)) {
    velmorint_mdbrick &sub = r.brick();
    const size_type boundary = r.optional_boundary();
    const size_type nf = r.num_fem(sub);
    const data_space d(sub, nf);
    typedef std::vector<double> V;
    nb->set_brick(new velmor::mdbrick_plate_source_term<standard_model_state>(sub.real_brick(), *d.mf0, V(3 * d.n),
                                                                              V(2 * d.n), boundary, nf),
                  "PlateSourceTerm");
  } else if (is("plate_simple_support", 3, 4) || is("plate_clamped_support", 3, 4)) {
    const bool clamped = cmd_strmatch(kind, "plate_clamped_support");
    velmorint_mdbrick &sub = r.brick();
    const size_type boundary = r.boundary();
    const velmor::constraints_policy p = r.policy();
    const size_type nf = r.num_fem(sub);
    if (clamped)
      nb->set_brick(new velmor::mdbrick_plate_clamped_support<standard_model_state>(sub.real_brick(), boundary, nf, p),
                    "PlateClampedSupport");
    else
      nb->set_brick(new velmor::mdbrick_plate_simple_support<standard_model_state>(sub.real_brick(), boundary, nf, p),
                    "PlateSimpleSupport");
  } else if (is("plate_closing", 1, 2)) {
    velmorint_mdbrick &sub = r.brick();
    const size_type nf = r.num_fem(sub);
    nb->set_brick(new velmor::mdbrick_plate_closing<standard_model_state>(sub.real_brick(), nf), "PlateClosing");
  } else {
    bad_cmd(kind);
  }
  if (in.remaining()) throw velmorint_bad_arg("too many arguments");
}

} // namespace velmorint
