/*
 * Imposes a Dirichlet condition on a variable in three forms, u = r, u.n = r and H u = r, either
 * by a multiplier or by penalization. The public functions at the end go through a few helpers
 * that check the spaces, create the multiplier or coefficient if needed, and add one
 * Dirichlet_condition_brick. Its assembly method, terms, tells the two methods apart by the number
 * of variables and reads the data by position, so the helpers must keep the order coefficient, r,
 * H. The matrix is rebuilt only when needed, while the right-hand side is assembled whenever there
 * is an r.
 */
#include "model/velmor_model_dirichlet.h"

#include <cmath>

#include "procedures/velmor_assembling.h"
#include "procedures/velmor_assembling_texts.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_brick_tools.h"
#include "model/velmor_model_bricks.h"

namespace velmor {

namespace {

using namespace brick_detail;

// The matrix of H u against the projection space (rows) and u's space (columns). H is
// Q x Q per point, column by column (H(i,j) at i + j Q); on a space it is scalar-valued.
const char *generalized_text(bool scalar_u, bool h_on_space) {
  // With H on a space there are three spaces: #1 the projection space, #2 the space of H, #3 the
  // space of u. matrix_of_H has to pass them in that order.
  if (h_on_space)
    return scalar_u ? "F=data(#2);M(#1,#3)+=comp(Base(#1).Base(#2).Base(#3))(:,i,:).F(i);"
                    : "F=data(qdim(#1),qdim(#1),#2);M(#1,#3)+=comp(vBase(#1).Base(#2).vBase(#3))(:,i,k,:,j).F(i,j,k);";
  // With a constant H only two spaces remain and u moves to #2. For a vector u of dimension 2, F
  // holds four values in the order H(0,0), H(1,0), H(0,1), H(1,1).
  return scalar_u ? "F=data(1);M(#1,#2)+=comp(Base(#1).Base(#2))(:,:).F(1);"
                  : "F=data(qdim(#1),qdim(#1));M(#1,#2)+=comp(vBase(#1).vBase(#2))(:,i,:,j).F(i,j);";
}

// target += factor K, K real.
template <typename M> void add_scaled(const rmat &K, typename M::value_type factor, M &target) {
  for (size_type j = 0; j < K.ncols(); ++j)
    for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) target.col(j).add_element(it.index(), factor * it.value());
}

// Runs a real assembly f(rmat &) into M: directly for a real M, through a real scratch
// matrix added to the real part of a complex one.
template <typename M, typename F> void assemble_real(M &target, F f) {
  if constexpr (std::is_same<M, rmat>::value) {
    f(target);
  } else {
    // The scratch matrix takes the target's size, so the target must have its final dimensions
    // before the call. The sum goes on top of what the target holds, which is why terms clears it
    // first.
    rmat K(target.nrows(), target.ncols());
    f(K);
    add_scaled(K, typename M::value_type(1), target);
  }
}

// u.n is one value per point of a field holding one vector of the mesh's dimension; the
// space the condition is held on (a multiplier's, or a projection space other than u's
// own) is then scalar. Any other pair has no normal component to assemble, so it is
// refused where the condition is added and, should a space change since, at the assembly.
// mf_c is that space or none, c_label names it.
void check_normal_condition(const std::string &varname, const mesh_fem &mf_u, const mesh_fem *mf_c,
                            const std::string &c_label) {
  const size_type Q = mf_u.get_qdim(), N = mf_u.linked_mesh().dim();
  // This test rejects a scalar unknown on a 2D mesh (1 against 2) as well as a field of 2
  // components on a surface mesh in 3D if that mesh reports another dimension than 2.
  LAVO_ASSERT_THROW(Q == N, "A normal Dirichlet condition needs a vector variable of the mesh's dimension: "
                                << varname << " has dimension " << Q << ", its mesh dimension " << N);
  // A null mf_c stands for a penalization on u's own space, where no separate space needs to be
  // scalar.
  LAVO_ASSERT_THROW(!mf_c || mf_c->get_qdim() == 1,
                    "A normal Dirichlet condition on " << varname << " is held on a scalar space (" << varname
                                                       << ".n is one value per point): " << c_label
                                                       << " has dimension " << unsigned(mf_c->get_qdim()));
}

// One brick for the three forms of the condition: u = r, u.n = r and H u = r, each by a
// multiplier (two variables) or by penalization (one variable).
struct Dirichlet_condition_brick : public real_and_complex_brick<Dirichlet_condition_brick> {
  bool normal_component, generalized;
  // Read only in the penalized form; null means u's own space. The brick keeps the bare pointer
  // and dereferences it at each assembly, so the space has to outlive the brick.
  const mesh_fem *mult_space;
  // The last projection matrix P is kept between assemblies because a change of r alone leaves the
  // matrix as it is, yet the new right-hand side still needs P. It is mutable since assembly is
  // const.
  mutable rmat real_projection;
  mutable cmat complex_projection;
  mutable std::pair<size_type, size_type> region_told{0, 0};

  Dirichlet_condition_brick(bool penalized, bool normal, bool gen, const mesh_fem *mf_mult)
      : normal_component(normal), generalized(gen), mult_space(mf_mult) {
    // The two flags select different matrices in terms and different sizes for r, so at most one
    // may be set; neither set gives u = r.
    LAVO_ASSERT_THROW(!(normal && gen), "Bad Dirichlet version");
    set_flags(penalized ? "Dirichlet with penalization brick" : "Dirichlet with multipliers brick", true, true,
              penalized, true, true);
    if (!penalized) set_holds_by_multipliers();
  }

  // The pointer argument is never read: its type alone picks the real or the complex matrix, which
  // lets the template terms ask for the one matching M.
  rmat &projection(rmat *) const { return real_projection; }
  cmat &projection(cmat *) const { return complex_projection; }

  // Adds the matrix of H u to target, which the caller has cleared and sized with one row per dof
  // of mf_mult and one column per dof of u.
  template <typename T, typename M>
  void matrix_of_H(M &target, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_mult, const mesh_fem *mf_h,
                   const std::vector<T> &H, const mesh_region &rg) const {
    const char *text = generalized_text(mf_u.get_qdim() == 1, mf_h != nullptr);
    const mesh_fem &second = mf_h ? *mf_h : mf_u;
    const mesh_fem *third = mf_h ? &mf_u : nullptr;
    if constexpr (std::is_same<T, double>::value) {
      assemble_real(target, [&](rmat &K) { asm_matrix_with_data(K, mim, mf_mult, second, H, rg, text, third); });
    } else {
      // Real and imaginary parts of H give the two parts of the matrix.
      std::vector<double> part(H.size());
      // The assembly is real, so a complex H takes two passes. A value 2 + 3i enters the first as
      // 2, added with factor 1, and the second as 3, added with factor i.
      for (int imag = 0; imag < 2; ++imag) {
        for (size_t i = 0; i < H.size(); ++i) part[i] = imag ? H[i].imag() : H[i].real();
        rmat K(target.nrows(), target.ncols());
        asm_matrix_with_data(K, mim, mf_mult, second, part, rg, text, third);
        add_scaled(K, imag ? T(0, 1) : T(1), target);
      }
    }
  }

  // Checks the data first, then rebuilds the matrix if it is out of date, then assembles the
  // right-hand side. The checks run at every assembly because the data and the spaces may have
  // changed since the brick was added.
  template <typename T, typename M>
  void terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, size_type region, unsigned version) const {
    LAVO_ASSERT_THROW(matl.size() == 1 && vecl.size() == 1, "Dirichlet condition brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Dirichlet condition brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() >= 1 && vl.size() <= 2 && dl.size() <= 3,
                      "Wrong number of variables for Dirichlet condition brick");
    // One variable means penalization, two mean a multiplier in vl[1]. The brick stores no flag
    // for this here, so the variable list given to add_brick decides.
    const bool penalized = vl.size() == 1;
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const mesh_fem &mf_mult = penalized ? (mult_space ? *mult_space : mf_u) : md.mesh_fem_of_variable(vl[1]);
    const mesh_im &mim = *mims[0];
    // Position of r in the data list. Penalized data are coefficient, r, H, so r is at 1 and H at
    // 2; with a multiplier they are r, H, at 0 and 1.
    const size_type ind = penalized ? 1 : 0;
    // The generalized matrix is built from H too: a newer H rebuilds it.
    const bool rebuild = !(version & assembly_data_changed) ||
                         (penalized && md.variable_newer_than_brick(dl[0], ib)) ||
                         (generalized && dl.size() > ind + 1 && md.variable_newer_than_brick(dl[ind + 1], ib));
    double coeff = 0;
    if (penalized) {
      const std::vector<T> &c = values_of<T>(md, dl[0]);
      LAVO_ASSERT_THROW(c.size() == 1, "Data for coefficient should be a scalar");
      // Only the modulus counts: -100 acts as 100, and 3 + 4i in a complex model acts as 5.
      coeff = std::abs(c[0]);
    }
    const std::vector<T> *r = nullptr;
    const mesh_fem *mf_r = nullptr;
    const size_type Q = mf_u.get_qdim(), N = mf_u.linked_mesh().dim();
    if (dl.size() > ind) {
      r = &values_of<T>(md, dl[ind]);
      mf_r = md.mesh_fem_ptr_of_variable(dl[ind]);
      const size_type s = component_count(size_type(r->size()), mf_r);
      // For u = r and H u = r, r has as many components as u. For u.n = r it has one: with Q = N =
      // 3, the test 3 == 3 * s holds for s = 1 only.
      const bool fits = normal_component ? Q == N * s : Q == s;
      LAVO_ASSERT_THROW(fits, dl[ind] << ": bad format of Dirichlet data. Detected dimension is " << s
                                      << " should be " << (normal_component ? Q / N : Q));
    }
    const std::vector<T> *H = nullptr;
    const mesh_fem *mf_h = nullptr;
    if (dl.size() > ind + 1) {
      LAVO_ASSERT_THROW(generalized, "Wrong number of data for Dirichlet condition brick");
      H = &values_of<T>(md, dl[ind + 1]);
      mf_h = md.mesh_fem_ptr_of_variable(dl[ind + 1]);
      LAVO_ASSERT_THROW(!mf_h || mf_h->get_qdim() == 1, "Implemented only for mf_H a scalar finite element method");
      const size_type s = component_count(size_type(H->size()), mf_h);
      // H needs a full square matrix per point, so a vector u of dimension 3 takes 9 components
      // and a scalar u takes 1.
      LAVO_ASSERT_THROW(s == Q * Q, dl[ind + 1] << ": bad format of Dirichlet data. Detected dimension is " << s
                                                << " should be " << Q * Q);
    }
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    refuse_region_without_dof(brick_name(), vl[0], mf_u, region, rg);
    // The spaces are compared by address, so passing u's own space as the projection space is the
    // same as passing none: the matrix goes straight into matl[0] and P is not used.
    const bool projected = penalized && &mf_mult != &mf_u;
    if (normal_component)
      check_normal_condition(vl[0], mf_u, penalized && !projected ? nullptr : &mf_mult,
                             penalized ? "the projection space" : "the multiplier " + vl[1]);
    // Penalized on u's own space, the normal condition integrates (u.n)(v.n).
    const bool normal_on_u = normal_component && penalized && !projected;
    M &P = projection(static_cast<M *>(nullptr));
    if (rebuild) {
      warn_region_of_convexes_and_faces(brick_name(), vl[0], mf_u.linked_mesh(), region, region_told);
      M &target = projected ? P : matl[0];
      // Assembly adds to its target, so entries of the previous matrix would otherwise be counted
      // again. P also follows the current dof counts of both spaces; matl[0] is not resized here.
      target.clear_columns();
      if (projected) target.resize(mf_mult.nb_dof(), mf_u.nb_dof());
      LAVO_TRACE(2, "Mass term assembly for Dirichlet condition");
      // A generalized brick without an H datum falls through to the plain mass matrix, which is
      // the case H = identity.
      if (generalized && H) {
        matrix_of_H(target, mim, mf_u, mf_mult, mf_h, *H, rg);
      } else if (normal_on_u) {
        const std::vector<double> none;
        assemble_real(target, [&](rmat &K) {
          asm_matrix_with_data(K, mim, mf_u, mf_u, none, rg, asm_text::normal_component_uu);
        });
      } else if (normal_component) {
        const std::vector<double> none;
        assemble_real(target, [&](rmat &K) {
          // The spaces come in the opposite order to the mass matrix call below, u first, although
          // the target still has the rows of mf_mult and the columns of u.
          asm_matrix_with_data(K, mim, mf_u, mf_mult, none, rg, asm_text::normal_component_h);
        });
      } else {
        asm_mass_matrix_two_fems(target, mim, mf_mult, mf_u, rg);
      }
      // P itself stays without the coefficient, since the right-hand side below multiplies by P
      // first and by the coefficient afterwards. Scaling P as well would apply the coefficient too
      // often.
      if (projected) transposed_product(P, matl[0]);
      if (penalized) scale(matl[0], T(coeff));
    }
    if (r && !penalized && mf_mult.nb_dof() == 0) {
      // Where the multiplier's space meets u on the region, the multiplier filter gave
      // every coupled dof to other multipliers of u: the data has nothing to be assembled
      // on, and two data for the same dofs cannot both hold.
      const mesh_fem &mf_whole = *md.variable_description(vl[1]).main_mesh_fem;
      // With no dof of u on the region, or none of the multiplier's whole space, the filter is not
      // the cause of the empty space. The test then passes and the source assembly works on an
      // empty vector.
      LAVO_ASSERT_THROW(mf_u.dofs_on_region(rg).card() == 0 || mf_whole.dofs_on_region(rg).card() == 0,
                        "The Dirichlet condition on "
                            << vl[0] << " with the multiplier " << vl[1]
                            << " constrains no dof of its own: the dofs of " << vl[0] << " on region " << region
                            << " are constrained already by another condition with multipliers (two conditions on"
                               " the same dofs). Give one condition for these dofs, or two multiplier variables on"
                               " distinct dofs ('add multiplier'), each named in its own condition.");
    }
    // This part does not depend on rebuild, so a new r takes effect with the matrix kept. Without
    // r nothing is written to vecl[0] here.
    if (r) {
      LAVO_TRACE(2, "Source term assembly for Dirichlet condition");
      std::vector<T> projected_rhs;
      std::vector<T> &target = projected ? projected_rhs : vecl[0];
      if (projected) projected_rhs.assign(mf_mult.nb_dof(), T(0));
      // Only the penalized normal condition on u's own space needs the special source terms, with
      // r tested against v.n. With a scalar multiplier or projection space, r is an ordinary
      // scalar source on that space.
      if (normal_on_u && mf_r)
        asm_normal_component_source_term(target, mim, mf_u, *mf_r, *r, rg);
      else if (normal_on_u)
        asm_normal_component_source_term_const(target, mim, mf_u, *r, rg);
      else if (mf_r)
        asm_source_term(target, mim, mf_mult, *mf_r, *r, rg);
      else
        asm_source_term_const(target, mim, mf_mult, *r, rg);
      if (projected) {
        // Computes the transpose of P times the projected r, without conjugation. If column j of P
        // holds 2 in row 0 and 1 in row 3, and the projected values there are 5 and 4, entry j
        // becomes 2 * 5 + 1 * 4 = 14.
        std::fill(vecl[0].begin(), vecl[0].end(), T(0));
        for (size_type j = 0; j < P.ncols(); ++j)
          for (auto it = P.col(j).begin(); it != P.col(j).end(); ++it)
            vecl[0][j] += it.value() * projected_rhs[it.index()];
      }
      // The same factor as in the matrix, so that the coefficient weighs the whole equation; on
      // one side only it would change the value imposed on u.
      if (penalized)
        for (T &v : vecl[0]) v *= coeff;
    }
  }
};

enum dirichlet_form { plain_form, normal_form, generalized_form };

// Shared end of the multiplier variants. The term has the multiplier's rows and u's columns,
// matching the matrix that terms assembles, and data must list r before H.
size_type add_with_multiplier(model &md, const mesh_im &mim, dirichlet_form form, const std::string &varname,
                              const std::string &multname, size_type region, const varnamelist &data) {
  // The check uses the multiplier's whole space, before its dofs are filtered, and comes before
  // add_brick so that a bad pair leaves the model unchanged.
  if (form == normal_form)
    check_normal_condition(varname, md.mesh_fem_of_variable(varname), md.variable_description(multname).main_mesh_fem,
                           "the multiplier " + multname);
  return md.add_brick(new Dirichlet_condition_brick(false, form == normal_form, form == generalized_form, nullptr),
                      {varname, multname}, data, {term_description(multname, varname, true)}, {&mim}, region);
}

// A new multiplier on mf_mult and its brick, or neither when the brick is refused.
size_type add_with_new_multiplier(model &md, const mesh_im &mim, dirichlet_form form, const std::string &varname,
                                  const mesh_fem &mf_mult, size_type region, const varnamelist &data) {
  if (form == normal_form)
    check_normal_condition(varname, md.mesh_fem_of_variable(varname), &mf_mult, "the multiplier space");
  // The guard covers both additions: if add_brick throws after the multiplier was created, commit
  // is not reached and the multiplier does not stay in the model.
  model_change_guard guard(md);
  const std::string mult = md.new_name("mult_on_" + varname);
  // The multiplier has to exist before the brick can name it. Passing varname ties it to the
  // variable whose condition it holds.
  md.add_multiplier(mult, mf_mult, varname);
  const size_type ib = add_with_multiplier(md, mim, form, varname, mult, region, data);
  guard.commit();
  return ib;
}

// The space takes the Qdim of u, which suits u = r and H u = r. A normal condition on a vector u
// would refuse it, since that one needs a scalar space.
const mesh_fem &lagrange_multiplier_space(const model &md, const std::string &varname, unsigned degree) {
  const mesh_fem &mf_u = md.mesh_fem_of_variable(varname);
  const mesh_fem &mf = classical_lagrange_mesh_fem(mf_u.linked_mesh(), bgeot::short_type(degree), mf_u.get_qdim());
  // Of u's own definition (the usual case), it shares u's numbering instead of numbering
  // the whole mesh again.
  mf.copy_numbering_of(mf_u);
  return mf;
}

// Shared end of the penalized variants. The list of data is taken by value because the
// coefficient's name is inserted into it; mf_mult may be null and is then replaced by u's own
// space at assembly.
size_type add_penalized(model &md, const mesh_im &mim, dirichlet_form form, const std::string &varname,
                        double coeff, size_type region, varnamelist data, const mesh_fem *mf_mult) {
  if (form == normal_form) {
    const mesh_fem &mf_u = md.mesh_fem_of_variable(varname);
    // Passing u's own space counts as no projection space, the same rule as in terms; otherwise
    // its Qdim, equal to the mesh dimension, would fail the scalar test.
    check_normal_condition(varname, mf_u, mf_mult == &mf_u ? nullptr : mf_mult, "the projection space");
  }
  model_change_guard guard(md); // no coefficient left behind by a refused brick
  const std::string coeffname = add_penalization_coefficient(md, varname, coeff);
  // terms expects the coefficient at dl[0], so the names r, H become coefficient, r, H.
  data.insert(data.begin(), coeffname);
  const size_type ib =
      md.add_brick(new Dirichlet_condition_brick(true, form == normal_form, form == generalized_form, mf_mult),
                   {varname}, data, {term_description(varname, varname, true)}, {&mim}, region);
  guard.commit();
  return ib;
}

// An empty name gives an empty list rather than a list with an empty name. terms then finds no r
// and assembles no right-hand side, which imposes zero.
varnamelist optional_datum(const std::string &dataname) {
  return dataname.empty() ? varnamelist() : varnamelist{dataname};
}

} // namespace

size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   const std::string &multname, size_type region,
                                                   const std::string &dataname) {
  return add_with_multiplier(md, mim, plain_form, varname, multname, region, optional_datum(dataname));
}

size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   const mesh_fem &mf_mult, size_type region,
                                                   const std::string &dataname) {
  return add_with_new_multiplier(md, mim, plain_form, varname, mf_mult, region, optional_datum(dataname));
}

size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   unsigned degree, size_type region, const std::string &dataname) {
  // Goes on to the overload taking a space, so the new multiplier and its undoing on failure are
  // handled in one place.
  return add_Dirichlet_condition_with_multipliers(md, mim, varname, lagrange_multiplier_space(md, varname, degree),
                                                  region, dataname);
}

size_type add_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim, const std::string &varname,
                                                    double coeff, size_type region, const std::string &dataname,
                                                    const mesh_fem *mf_mult) {
  return add_penalized(md, mim, plain_form, varname, coeff, region, optional_datum(dataname), mf_mult);
}

size_type add_normal_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                          const std::string &multname, size_type region,
                                                          const std::string &dataname) {
  return add_with_multiplier(md, mim, normal_form, varname, multname, region, optional_datum(dataname));
}

// mf_mult must be scalar even though u is a vector, because the multiplier acts on u.n.
size_type add_normal_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                          const mesh_fem &mf_mult, size_type region,
                                                          const std::string &dataname) {
  return add_with_new_multiplier(md, mim, normal_form, varname, mf_mult, region, optional_datum(dataname));
}

size_type add_normal_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim, const std::string &varname,
                                                           double coeff, size_type region,
                                                           const std::string &dataname, const mesh_fem *mf_mult) {
  return add_penalized(md, mim, normal_form, varname, coeff, region, optional_datum(dataname), mf_mult);
}

size_type add_generalized_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                               const std::string &varname,
                                                               const std::string &multname, size_type region,
                                                               const std::string &dataname, const std::string &Hname) {
  // Both names are always passed on, since H is found by its place after r; leaving r out would
  // make terms read H as r.
  return add_with_multiplier(md, mim, generalized_form, varname, multname, region, {dataname, Hname});
}

size_type add_generalized_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                               const std::string &varname, const mesh_fem &mf_mult,
                                                               size_type region, const std::string &dataname,
                                                               const std::string &Hname) {
  return add_with_new_multiplier(md, mim, generalized_form, varname, mf_mult, region, {dataname, Hname});
}

size_type add_generalized_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                               const std::string &varname, unsigned degree,
                                                               size_type region, const std::string &dataname,
                                                               const std::string &Hname) {
  return add_generalized_Dirichlet_condition_with_multipliers(
      md, mim, varname, lagrange_multiplier_space(md, varname, degree), region, dataname, Hname);
}

size_type add_generalized_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim,
                                                                const std::string &varname, double coeff,
                                                                size_type region, const std::string &dataname,
                                                                const std::string &Hname, const mesh_fem *mf_mult) {
  // The coefficient is put in front of these two names by add_penalized, so the order here is the
  // same as in the multiplier variants.
  return add_penalized(md, mim, generalized_form, varname, coeff, region, {dataname, Hname}, mf_mult);
}

// Writes the new value into the brick's first datum, which is the coefficient for a penalized
// condition. The datum then counts as newer than the brick, so the next assembly rebuilds the
// matrix with the new factor.
void change_penalization_coeff(model &md, size_type ib, double coeff) {
  const std::string &name = md.brick_data_name(ib);
  // The size is checked before the datum is stamped as changed.
  LAVO_ASSERT_THROW(md.variable_description(name).size() == 1,
                    "Wrong coefficient size, may be not a Dirichlet brick with penalization");
  // The value is stored with its sign, in a complex model as (coeff, 0); terms takes the modulus
  // when it reads it.
  if (md.is_complex())
    md.set_complex_variable(name)[0] = complex_type(coeff, 0.0);
  else
    md.set_real_variable(name)[0] = coeff;
}

} // namespace velmor
