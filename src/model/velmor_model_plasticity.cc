// The small-strain elastoplasticity brick of a model, its update after a converged step,
// and the stress indicators read from the model.
#include "model/velmor_model_plasticity.h"

#include <algorithm>
#include <cmath>

#include "core/core_error.h"
#include "interpolation/velmor_interpolation.h"
#include "mesh/velmor_mesh.h"
#include "model/velmor_model_brick_tools.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

namespace {

// What the brick and the post-processing read of the model.
struct ep_state {
  // The members are references into the model, not copies, so they show whatever is written to it
  // later, and the model must outlive this object.
  const mesh_fem &mf_u;
  // Version 0 of the variable is the current iterate, version 1 the displacement at the end of the
  // previous step. The variable therefore needs both versions in the model.
  const std::vector<scalar_type> &u_np1, &u_n;
  const std::vector<scalar_type> &lambda, &mu, &threshold;
  // Taken from lambda alone but passed to the assemblies for lambda, mu and threshold together, so
  // the three data must live on the same space. It is null when lambda is a constant.
  const mesh_fem *mf_data;
  const std::vector<scalar_type> &sigma;
  const mesh_fem &mf_sigma;
};

// A constant previous stress has no space to index, and a reduced one no node per dof.
const mesh_fem &stress_space(const model &md, const std::string &dataname_sigma) {
  const mesh_fem *mf_sigma = md.mesh_fem_ptr_of_variable(dataname_sigma);
  if (!mf_sigma) LAVO_THROW_ERROR("The previous stress should be a field on a finite element space");
  if (mf_sigma->is_reduced()) LAVO_THROW_ERROR("Works only for pure Lagrange fems");
  return *mf_sigma;
}

// The stress space is checked while the state is built, so an unsuitable stress datum stops the
// caller before it assembles anything.
ep_state read_state(const model &md, const std::string &varname, const std::string &l, const std::string &m,
                    const std::string &t, const std::string &sig) {
  return ep_state{md.mesh_fem_of_variable(varname),
                  md.real_variable(varname, 0),
                  md.real_variable(varname, 1),
                  md.real_variable(l),
                  md.real_variable(m),
                  md.real_variable(t),
                  md.mesh_fem_ptr_of_variable(l),
                  md.real_variable(sig),
                  stress_space(md, sig)};
}

struct elastoplasticity_brick : public virtual_brick {
  // Held by reference: the projection must live as long as the brick does.
  const abstract_constraints_projection &projection;
  explicit elastoplasticity_brick(const abstract_constraints_projection &p) : projection(p) {
    set_flags("Elastoplasticity brick", false, true, false, true, false);
  }

  // Builds the tangent, the opposite of the internal forces, or both, from the step between the
  // two displacement versions and the previous stress. The model is const here, so repeated Newton
  // iterations all start from the same previous stress; elastoplasticity_next_iter is what
  // advances it.
  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned version) const override {
    LAVO_ASSERT_THROW(mims.size() == 1, "Elastoplasticity brick need a single mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1, "Elastoplasticity brick need one variable");
    LAVO_ASSERT_THROW(dl.size() == 4, "Wrong number of data for elastoplasticity brick, " << dl.size()
                                                                                          << " should be 4.");
    LAVO_ASSERT_THROW(matl.size() == 1, "Wrong number of terms for elastoplasticity brick");
    const ep_state st = read_state(md, vl[0], dl[0], dl[1], dl[2], dl[3]);
    const mesh_im &mim = *mims[0];
    const mesh_region rg = brick_detail::region_of(mim.linked_mesh(), region);
    if (version & assembly_matrix) {
      // Whether a point yields can change between iterates, so the old tangent entries must not
      // remain.
      matl[0].clear_columns();
      asm_elastoplasticity_tangent_matrix(matl[0], mim, st.mf_u, st.mf_sigma, st.mf_data, st.u_n, st.u_np1, st.sigma,
                                          st.lambda, st.mu, st.threshold, projection, rg);
    }
    if (version & assembly_rhs) {
      // The null pointers and the two false flags ask for the force vector alone: neither the
      // updated stress nor the plastic part is kept during the iterations.
      asm_elastoplasticity_rhs(vecl[0], mim, st.mf_u, st.mf_sigma, st.mf_data, st.u_n, st.u_np1, st.sigma, nullptr,
                               st.lambda, st.mu, st.threshold, projection, nullptr, false, false, rg);
      // The model expects the opposite of the residual, as with the other bricks on its Newton
      // system.
      for (scalar_type &v : vecl[0]) v = -v;
    }
  }
};

// Von Mises or Tresca of the N x N blocks of S, one per entry of VM.
void stress_indicator(const std::vector<scalar_type> &S, size_type N, std::vector<scalar_type> &VM, bool tresca,
                      bool frobenius_only) {
  // S must hold N * N values for each entry of VM, the blocks lying one after the other. For N =
  // 3, block d = 2 covers entries 18 to 26.
  base_matrix B(N, N);
  for (size_type d = 0; d < VM.size(); ++d) {
    std::copy(S.begin() + std::ptrdiff_t(d) * N * N, S.begin() + std::ptrdiff_t(d + 1) * N * N, B.data());
    scalar_type t = 0;
    // The Frobenius norm is the root of the sum of squares, so a block diag(3, 4) gives 5. In this
    // mode tresca has no effect.
    if (frobenius_only) {
      for (size_type k = 0; k < N * N; ++k) t += B.data()[k] * B.data()[k];
      VM[d] = std::sqrt(t);
    } else {
      VM[d] = von_mises_or_tresca(B, tresca);
    }
  }
}

// Each indicator is one scalar per dof, so the caller's vector must already match the space, and
// the space must be scalar.
void check_target(const mesh_fem &mf_vm, const std::vector<scalar_type> &VM) {
  LAVO_ASSERT_THROW(VM.size() == mf_vm.nb_dof(), "The vector has not the good size");
  LAVO_ASSERT_THROW(mf_vm.get_qdim() == 1, "Target dimension of mf_vm should be 1");
}

} // namespace

size_type add_elastoplasticity_brick(model &md, const mesh_im &mim, const abstract_constraints_projection &projection,
                                     const std::string &varname, const std::string &dataname_lambda,
                                     const std::string &dataname_mu, const std::string &dataname_threshold,
                                     const std::string &dataname_sigma, size_type region) {
  // The brick finds its data by position: lambda, mu, threshold, then the previous stress as dl[0]
  // to dl[3]. Changing this order means changing the read_state call in the brick as well.
  return md.add_brick(new elastoplasticity_brick(projection), {varname},
                      {dataname_lambda, dataname_mu, dataname_threshold, dataname_sigma},
                      {term_description(varname, varname, true)}, {&mim}, region);
}

// Closes a converged step: recomputes the stress reached at the current displacement, stores it as
// the previous stress, and makes the current displacement the previous one. Calling it before
// convergence would make an unbalanced state the start of the next step.
void elastoplasticity_next_iter(model &md, const mesh_im &mim, const std::string &varname,
                                const abstract_constraints_projection &projection, const std::string &dataname_lambda,
                                const std::string &dataname_mu, const std::string &dataname_threshold,
                                const std::string &dataname_sigma) {
  const ep_state st = read_state(md, varname, dataname_lambda, dataname_mu, dataname_threshold, dataname_sigma);
  // Everything is computed before the model is written: a failure leaves it as it was.
  std::vector<scalar_type> new_stress(st.mf_sigma.nb_dof()), scratch(st.mf_u.nb_dof());
  // The flag pair true, false selects the updated stress, written to new_stress. The force vector
  // in scratch is required by the procedure and then dropped.
  asm_elastoplasticity_rhs(scratch, mim, st.mf_u, st.mf_sigma, st.mf_data, st.u_n, st.u_np1, st.sigma, &new_stress,
                           st.lambda, st.mu, st.threshold, projection, nullptr, true, false);
  // Copied because st.u_np1 refers to storage inside the model, which the next two statements
  // write.
  const std::vector<scalar_type> u_np1 = st.u_np1;
  // The stress and the old displacement must advance together: the next step adds the stress of
  // the displacement increment to this stress, and a mismatch would count part of the strain twice
  // or not at all.
  md.set_real_variable(dataname_sigma) = new_stress;
  md.set_real_variable(varname, 1) = u_np1;
}

// Reads the stress stored in the model, so during a step it shows the last stress committed by
// elastoplasticity_next_iter, not that of the current iterate.
void compute_elastoplasticity_Von_Mises_or_Tresca(const model &md, const std::string &dataname_sigma,
                                                  const mesh_fem &mf_vm, std::vector<scalar_type> &VM, bool tresca) {
  LAVO_ASSERT_THROW(VM.size() == mf_vm.nb_dof(), "The vector has not the good size");
  const std::vector<scalar_type> &sigma = md.real_variable(dataname_sigma, 0);
  const mesh_fem &mf_sigma = stress_space(md, dataname_sigma);
  const size_type N = mf_sigma.linked_mesh().dim();
  check_target(mf_vm, VM);
  // The whole tensor is interpolated first and reduced afterwards, because the indicator is not
  // linear in the stress. With N = 3 and 100 dofs, S holds 900 values.
  std::vector<scalar_type> S(std::size_t(mf_vm.nb_dof()) * N * N);
  interpolate_with_size_check(mf_sigma, mf_vm, sigma, S);
  stress_indicator(S, N, VM, tresca, false);
}

// Gives the size of the plastic part at each dof of mf_pl. It reads both displacement versions and
// the stress as they stand in the model, so the result depends on whether
// elastoplasticity_next_iter has already run. It writes plast and leaves the model unchanged.
void compute_plastic_part(model &md, const mesh_im &mim, const mesh_fem &mf_pl, const std::string &varname,
                          const abstract_constraints_projection &projection, const std::string &dataname_lambda,
                          const std::string &dataname_mu, const std::string &dataname_threshold,
                          const std::string &dataname_sigma, std::vector<scalar_type> &plast) {
  const ep_state st = read_state(md, varname, dataname_lambda, dataname_mu, dataname_threshold, dataname_sigma);
  std::vector<scalar_type> plastic(st.mf_sigma.nb_dof()), scratch(st.mf_u.nb_dof());
  // Here the flag pair is false, true: the plastic part is written to plastic on the stress space,
  // and no updated stress is requested.
  asm_elastoplasticity_rhs(scratch, mim, st.mf_u, st.mf_sigma, st.mf_data, st.u_n, st.u_np1, st.sigma, nullptr,
                           st.lambda, st.mu, st.threshold, projection, &plastic, false, true);
  check_target(mf_pl, plast);
  const size_type N = st.mf_u.linked_mesh().dim();
  std::vector<scalar_type> S(std::size_t(mf_pl.nb_dof()) * N * N);
  interpolate_with_size_check(st.mf_sigma, mf_pl, plastic, S);
  // The last argument selects the Frobenius norm, so plast holds non-negative values and the
  // direction of the plastic part is lost.
  stress_indicator(S, N, plast, false, true);
}

} // namespace velmor
