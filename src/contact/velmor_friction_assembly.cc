/*
 * Assembles the tangent matrices and right-hand sides of contact and friction against an obstacle
 * by joining constant text programs with friction_nonlinear_term objects. An entry point turns its
 * own option into term options, builds a contact_terms set from the fields and picks a text;
 * prepare then binds the spaces and terms, after which the outputs are attached and the program
 * runs. The place of a term option in the list is the n of NonLin$n in the text, so lists and
 * texts must be changed together.
 */
#include "contact/velmor_friction_assembly.h"

#include <memory>

#include "core/core_error.h"
#include "contact/velmor_contact_procedures.h"
#include "contact/velmor_friction_term.h"

namespace velmor {

namespace {

// Used for options 1 and 4, whose displacement residuals (terms 5 and 8) depend on lambda_n but
// not on u, so no (u, u) block is written.
const char *const contact_tangent_14 =
    "M$1(#1,#2)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#1).Base(#2))(i,:,i,:); "
    "M$2(#2,#1)+=comp(NonLin$2(#1,#1,#2,#3).Base(#2).vBase(#1))(i,:,:,i); "
    "M$3(#2,#2)+=comp(NonLin$3(#1,#1,#2,#3).Base(#2).Base(#2))(i,:,:)";
// M1 takes NonLin$2: with option 2 the displacement residual is -neg(x) n, and its derivative in
// lambda_n gives the same -H(-x) n as the multiplier row's derivative in u. M2 would be M1
// transposed and is left untouched.
const char *const contact_tangent_2 =
    "M$1(#1,#2)+=comp(NonLin$2(#1,#1,#2,#3).vBase(#1).Base(#2))(i,:,i,:); "
    "M$3(#2,#2)+=comp(NonLin$3(#1,#1,#2,#3).Base(#2).Base(#2))(i,:,:);"
    "M$4(#1,#1)+=comp(NonLin$4(#1,#1,#2,#3).vBase(#1).vBase(#1))(i,j,:,i,:,j)";
// M1 and M2 come from different terms here, 18 and 20, so neither can replace the other: when x >
// 0 term 20 is zero while term 18 is still -n.
const char *const contact_tangent_3 =
    "M$1(#1,#2)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#1).Base(#2))(i,:,i,:); "
    "M$2(#2,#1)+=comp(NonLin$2(#1,#1,#2,#3).Base(#2).vBase(#1))(i,:,:,i); "
    "M$3(#2,#2)+=comp(NonLin$3(#1,#1,#2,#3).Base(#2).Base(#2))(i,:,:); "
    "M$4(#1,#1)+=comp(NonLin$4(#1,#1,#2,#3).vBase(#1).vBase(#1))(i,j,:,i,:,j)";
// The multiplier is a vector here, so a term is a matrix (i, j) with i on the displacement and j
// on the multiplier. M2 keeps that meaning although its bases are swapped, hence the order j, i at
// its end.
const char *const friction_tangent_14 =
    "M$1(#1,#2)+=comp(NonLin$1(#1,#1,#2,#3,#4).vBase(#1).vBase(#2))(i,j,:,i,:,j); "
    "M$2(#2,#1)+=comp(NonLin$2(#1,#1,#2,#3,#4).vBase(#2).vBase(#1))(i,j,:,j,:,i); "
    "M$3(#2,#2)+=comp(NonLin$3(#1,#1,#2,#3,#4).vBase(#2).vBase(#2))(i,j,:,i,:,j)";
// The (u, u) block is needed because the displacement residuals of options 2 and 3 (terms 13 and
// 14) contain un.
const char *const friction_tangent_23 =
    "M$1(#1,#2)+=comp(NonLin$1(#1,#1,#2,#3,#4).vBase(#1).vBase(#2))(i,j,:,i,:,j); "
    "M$2(#2,#1)+=comp(NonLin$2(#1,#1,#2,#3,#4).vBase(#2).vBase(#1))(i,j,:,j,:,i); "
    "M$3(#2,#2)+=comp(NonLin$3(#1,#1,#2,#3,#4).vBase(#2).vBase(#2))(i,j,:,i,:,j); "
    "M$4(#1,#1)+=comp(NonLin$4(#1,#1,#2,#3,#4).vBase(#1).vBase(#1))(i,j,:,i,:,j)";
// The term of V2 is a single number kept in a tensor of size 1, which is why an index i is still
// summed on it.
const char *const contact_rhs = "V$1(#1)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#1))(i,:,i); "
                                "V$2(#2)+=comp(NonLin$2(#1,#1,#2,#3).Base(#2))(i,:)";
const char *const friction_rhs = "V$1(#1)+=comp(NonLin$1(#1,#1,#2,#3,#4).vBase(#1))(i,:,i); "
                                 "V$2(#2)+=comp(NonLin$2(#1,#1,#2,#3,#4).vBase(#2))(i,:,i)";
const char *const penalized_contact_tangent = "M(#1,#1)+=comp(NonLin(#1,#1,#2,#3).vBase(#1).vBase(#1))(i,j,:,i,:,j)";
const char *const penalized_friction_tangent =
    "M(#1,#1)+=comp(NonLin(#1,#1,#2,#3,#4).vBase(#1).vBase(#1))(i,j,:,i,:,j)";
const char *const penalized_contact_rhs = "V(#1)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#1))(i,:,i); ";
const char *const penalized_friction_rhs = "V(#1)+=comp(NonLin$1(#1,#1,#2,#3,#4).vBase(#1))(i,:,i); ";

// The terms of one assembly at the given options, kept alive for its run.
struct contact_terms {
  std::vector<std::unique_ptr<friction_nonlinear_term>> terms;
  // Builds one term per option in the order given: {18, 20, 2, 23} makes 18 NonLin$1 and 23
  // NonLin$4.
  contact_terms(const contact_fields &f, double r, bool contact_only, std::initializer_list<size_type> options) {
    for (size_type o : options) {
      // The alpha of -1 has no effect with contact only: the slip it scales is not computed, and
      // the options used in that mode do not read it.
      if (contact_only)
        terms.emplace_back(new friction_nonlinear_term(f.mf_u, f.U, f.mf_lambda, f.lambda, f.mf_obs, f.obs, r, o,
                                                       true, -1.0));
      else
        terms.emplace_back(new friction_nonlinear_term(f.mf_u, f.U, f.mf_lambda, f.lambda, f.mf_obs, f.obs, r, o,
                                                       false, f.alpha, f.mf_coeff, f.coeff, f.W));
    }
  }
  // The program on the spaces #1 to #3 (#4 with friction) with every term.
  asm_detail::program &prepare(asm_detail::program &p, const mesh_im &mim, const contact_fields &f,
                               bool contact_only) const {
    // Contact-only texts name no #4, and the term raises an error if asked to prepare a fourth
    // field in that mode. With friction the texts do name #4, so mf_obs holds the place when the
    // coefficient is one value.
    if (contact_only)
      p.on(mim, {&f.mf_u, &f.mf_lambda, &f.mf_obs});
    else
      p.on(mim, {&f.mf_u, &f.mf_lambda, &f.mf_obs, f.mf_coeff ? f.mf_coeff : &f.mf_obs});
    for (const auto &t : terms) p.term(*t);
    return p;
  }
};

// Binds the four matrices in the order of M$1 to M$4 whatever the text writes; one that the text
// does not name receives no entries.
void run_tangent(const char *text, model_real_sparse_matrix &M1, model_real_sparse_matrix &M2,
                 model_real_sparse_matrix &M3, model_real_sparse_matrix &M4, const mesh_im &mim,
                 const contact_fields &f, bool contact_only, const contact_terms &t, const mesh_region &region) {
  asm_detail::program p(text);
  t.prepare(p, mim, f, contact_only).matrix(M1).matrix(M2).matrix(M3).matrix(M4).run(region);
}

} // namespace

void asm_continuous_contact_tangent(model_real_sparse_matrix &M1, model_real_sparse_matrix &M2,
                                    model_real_sparse_matrix &M3, model_real_sparse_matrix &M4,
                                    const mesh_im &mim, const contact_fields &f, size_type option,
                                    const mesh_region &region, double r) {
  const bool o4 = option == 4;
  // Option 4 gives {19, 21, 3, 23}, none of which divides by r. Options 1 to 3 use term 2, whose
  // constructor demands r > 0. A listed term may stay unused, as 23 does with contact_tangent_14.
  const contact_terms t(f, r, true, {o4 ? 19u : 18u, o4 ? 21u : 20u, o4 ? 3u : 2u, option == 2 ? 24u : 23u});
  const char *text = option == 1 || o4 ? contact_tangent_14 : option == 2 ? contact_tangent_2 : option == 3 ? contact_tangent_3 : nullptr;
  // With an option outside 1 to 4 the text is null and nothing is added, unlike the right-hand
  // sides, which raise an error.
  if (text) run_tangent(text, M1, M2, M3, M4, mim, f, true, t, region);
}

void asm_continuous_friction_tangent(model_real_sparse_matrix &M1, model_real_sparse_matrix &M2,
                                     model_real_sparse_matrix &M3, model_real_sparse_matrix &M4,
                                     const mesh_im &mim, const contact_fields &f, size_type option,
                                     const mesh_region &region, double r) {
  const bool o4 = option == 4;
  // Option 4 gives {26, 29, 31, 32} and needs no positive r; the others include term 30, which
  // divides by r.
  const contact_terms t(f, r, false,
                        {option == 2 ? 27u : o4 ? 26u : 25u, o4 ? 29u : 28u, o4 ? 31u : 30u, option == 2 ? 33u : 32u});
  const char *text = option == 1 || o4 ? friction_tangent_14 : option == 2 || option == 3 ? friction_tangent_23 : nullptr;
  if (text) run_tangent(text, M1, M2, M3, M4, mim, f, false, t, region);
}

void asm_continuous_contact_rhs(std::vector<double> &V1, std::vector<double> &V2, const mesh_im &mim,
                                const contact_fields &f, size_type option, const mesh_region &region, double r) {
  LAVO_ASSERT_THROW(option >= 1 && option <= 4, "Incorrect option");
  // Options 1 to 4 map to the displacement terms 5 to 8, so option 3 uses term 7. The multiplier
  // row uses term 0, which divides by r, except with option 4.
  const contact_terms t(f, r, true, {size_type(4 + option), option == 4 ? 1u : 0u});
  asm_detail::program p(contact_rhs);
  t.prepare(p, mim, f, true).vector(V1).vector(V2).run(region);
}

void asm_continuous_friction_rhs(std::vector<double> &V1, std::vector<double> &V2, const mesh_im &mim,
                                 const contact_fields &f, size_type option, const mesh_region &region, double r) {
  LAVO_ASSERT_THROW(option >= 1 && option <= 4, "Incorrect option");
  // Options 1 to 4 map to the displacement terms 12 to 15; the multiplier row's term 16 requires r
  // > 0, term 17 does not.
  const contact_terms t(f, r, false, {size_type(11 + option), option == 4 ? 17u : 16u});
  asm_detail::program p(friction_rhs);
  t.prepare(p, mim, f, false).vector(V1).vector(V2).run(region);
}

void asm_penalized_contact_tangent(model_real_sparse_matrix &M, const mesh_im &mim, const contact_fields &f,
                                   size_type option, const mesh_region &region, double r) {
  // Term 23 is minus the derivative in u of term 9, and 24 that of term 6, so this choice must
  // match the one in asm_penalized_contact_rhs.
  const contact_terms t(f, r, true, {option == 1 ? 23u : 24u});
  asm_detail::program p(penalized_contact_tangent);
  t.prepare(p, mim, f, true).matrix(M).run(region);
}

void asm_penalized_friction_tangent(model_real_sparse_matrix &M, const mesh_im &mim, const contact_fields &f,
                                    size_type option, const mesh_region &region, double r) {
  // Terms 35 and 34 are minus the derivatives in u of terms 11 and 10, the pair chosen in
  // asm_penalized_friction_rhs.
  const contact_terms t(f, r, false, {option == 1 ? 35u : 34u});
  asm_detail::program p(penalized_friction_tangent);
  t.prepare(p, mim, f, false).matrix(M).run(region);
}

void asm_penalized_contact_rhs(std::vector<double> &V, const mesh_im &mim, const contact_fields &f,
                               size_type option, const mesh_region &region, double r) {
  // Term 9 uses the penetration alone; term 6 also reads the field on mf_lambda as lambda_n.
  const contact_terms t(f, r, true, {option == 1 ? 9u : 6u});
  asm_detail::program p(penalized_contact_rhs);
  t.prepare(p, mim, f, true).vector(V).run(region);
}

void asm_penalized_friction_rhs(std::vector<double> &V, const mesh_im &mim, const contact_fields &f,
                                size_type option, const mesh_region &region, double r) {
  // Term 10 equals term 11 when the multiplier is zero, which is what the term assumes if the Qdim
  // of mf_lambda is not the mesh dimension.
  const contact_terms t(f, r, false, {option == 1 ? 11u : 10u});
  asm_detail::program p(penalized_friction_rhs);
  t.prepare(p, mim, f, false).vector(V).run(region);
}

// The procedures on a given friction term, over the library's vectors.
VM_ASM_CONTACT_PROCEDURES(std::vector<double>)

} // namespace velmor
