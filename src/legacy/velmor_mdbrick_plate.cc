// Legacy plate bricks: plain and mixed Reissner-Mindlin plates, loads and supports.
#include "legacy/velmor_mdbrick_plate.h"

#include <map>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "procedures/velmor_assembling.h"
#include "mechanics/velmor_linearized_plates.h"
#include "legacy/velmor_md_blocks.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {
// Blocks are summed in this write-friendly sparse format. get_K copies the finished sum into
// K_MATRIX once, because scattered += writes would be costly in a compact format.
typedef lavo::col_matrix<lavo::wsvector<double>> real_asm_matrix;
// The plate constructors stamp these on each space they register, and recognise_plate compares
// them. The two values must differ, since they alone tell a mixed plate from a plain one.
constexpr size_type plate_ident = 897523, mixed_plate_ident = 213456;


// Both plates run this before registering their spaces. The block layouts rely on it: ut and theta
// are 2-component fields handed to the elasticity assembly, and u3 is a scalar field.
void check_plate_spaces(const mesh_fem &mf_ut, const mesh_fem &mf_u3, const mesh_fem &mf_theta) {
  if (mf_ut.get_qdim() != 2) LAVO_THROW_ERROR("Qdim of mf_ut should be 2.");
  if (mf_u3.get_qdim() != 1) LAVO_THROW_ERROR("Qdim of mf_u3 should be 1.");
  if (mf_theta.get_qdim() != 2) LAVO_THROW_ERROR("Qdim of mf_theta should be 2.");
}

/// K(r0 + i, c0 + j) += a B(i, j), or a B(j, i) when transposed.
void add_block(real_asm_matrix &K, size_type r0, size_type c0, const real_asm_matrix &B, double a, bool transposed = false) {
  // Only stored entries are visited, column by column. With transposed set, an entry B(1, 2) = 5
  // lands at K(r0 + 2, c0 + 1), so one assembled coupling can serve both sides of the diagonal.
  // Contributions add up, which lets shear and bending share the theta block.
  for (size_type j = 0; j < B.ncols(); ++j)
    for (auto it = B.col(j).begin(); it != B.col(j).end(); ++it) {
      if (transposed) K(r0 + j, c0 + it.index()) += a * it.value();
      else K(r0 + it.index(), c0 + j) += a * it.value();
    }
}

// Works on a copy, so the parameter's own values stay unscaled and a later reassembly starts again
// from the user's coefficients.
std::vector<double> scaled(const std::vector<double> &v, double a) {
  std::vector<double> w(v);
  for (double &x : w) x *= a;
  return w;
}

// The same nbd by nbd range is used for rows and columns, starting at i0, the position of this
// brick's unknowns in the global state.
template <typename MS, typename B> void write_K(const B &K, MS &ms, size_type i0, size_type nbd) {
  md_replace_block(ms.tangent_matrix(), i0, nbd, i0, nbd, &K);
}

// The residual of these linear bricks is K times their part of the state. Loads and supports are
// not included here; the bricks stacked on top bring them in.
template <typename MS, typename B> void residual_K(const B &K, MS &ms, size_type i0, size_type nbd) {
  auto &R = ms.residual();
  LAVO_ASSERT_THROW(i0 + nbd <= R.size(), "sub vector too large");
  // The product below accumulates, so the range must be cleared first or values from an earlier
  // evaluation would remain. Clearing is limited to this brick's own rows.
  std::fill(R.begin() + i0, R.begin() + i0 + nbd, 0.0);
  md_add_product(K, ms.state(), R, i0, nbd);
}
} // namespace

// Returns true for a mixed plate and false for a plain one, and raises an error for anything else.
// Loads, supports and the closing brick call it before they address spaces relative to num_fem.
bool recognise_plate(const mdbrick_abstract_common_base &problem, size_type num_fem) {
  problem.context_check();
  const std::vector<mesh_fem_info> &info = problem.chain_mesh_fems_info();
  if (num_fem >= info.size()) LAVO_THROW_ERROR("The mesh_fem number is not correct");
  const size_type ident = info[num_fem].brick_ident;
  if (ident != plate_ident && ident != mixed_plate_ident)
    LAVO_THROW_ERROR("This brick should only be applied to a plate problem");
  const bool mixed = ident == mixed_plate_ident;
  // Bit 1 is set only on the first space of a plate, so num_fem must point at ut and not at u3 or
  // theta. The last space must also exist: with num_fem = 0 a plain plate needs at least 3 spaces
  // and a mixed one at least 5.
  if (!(info[num_fem].info & 1) || num_fem + (mixed ? 4 : 2) >= info.size())
    LAVO_THROW_ERROR("The mesh_fem number is not correct");
  return mixed;
}

// --------------------------------------------------------------------------- plain plate

template <typename MS>
mdbrick_isotropic_linearized_plate<MS>::mdbrick_isotropic_linearized_plate(const mesh_im &mim_,
                                                                           const mesh_im &mim_sub,
                                                                           const mesh_fem &ut, const mesh_fem &u3,
                                                                           const mesh_fem &th, double eps)
    : mim(mim_), mim_subint(mim_sub), mf_ut(ut), mf_u3(u3), mf_theta(th), lambda_("lambda", degree0_space(ut), this),
      mu_("mu", degree0_space(ut), this), epsilon(eps) {
  // Default coefficients, constant on the degree-0 space of ut. They keep the brick usable until
  // the caller sets others.
  lambda_.set_constant(degree0_space(ut), 100);
  mu_.set_constant(degree0_space(ut), 40);
  check_plate_spaces(ut, u3, th);
  this->add_proper_mesh_im(mim);
  this->add_proper_mesh_im(mim_subint);
  // The registration order fixes the numbering that other bricks use: ut at num_fem, u3 at num_fem
  // + 1, theta at num_fem + 2. It must match the block offsets in get_K.
  this->add_proper_mesh_fem(ut, plate_ident, 1);
  this->add_proper_mesh_fem(u3, plate_ident, 0);
  this->add_proper_mesh_fem(th, plate_ident, 0);
  this->force_update();
}

// Runs when the spaces change: the cached matrix no longer fits them, so it is marked stale and
// the number of unknowns is counted again.
template <typename MS> void mdbrick_isotropic_linearized_plate<MS>::proper_update() {
  K_uptodate = false;
  nbd = mf_ut.nb_dof() + mf_u3.nb_dof() + mf_theta.nb_dof();
}

// Returns the cached stiffness, assembling it only after a change of spaces or parameters. Tangent
// and residual both go through here, so they see the same matrix. The unknowns are ordered ut, u3,
// theta.
template <typename MS> auto mdbrick_isotropic_linearized_plate<MS>::get_K() -> const K_MATRIX & {
  // Must come before the cache test, because an update it triggers goes through proper_update,
  // which clears K_uptodate and may change nbd.
  this->context_check();
  if (K_uptodate && !this->parameters_is_any_modified()) return K;
  // A single data space, taken from lambda, is passed to the assembly for both coefficient
  // vectors, so separate spaces would mix up their numbering.
  if (&lambda_.get_mesh_fem() != &mu_.get_mesh_fem()) LAVO_THROW_ERROR("lambda and mu should share the same mesh_fem");
  const size_type nt = mf_ut.nb_dof(), nz = mf_u3.nb_dof(), nh = mf_theta.nb_dof();
  real_asm_matrix Kw(nbd, nbd);
  lambda_.check();
  mu_.check();
  const mesh_fem &mfd = lambda_.get_mesh_fem();
  // Integrating over a thickness of 2 epsilon gives the membrane and shear factor. With epsilon =
  // 0.1 and lambda = 100, L becomes 20.
  std::vector<double> L = scaled(lambda_.get(), 2 * epsilon), G = scaled(mu_.get(), 2 * epsilon);
  {
    real_asm_matrix B(nt, nt);
    asm_linear_elasticity(B, mim, mf_ut, mfd, L, G);
    add_block(Kw, 0, 0, B, 1.0);
  }
  {
    real_asm_matrix K11(nz, nz), K12(nz, nh), K21(nh, nz), K22(nh, nh);
    // The shear terms link u3 and theta and use their own integration method, mim_subint. A caller
    // can thus integrate them with fewer points against shear locking while membrane and bending
    // keep mim.
    asm_mixed_plate_terms_plain(K11, K12, K21, K22, mim_subint, mf_u3, mf_theta, mfd, G);
    add_block(Kw, nt, nt, K11, 1.0);
    add_block(Kw, nt, nt + nz, K12, 1.0);
    add_block(Kw, nt + nz, nt, K21, 1.0);
    add_block(Kw, nt + nz, nt + nz, K22, 1.0);
  }
  {
    // L and G already carry 2 epsilon, so this factor brings them to the bending factor 2
    // epsilon^3 / 3. With epsilon = 0.1, L goes from 20 to about 0.0667. The shear block must be
    // assembled before this rescaling.
    L = scaled(L, epsilon * epsilon / 3);
    G = scaled(G, epsilon * epsilon / 3);
    real_asm_matrix B(nh, nh);
    asm_linear_elasticity(B, mim, mf_theta, mfd, L, G);
    add_block(Kw, nt + nz, nt + nz, B, 1.0);
  }
  K = K_MATRIX(nbd, nbd);
  lavo::copy(Kw, K);
  // The flags are set only once K is complete. If an assembly call throws, the brick still counts
  // as stale and the next call starts over.
  K_uptodate = true;
  this->parameters_set_uptodate();
  return K;
}

template <typename MS>
void mdbrick_isotropic_linearized_plate<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  write_K(get_K(), ms, i0, nbd);
}
template <typename MS> void mdbrick_isotropic_linearized_plate<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  residual_K(get_K(), ms, i0, nbd);
}

// --------------------------------------------------------------------------- mixed plate

template <typename MS>
mdbrick_mixed_isotropic_linearized_plate<MS>::mdbrick_mixed_isotropic_linearized_plate(const mesh_im &mim_,
                                                                                       const mesh_fem &ut,
                                                                                       const mesh_fem &u3,
                                                                                       const mesh_fem &th, double eps)
    : mim(mim_), mf_ut(ut), mf_u3(u3), mf_theta(th), lambda_("lambda", degree0_space(ut), this),
      mu_("mu", degree0_space(ut), this), epsilon(eps) {
  lambda_.set_constant(degree0_space(ut), 100);
  mu_.set_constant(degree0_space(ut), 40);
  check_plate_spaces(ut, u3, th);
  this->add_proper_mesh_im(mim);
  // Five spaces are registered although only three are distinct: u3 serves for the deflection and
  // again for the auxiliary fields e1 and e2, at num_fem + 3 and num_fem + 4. Loads, supports and
  // the closing brick depend on these positions.
  this->add_proper_mesh_fem(ut, mixed_plate_ident, 1);
  this->add_proper_mesh_fem(u3, mixed_plate_ident, 0);
  this->add_proper_mesh_fem(th, mixed_plate_ident, 0);
  this->add_proper_mesh_fem(u3, mixed_plate_ident, 0);
  this->add_proper_mesh_fem(u3, mixed_plate_ident, 0);
  // Declared unsymmetric because the gradient coupling enters K in the u3 rows against theta and
  // in the theta rows against e2, with no mirrored blocks. The e1 rows have no diagonal block, so
  // the matrix is not coercive either.
  this->proper_is_symmetric = false;
  this->proper_is_coercive = false;
  this->force_update();
}

template <typename MS> void mdbrick_mixed_isotropic_linearized_plate<MS>::proper_update() {
  K_uptodate = false;
  nbd = mf_ut.nb_dof() + 3 * mf_u3.nb_dof() + mf_theta.nb_dof();
  // e1 and e2 are mixed from the first count on, as the pressure of an incompressible brick.
  this->proper_mixed_variables.clear();
  // e1 and e2 are the last two blocks. With 8 unknowns for ut, 4 for u3 and 8 for theta, nbd is 28
  // and the mixed range covers 20 to 27.
  this->proper_mixed_variables.add_range(nbd - 2 * mf_u3.nb_dof(), 2 * mf_u3.nb_dof());
}

template <typename MS> auto mdbrick_mixed_isotropic_linearized_plate<MS>::get_K() -> const K_MATRIX & {
  this->context_check();
  if (K_uptodate && !this->parameters_is_any_modified()) return K;
  // Both coefficients are read on the numbering of lambda's space.
  if (&lambda_.get_mesh_fem() != &mu_.get_mesh_fem()) LAVO_THROW_ERROR("lambda and mu should share the same mesh_fem");
  const size_type nt = mf_ut.nb_dof(), nz = mf_u3.nb_dof(), nh = mf_theta.nb_dof();
  // Offsets of the five blocks in registration order. With nt = 8, nz = 4 and nh = 8 they are o3 =
  // 8, oh = 12, oe1 = 20 and oe2 = 24.
  const size_type o3 = nt, oh = nt + nz, oe1 = nt + nz + nh, oe2 = oe1 + nz;
  // The thin-plate limit of the plate split by its shear: e2 = r solves -lap r = load
  // (r = 0 on supported edges) and grad r is the irrotational part of the shear force, so
  // it acts on theta with coefficient 1, as the shear term of the plain plate does; e1 = p
  // carries the rotational part through (curl q, theta) = 0, which asks rot theta = 0 and
  // theta . t = 0 on the boundary (w = 0 there). p is known up to a constant: the closing
  // brick fixes it. pc only scales p.
  const double e = epsilon, e3 = 2 * e * e * e / 3, pc = e * e / 3;
  real_asm_matrix Kw(nbd, nbd);
  mu_.check();
  lambda_.check();
  const mesh_fem &mfd = lambda_.get_mesh_fem();
  {
    real_asm_matrix B(nt, nt);
    asm_linear_elasticity(B, mim, mf_ut, mfd, lambda_.get(), mu_.get());
    // The thickness factors are applied when the block is added, so lambda and mu are read
    // unscaled here, unlike in the plain plate.
    add_block(Kw, 0, 0, B, 2 * e);
  }
  {
    real_asm_matrix B(nz, nz);
    asm_laplacian_unit(B, mim, mf_u3);
    add_block(Kw, o3, o3, B, e3);
    // The same Laplacian serves two rows: scaled by e3 for the deflection, and with coefficient 1
    // for e2. A transverse load on the e2 row therefore needs no thickness scaling.
    add_block(Kw, oe2, oe2, B, 1.0);
  }
  {
    real_asm_matrix B(nh, nh);
    asm_linear_elasticity(B, mim, mf_theta, mfd, lambda_.get(), mu_.get());
    add_block(Kw, oh, oh, B, e3);
  }
  {
    real_asm_matrix G(nz, nh), C(nz, nh);
    asm_plate_coupling_grad(G, mim, mf_u3, mf_theta);
    asm_plate_coupling_curl(C, mim, mf_u3, mf_theta);
    add_block(Kw, o3, oh, G, e3);
    // The curl coupling is added with its transpose and the same factor pc, so e1 acts as a
    // multiplier for the rotation constraint on theta.
    add_block(Kw, oe1, oh, C, pc);
    add_block(Kw, oh, oe1, C, pc, true);
    add_block(Kw, oh, oe2, G, 1.0, true);
  }
  K = K_MATRIX(nbd, nbd);
  lavo::copy(Kw, K);
  K_uptodate = true;
  this->parameters_set_uptodate();
  return K;
}

template <typename MS>
void mdbrick_mixed_isotropic_linearized_plate<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type) {
  write_K(get_K(), ms, i0, nbd);
}
template <typename MS>
void mdbrick_mixed_isotropic_linearized_plate<MS>::do_compute_residual(MS &ms, size_type i0, size_type) {
  residual_K(get_K(), ms, i0, nbd);
}

// -------------------------------------------------------------------------- source term

template <typename MS>
mdbrick_plate_source_term<MS>::mdbrick_plate_source_term(mdbrick_abstract<MS> &problem, const mesh_fem &mf_data,
                                                         const VECTOR &B0, const VECTOR &M0, size_type boundary,
                                                         size_type num_fem)
    : B_("B", mf_data, this, 3) {
  B_.set(mf_data, B0);
  mixed = recognise_plate(problem, num_fem);
  // Moments act on theta. Their parameter is exposed directly as "M", whereas B has to be split
  // between several inner bricks by proper_update. Each inner brick wraps the previous one, so the
  // last one built represents the whole chain.
  theta_part.reset(new mdbrick_source_term<MS>(problem, mf_data, M0, boundary, num_fem + 2));
  this->register_parameter("M", &theta_part->source_term_parameter());
  // The ut brick and the transverse one start with empty data. The force_update at the end of the
  // constructor runs proper_update, which fills them from B.
  ut_part.reset(new mdbrick_source_term<MS>(*theta_part, mf_data, VECTOR(), boundary, num_fem));
  if (!mixed) {
    u3_part.reset(new mdbrick_source_term<MS>(*ut_part, mf_data, VECTOR(), boundary, num_fem + 1));
    top_part = u3_part.get();
  } else {
    // In the mixed plate the transverse load enters the equation of e2, whose solution then drives
    // theta, and not the u3 equation as in the plain plate.
    extra_part.reset(new mdbrick_source_term<MS>(*ut_part, mf_data, VECTOR(), boundary, num_fem + 4));
    top_part = extra_part.get();
  }
  this->add_subbrick(*top_part);
  // Without a boundary number there is no edge to describe. Otherwise kind 3 marks the edge as
  // loaded, which the closing brick still counts as free.
  if (boundary != size_type(-1)) {
    this->add_proper_boundary_info(num_fem, boundary, 3);
    this->add_proper_boundary_info(num_fem + 1, boundary, 3);
  }
  this->force_update();
}

template <typename MS> void mdbrick_plate_source_term<MS>::proper_update() {
  if (!top_part) return; // the base's first count, before the inner bricks exist
  const mesh_fem &mfd = B_.get_mesh_fem();
  const size_type n = mfd.nb_dof();
  const VECTOR &b = B_.get();
  VECTOR V(2 * n), W(n);
  // B holds three values per data dof: two in-plane and one transverse. For i = 1, b[3] and b[4]
  // go to V[2] and V[3], and b[5] goes to W[1].
  for (size_type i = 0; i < n; ++i) {
    V[2 * i] = b[3 * i];
    V[2 * i + 1] = b[3 * i + 1];
    W[i] = b[3 * i + 2];
  }
  ut_part->source_term_parameter().set(mfd, V);
  top_part->source_term_parameter().set(mfd, W);
}

// ----------------------------------------------------------------------------- supports

template <typename MS>
mdbrick_plate_simple_support<MS>::mdbrick_plate_simple_support(mdbrick_abstract<MS> &problem, size_type boundary,
                                                               size_type num_fem, constraints_policy policy) {
  // Recognised first: the inner bricks read the spaces after num_fem.
  const bool mixed = recognise_plate(problem, num_fem);
  const mesh_fem &dummy = dummy_mesh_fem().mf;
  ut_part.reset(new mdbrick_Dirichlet<MS>(problem, boundary, dummy, num_fem));
  ut_part->set_constraints_policy(policy);
  u3_part.reset(new mdbrick_Dirichlet<MS>(*ut_part, boundary, dummy, num_fem + 1));
  u3_part->set_constraints_policy(policy);
  top_part = u3_part.get();
  // The mixed plate also constrains e2 on a supported edge, since its equation needs r = 0 there.
  // Theta is left to the plate's own equations, which is the difference from a clamped edge.
  if (mixed) {
    extra_part.reset(new mdbrick_Dirichlet<MS>(*u3_part, boundary, dummy, num_fem + 4));
    extra_part->set_constraints_policy(policy);
    top_part = extra_part.get();
  }
  this->add_subbrick(*top_part);
  // Kind 5 is recorded on ut, u3 and theta, although theta gets no condition here. The closing
  // brick reads the kinds stored on ut.
  for (size_type k = 0; k < 3; ++k) this->add_proper_boundary_info(num_fem + k, boundary, 5);
  this->force_update();
}

template <typename MS>
mdbrick_plate_clamped_support<MS>::mdbrick_plate_clamped_support(mdbrick_abstract<MS> &problem, size_type boundary,
                                                                 size_type num_fem, constraints_policy policy) {
  const bool mixed = recognise_plate(problem, num_fem);
  const mesh_fem &dummy = dummy_mesh_fem().mf;
  ut_part.reset(new mdbrick_Dirichlet<MS>(problem, boundary, dummy, num_fem));
  ut_part->set_constraints_policy(policy);
  u3_part.reset(new mdbrick_Dirichlet<MS>(*ut_part, boundary, dummy, num_fem + 1));
  u3_part->set_constraints_policy(policy);
  // Clamping fixes theta as well as the displacements that a simple support holds.
  theta_part.reset(new mdbrick_Dirichlet<MS>(*u3_part, boundary, dummy, num_fem + 2));
  theta_part->set_constraints_policy(policy);
  top_part = theta_part.get();
  if (mixed) {
    extra_part.reset(new mdbrick_Dirichlet<MS>(*theta_part, boundary, dummy, num_fem + 4));
    extra_part->set_constraints_policy(policy);
    top_part = extra_part.get();
  }
  this->add_subbrick(*top_part);
  // Kind 6 marks a clamped edge. The closing brick treats it like kind 5, as supported.
  for (size_type k = 0; k < 3; ++k) this->add_proper_boundary_info(num_fem + k, boundary, 6);
  this->force_update();
}

// ------------------------------------------------------------------------------ closing

template <typename MS>
mdbrick_plate_closing<MS>::mdbrick_plate_closing(mdbrick_abstract<MS> &problem, size_type nf)
    : sub_problem(problem), num_fem(nf) {
  // Decided once, at construction: if the chain below has no constraint rows, the closing
  // conditions become multiplier unknowns, otherwise they join the existing constraints. Supports
  // should therefore be stacked before this brick.
  with_multipliers = problem.nb_constraints() == 0;
  mixed = recognise_plate(problem, num_fem);
  this->add_subbrick(problem);
  this->force_update();
}

namespace {
struct face {
  size_type cv;
  short_type f;
};

/// Component number of each face, numbered in list order; faces meet at their end points.
std::vector<size_type> face_components(const mesh &m, const std::vector<face> &faces, size_type &ncomp) {
  std::vector<size_type> parent(faces.size());
  for (size_type j = 0; j < faces.size(); ++j) parent[j] = j;
  // Follows parents up to the representative and shortens the path on the way, so long chains of
  // edges stay cheap to search.
  auto root = [&](size_type j) {
    while (parent[j] != j) j = parent[j] = parent[parent[j]];
    return j;
  };
  std::map<size_type, size_type> first_face_at; // point -> a face ending there
  for (size_type j = 0; j < faces.size(); ++j) {
    const auto pts = m.ind_points_of_face_of_convex(faces[j].cv, faces[j].f);
    // The end points of the edge: its first and last points, whatever its degree.
    for (size_type p : {size_type(pts[0]), size_type(pts[pts.size() - 1])}) {
      auto it = first_face_at.find(p);
      if (it == first_face_at.end()) first_face_at[p] = j;
      else parent[root(j)] = root(it->second);
    }
  }
  std::vector<size_type> comp(faces.size()), label(faces.size(), size_type(-1));
  ncomp = 0;
  for (size_type j = 0; j < faces.size(); ++j) {
    const size_type r = root(j);
    // A label is handed out when a root is first met, which makes the numbers run from 0 without
    // gaps and independent of which face ended up as root.
    if (label[r] == size_type(-1)) label[r] = ncomp++;
    comp[j] = label[r];
  }
  return comp;
}
} // namespace

// Works out which extra conditions a mixed plate needs from the kinds of its outer edges, then
// sizes the multipliers or constraints to match. A plain plate gets none.
template <typename MS> void mdbrick_plate_closing<MS>::proper_update() {
  mf_theta = &this->get_chain_mesh_fem(num_fem + 2);
  const size_type nh = mf_theta->nb_dof();
  size_type m = 0;
  // Reset to zero rows each time, because the compute methods take the number of theta conditions
  // from B.nrows().
  B = lavo::col_matrix<lavo::rsvector<double>>(0, nh);
  all_supported = false;
  if (mixed) {
    all_supported = true;
    const mesh &msh = mf_theta->linked_mesh();
    mesh_region outer;
    outer_faces_of_mesh(msh, mesh_region::all_convexes().from_mesh(msh), outer);
    // Maps a region number to the kind recorded by loads and supports. A region that no brick has
    // described is missing from the map.
    const std::map<size_type, size_type> &kinds = this->mesh_fems_info.at(num_fem).boundaries;
    std::vector<std::pair<size_type, mesh_region>> regions;
    for (size_type b : msh.regions_index()) regions.emplace_back(b, msh.region(b));
    std::vector<face> free_faces;
    for (const auto &item : outer.items())
      for (short_type f = 0; f < 31; ++f)
        if (item.second & (1u << (f + 1))) {
          bool is_free = true;
          for (const auto &r : regions) {
            if (!r.second.is_in(item.first, f)) continue;
            auto k = kinds.find(r.first);
            if (k == kinds.end()) {
              all_supported = false;
              continue;
            }
            // An edge in no region, in an undescribed one, or in one that is merely loaded stays
            // free. One supported region is enough to end that.
            if (k->second != 0 && k->second != 3) is_free = false;
            // all_supported survives only if each outer face lies in a supported region and in no
            // region of another kind. A single free face clears it.
            if (k->second != 5 && k->second != 6) all_supported = false;
          }
          if (is_free) {
            free_faces.push_back({item.first, f});
            all_supported = false;
          }
        }
    size_type ncomp = 0;
    const std::vector<size_type> comp = face_components(msh, free_faces, ncomp);
    // Theta conditions are added only when the free edges form at least two separate pieces. With
    // none or one, B keeps zero rows.
    if (ncomp >= 2) {
      m = ncomp;
      B = lavo::col_matrix<lavo::rsvector<double>>(m, nh);
      mesh_region G;
      for (size_type k = 0; k < ncomp; ++k) {
        for (size_type j = 0; j < free_faces.size(); ++j)
          if (comp[j] == k) G.add(free_faces[j].cv, free_faces[j].f);
        std::vector<double> V(nh, 0.0);
        asm_normal_cross_term(V, *this->chain_mesh_ims().at(0), *mf_theta, G);
        // Only nonzero values are stored, so rows stay limited to the theta dofs near the edges
        // concerned.
        for (size_type i = 0; i < nh; ++i)
          if (V[i] != 0.0) B(k, i) = V[i];
      }
    }
  }
  md_rows_of(B, Br);
  // One more condition, which pins e1, is needed when the whole outer edge is supported.
  const size_type nc = m + (all_supported ? 1 : 0);
  this->proper_mixed_variables.clear();
  if (with_multipliers) {
    this->proper_additional_dof = nc;
    this->proper_nb_constraints = 0;
    this->proper_mixed_variables.add_range(sub_problem.nb_dof(), nc);
  } else {
    this->proper_additional_dof = 0;
    this->proper_nb_constraints = nc;
  }
}

// Writes the closing conditions as multiplier rows with their transposed columns, or as rows of
// the constraint matrix. Their place follows the unknowns or constraints of the sub-problem.
template <typename MS> void mdbrick_plate_closing<MS>::do_compute_tangent_matrix(MS &ms, size_type i0, size_type j0) {
  if (!mixed) return;
  const size_type nh = mf_theta->nb_dof(), m = B.nrows();
  const size_type th = i0 + this->get_chain_mesh_fem_position(num_fem + 2);
  // The first dof of e1. Fixing this one value removes the free constant in p.
  const size_type e = i0 + this->get_chain_mesh_fem_position(num_fem + 3);
  lavo::col_matrix<lavo::rsvector<double>> one(1, 1);
  one(0, 0) = 1.0;
  if (with_multipliers) {
    const size_type l = i0 + sub_problem.nb_dof();
    auto &T = ms.tangent_matrix();
    if (m > 0) {
      md_replace_block(T, l, m, th, nh, &B);
      md_replace_block(T, th, nh, l, m, &Br);
    }
    if (all_supported) {
      md_replace_block(T, l + m, 1, e, 1, &one);
      md_replace_block(T, e, 1, l + m, 1, &one);
    }
  } else {
    const size_type c = j0 + sub_problem.nb_constraints();
    auto &H = ms.constraints_matrix();
    if (m > 0) md_replace_block(H, c, m, th, nh, &B);
    if (all_supported) md_replace_block(H, c + m, 1, e, 1, &one);
  }
}

template <typename MS> void mdbrick_plate_closing<MS>::do_compute_residual(MS &ms, size_type i0, size_type j0) {
  if (!mixed) return;
  const size_type nh = mf_theta->nb_dof(), m = B.nrows();
  const size_type th = i0 + this->get_chain_mesh_fem_position(num_fem + 2);
  const size_type e = i0 + this->get_chain_mesh_fem_position(num_fem + 3);
  const auto &U = ms.state();
  LAVO_ASSERT_THROW(th + nh <= U.size() && e < U.size(), "sub vector too large");
  // Uses the row-wise copy Br, since walking one row of the column-wise B would mean scanning all
  // its columns.
  auto row_times_theta = [&](size_type k) {
    double s = 0;
    for (auto it = Br.row(k).begin(); it != Br.row(k).end(); ++it) s += it.value() * U[th + it.index()];
    return s;
  };
  if (with_multipliers) {
    const size_type l = i0 + sub_problem.nb_dof();
    auto &R = ms.residual();
    LAVO_ASSERT_THROW(l + m + (all_supported ? 1 : 0) <= R.size() && l + m + (all_supported ? 1 : 0) <= U.size(),
                      "sub vector too large");
    // The multiplier rows belong to this brick and are assigned. The theta and e1 rows already
    // hold the sub-problem's residual, so the multiplier forces are added to them.
    for (size_type k = 0; k < m; ++k) R[l + k] = row_times_theta(k);
    if (m > 0) md_add_transposed_product(Br, U.data() + l, 1.0, R, th);
    if (all_supported) {
      R[l + m] = U[e];
      R[e] += U[l + m];
    }
  } else {
    const size_type c = j0 + sub_problem.nb_constraints();
    auto &r = ms.constraints_rhs();
    LAVO_ASSERT_THROW(c + m + (all_supported ? 1 : 0) <= r.size(), "sub vector too large");
    // Stores the current value of each condition, whose target is zero, in the same row order as
    // the tangent.
    for (size_type k = 0; k < m; ++k) r[c + k] = row_times_theta(k);
    if (all_supported) r[c + m] = U[e];
  }
}

// The member definitions live in this source file, so a further model state type needs its own
// instantiation here to link.
template class mdbrick_isotropic_linearized_plate<standard_model_state>;
template class mdbrick_mixed_isotropic_linearized_plate<standard_model_state>;
template class mdbrick_plate_source_term<standard_model_state>;
template class mdbrick_plate_simple_support<standard_model_state>;
template class mdbrick_plate_clamped_support<standard_model_state>;
template class mdbrick_plate_closing<standard_model_state>;

} // namespace velmor
