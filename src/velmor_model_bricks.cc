/*
 * Builds the usual terms of a finite element model: elliptic stiffness, volume and normal loads,
 * and Dirichlet conditions imposed by multiplier or by penalty. The add functions at the end
 * register a brick with the names of its variables and data, its term and its region. The asm
 * methods later look these names up in the model, check the sizes and fill the matrix and vector
 * slots; the pseudo-potentials then read those slots. Real and complex models share one body of
 * code per brick. The Dirichlet brick also keeps a projection matrix between calls, which a call
 * without rebuild depends on.
 */
#include "velmor/velmor_model_bricks.h"

#include <cmath>

#include "lavo/lavo_error.h"
#include "velmor/velmor_assembling.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_fem_pool.h"
#include "velmor/velmor_mesh_im.h"

namespace velmor {

namespace {

typedef model_real_sparse_matrix rmat;
typedef model_complex_sparse_matrix cmat;

// The value size_type(-1) stands for the whole mesh; any other number names a region of the mesh.
mesh_region region_of(const mesh &m, size_type region) {
  if (region == size_type(-1)) return mesh_region::all_convexes();
  return m.region(region);
}

// Component count of a datum: its length, or per dof of its space.
size_type component_count(size_type length, const mesh_fem *mf) {
  if (!mf) return length;
  const size_type nd = mf->nb_dof();
  // A vector space with qdim 2 and 20 dofs that holds 40 values gives 40 * 2 / 20 = 4 components
  // per point. An empty space gives 0, which no size test of the bricks accepts, so it ends in a
  // format error and not in a division by zero.
  return nd ? size_type(std::uint64_t(length) * mf->get_qdim() / nd) : 0;
}

// The real values of a datum; a complex model gives the real parts and refuses others.
std::vector<double> real_values_of(const model &md, const std::string &name, const char *refusal) {
  // The result is a copy in both cases, so later changes to it do not reach the model. In a
  // complex model a single value with a nonzero imaginary part is enough to throw the refusal
  // text.
  if (!md.is_complex()) return md.real_variable(name);
  const model_complex_plain_vector &c = md.complex_variable(name);
  std::vector<double> r(c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    LAVO_ASSERT_THROW(c[i].imag() == 0.0, refusal);
    r[i] = c[i].real();
  }
  return r;
}

// Lets a template reach the real or the complex variable from its scalar type T. Only the two
// specializations below have a body, so another T would not link. They hand back a reference, so
// the data is not copied here.
template <typename T> const std::vector<T> &values_of(const model &md, const std::string &name);
template <> const std::vector<double> &values_of<double>(const model &md, const std::string &name) {
  return md.real_variable(name);
}
template <> const std::vector<complex_type> &values_of<complex_type>(const model &md, const std::string &name) {
  return md.complex_variable(name);
}

// Multiplies the stored entries in place; the sparsity pattern stays the same, even for a = 0.
template <typename M, typename S> void scale(M &K, S a) {
  for (size_type j = 0; j < K.ncols(); ++j)
    for (auto it = K.col(j).base().begin(); it != K.col(j).base().end(); ++it) it.value() *= a;
}

// C = Pᵀ P for a column matrix P (row by row outer products).
template <typename M> void transposed_product(const M &P, M &C) {
  // P is stored by columns, but Pᵀ P is a sum over rows, so the entries are first regrouped by
  // row. A row holding 1 in column 0 and 3 in column 2 then adds 1 to C(0,0), 3 to C(0,2) and
  // C(2,0), and 9 to C(2,2). The cost grows with the square of the entries per row.
  typedef typename M::value_type T;
  std::vector<std::vector<std::pair<size_type, T>>> rows(P.nrows());
  for (size_type j = 0; j < P.ncols(); ++j)
    for (auto it = P.col(j).begin(); it != P.col(j).end(); ++it) rows[it.index()].push_back({j, it.value()});
  // C is emptied and given its square shape before the sums, since add_element accumulates on
  // whatever is there.
  C.clear_columns();
  C.resize(P.ncols(), P.ncols());
  for (const auto &r : rows)
    for (const auto &a : r)
      for (const auto &b : r) C.col(b.first).add_element(a.first, a.second * b.second);
}

// ---------------------------------------------------------------------------------------
// Generic elliptic

const char *elliptic_text(size_type s, size_type N, size_type Q, bool field) {
  // Chooses the assembly expression from the component count s. With N = 2 and Q = 2, s = 4 is one
  // matrix applied to each component of the unknown, through the repeated index l, and s = 16 is a
  // full fourth-order tensor; another size throws. The case s = 1 does not get here, as stiffness
  // treats it first. The field versions carry one more index, for the base functions of the data
  // space.
  if (s == N * N) {
    if (Q == 1)
      return field ? "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,j,k).a(j,i,k)"
                   : "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,j).a(j,i)";
    return field ? "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1).Base(#2))(:,l,i,:,l,j,k)."
                   "a(j,i,k)"
                 : "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1))(:,l,i,:,l,j).a(j,i)";
  }
  if (Q > 1 && s == Q * Q * N * N)
    return field ? "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1),#2);t=comp(vGrad(#1).vGrad(#1).Base(#2));M(#1,#1)+= "
                   "t(:,i,j,:,k,l,p).a(i,j,k,l,p)"
                 : "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1));t=comp(vGrad(#1).vGrad(#1));M(#1,#1)+= "
                   "t(:,i,j,:,k,l).a(i,j,k,l)";
  LAVO_THROW_ERROR("Bad format generic elliptic brick coefficient");
}

// The coefficient may be absent, a scalar, an N by N matrix or a Q N by Q N tensor, each constant
// or given on a mesh_fem. The real and the complex entry points both go through stiffness.
struct generic_elliptic_brick : public virtual_brick {
  generic_elliptic_brick() { set_flags("Generic elliptic", true, true, true, true, true); }

  // The stiffness matrix into K (real), after the checks of both slots.
  void stiffness(const model &md, const varnamelist &vl, const varnamelist &dl, const mimlist &mims, size_type nterms,
                 size_type region, rmat &K) const {
    LAVO_ASSERT_THROW(nterms == 1, "Generic elliptic brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Generic elliptic brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() <= 1, "Wrong number of variables for generic elliptic brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const size_type N = mf_u.linked_mesh().dim(), Q = mf_u.get_qdim();
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    std::vector<double> A;
    const mesh_fem *mf_a = nullptr;
    // Without a coefficient s stays 1 and A stays empty, which leads to the unit Laplacian below
    // with no scaling.
    size_type s = 1;
    if (!dl.empty()) {
      A = real_values_of(md, dl[0], "the coefficient of a generic elliptic brick should be real");
      mf_a = md.mesh_fem_ptr_of_variable(dl[0]);
      s = component_count(size_type(A.size()), mf_a);
    }
    K.clear_columns();
    LAVO_TRACE(2, "Generic elliptic term assembly");
    const mesh_im &mim = *mims[0];
    // A scalar coefficient has its own procedures, for a scalar or a vector unknown. This test
    // must precede elliptic_text, because in one dimension N * N is also 1.
    if (s == 1) {
      if (mf_a) {
        if (Q == 1)
          asm_laplacian(K, mim, mf_u, *mf_a, A, rg);
        else
          asm_vector_laplacian(K, mim, mf_u, *mf_a, A, rg);
      } else {
        if (Q == 1)
          asm_laplacian_unit(K, mim, mf_u, rg);
        else
          asm_vector_laplacian_unit(K, mim, mf_u, rg);
        // A constant factor comes out of the integral, so the unit matrix is assembled and then
        // multiplied. An empty A means there is no coefficient, and A[0] must not be read.
        if (!A.empty()) scale(K, A[0]);
      }
      return;
    }
    const char *text = elliptic_text(s, N, Q, mf_a != nullptr);
    // The expressions for constant data do not mention #2, so mf_u merely fills the argument of
    // the data space in that case.
    asm_matrix_with_data(K, mim, mf_u, mf_a ? *mf_a : mf_u, A, rg, text);
  }

  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &, real_veclist &,
                              size_type region, unsigned) const override {
    // The reference needs something to bind to even when matl is empty; scratch serves until the
    // check on the number of terms throws.
    stiffness(md, vl, dl, mims, size_type(matl.size()), region, matl.empty() ? scratch : matl[0]);
  }
  void asm_complex_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &matl, complex_veclist &, complex_veclist &,
                                 size_type region, unsigned) const override {
    // The coefficient has to be real, so the assembly runs once on a real matrix of the same shape
    // and the entries are then copied. As above, an empty matl gives a 0 by 0 matrix that lasts
    // until stiffness throws.
    rmat K(matl.empty() ? 0 : matl[0].nrows(), matl.empty() ? 0 : matl[0].ncols());
    stiffness(md, vl, dl, mims, size_type(matl.size()), region, K);
    matl[0].clear_columns();
    for (size_type j = 0; j < K.ncols(); ++j)
      for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) matl[0].col(j).write_element(it.index(), it.value());
  }
  // Half of uᵀ K u, taken over the stored entries. With K = (2, -1; -1, 2) and u = (1, 2) the sum
  // is 2 - 2 - 2 + 8 = 6 and the energy is 3.
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &matl, real_veclist &, real_veclist &,
                                   size_type) const override {
    const std::vector<double> &u = md.real_variable(vl[0]);
    double e = 0;
    for (size_type j = 0; j < matl[0].ncols(); ++j)
      for (auto it = matl[0].col(j).begin(); it != matl[0].col(j).end(); ++it) e += u[it.index()] * it.value() * u[j];
    return e / 2;
  }
  double asm_complex_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                      const mimlist &, complex_matlist &matl, complex_veclist &, complex_veclist &,
                                      size_type) const override {
    // The complex counterpart uses the conjugate of u on the left. For a real symmetric K the sum
    // is real up to rounding, and the modulus turns it into the real number to return.
    const std::vector<complex_type> &u = md.complex_variable(vl[0]);
    complex_type e = 0;
    for (size_type j = 0; j < matl[0].ncols(); ++j)
      for (auto it = matl[0].col(j).begin(); it != matl[0].col(j).end(); ++it)
        e += std::conj(u[it.index()]) * it.value() * u[j];
    return std::abs(e) / 2;
  }

  // Mutable because the assembly methods are const; it holds no result that a later call uses.
  mutable rmat scratch;
};

// ---------------------------------------------------------------------------------------
// Source terms

struct source_brick : public virtual_brick {
  bool normal;
  explicit source_brick(bool n) : normal(n) {
    set_flags(n ? "Normal source term" : "Source term", true, true, true, true, true);
  }

  template <typename T>
  void load(const model &md, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
            std::vector<std::vector<T>> &vecl, size_type region) const {
    LAVO_ASSERT_THROW(vecl.size() == 1, "Source term brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Source term brick need one and only one mesh_im");
    // The optional second datum is allowed for the plain source only, so a normal source takes
    // exactly one.
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() >= 1 && dl.size() <= (normal ? 1u : 2u),
                      "Wrong number of variables for source term brick");
    const bool cplx = std::is_same<T, complex_type>::value;
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const size_type N = mf_u.linked_mesh().dim(), Q = mf_u.get_qdim();
    const mesh_im &mim = *mims[0];
    const std::vector<T> &F = values_of<T>(md, dl[0]);
    const mesh_fem *mf_f = md.mesh_fem_ptr_of_variable(dl[0]);
    const size_type s = component_count(size_type(F.size()), mf_f);
    // A plain source gives one value per component of u. A normal source gives a flux, with N
    // values per component to be contracted with the normal: for Q = 2 in 3D that is 6 instead of
    // 2.
    const size_type expected = normal ? Q * N : Q;
    if (s != expected) {
      if (cplx) LAVO_THROW_ERROR("Bad format of source term data");
      LAVO_THROW_ERROR(dl[0] << (normal ? ": bad format of normal source term data. Detected dimension is "
                                        : ": bad format of source term data. Detected dimension is ")
                             << s << " should be " << expected);
    }
    LAVO_TRACE(2, (normal ? "source term assembly" : "Source term assembly"));
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    if (normal) {
      if (mf_f)
        asm_normal_source_term(vecl[0], mim, mf_u, *mf_f, F, rg);
      else
        asm_normal_source_term_const(vecl[0], mim, mf_u, F, rg);
      return;
    }
    if (mf_f)
      asm_source_term(vecl[0], mim, mf_u, *mf_f, F, rg);
    else
      asm_source_term_const(vecl[0], mim, mf_u, F, rg);
    if (dl.size() > 1) {
      const std::vector<T> &D = values_of<T>(md, dl[1]);
      // The direct datum is a load per dof, not a field to integrate, so it must match the
      // right-hand side in length and is added as it stands, whatever the region.
      LAVO_ASSERT_THROW(D.size() == vecl[0].size(), "dimensions mismatch");
      for (size_t i = 0; i < D.size(); ++i) vecl[0][i] += D[i];
    }
  }

  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned) const override {
    load(md, vl, dl, mims, vecl, region);
  }
  void asm_complex_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &, complex_veclist &vecl, complex_veclist &,
                                 size_type region, unsigned) const override {
    load(md, vl, dl, mims, vecl, region);
  }
  double asm_real_pseudo_potential(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                   const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &syml,
                                   size_type region) const override {
    // A normal source has no formula of its own here and falls back to the base class.
    if (normal) return virtual_brick::asm_real_pseudo_potential(md, ib, vl, dl, mims, matl, vecl, syml, region);
    const std::vector<double> &u = md.real_variable(vl[0]);
    LAVO_ASSERT_THROW(u.size() == vecl[0].size(), "dimensions mismatch");
    double e = 0;
    // Minus the work of the load, so that minimizing the total energy puts the load on the
    // right-hand side. It reads vecl[0], which must have been assembled before.
    for (size_t i = 0; i < u.size(); ++i) e -= vecl[0][i] * u[i];
    return e;
  }
  double asm_complex_pseudo_potential(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                      const mimlist &mims, complex_matlist &matl, complex_veclist &vecl,
                                      complex_veclist &syml, size_type region) const override {
    if (normal) return virtual_brick::asm_complex_pseudo_potential(md, ib, vl, dl, mims, matl, vecl, syml, region);
    const std::vector<complex_type> &u = md.complex_variable(vl[0]);
    LAVO_ASSERT_THROW(u.size() == vecl[0].size(), "dimensions mismatch");
    complex_type e = 0;
    // The conjugate makes this the Hermitian product of load and u; its real part, with the sign
    // changed, is the energy.
    for (size_t i = 0; i < u.size(); ++i) e += vecl[0][i] * std::conj(u[i]);
    return -e.real();
  }
};

// ---------------------------------------------------------------------------------------
// Dirichlet condition (the plain form u = r)

struct Dirichlet_condition_brick : public virtual_brick {
  // Used by the penalized form only, and null there means the space of u. Only the pointer is
  // kept, so the mesh_fem has to outlive the brick.
  const mesh_fem *mult_space;
  // Holds B for the projected penalty, in the scalar type of the model. It must survive between
  // calls, because a call that changes only r does not assemble it again.
  mutable rmat real_projection;
  mutable cmat complex_projection;

  Dirichlet_condition_brick(bool penalized, const mesh_fem *mf_mult) : mult_space(mf_mult) {
    set_flags(penalized ? "Dirichlet with penalization brick" : "Dirichlet with multipliers brick", true, true,
              penalized, true, true);
  }

  // The unused pointer argument only selects the overload, so that terms can ask for the matrix of
  // its own type M.
  rmat &projection(rmat *) const { return real_projection; }
  cmat &projection(cmat *) const { return complex_projection; }

  template <typename T, typename M>
  void terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, size_type region, unsigned version) const {
    LAVO_ASSERT_THROW(matl.size() == 1 && vecl.size() == 1, "Dirichlet condition brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Dirichlet condition brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() >= 1 && vl.size() <= 2 && dl.size() <= 3,
                      "Wrong number of variables for Dirichlet condition brick");
    // The number of variables tells the two forms apart: one is the penalty, two means that a
    // multiplier follows u.
    const bool penalized = vl.size() == 1;
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const mesh_fem &mf_mult =
        penalized ? (mult_space ? *mult_space : mf_u) : md.mesh_fem_of_variable(vl[1]);
    const mesh_im &mim = *mims[0];
    // The matrix does not depend on r, so it is kept when only data changed. A newer penalty
    // coefficient still forces a rebuild, since the coefficient is multiplied into the matrix.
    const bool rebuild = !(version & assembly_data_changed) || (penalized && md.variable_newer_than_brick(dl[0], ib));
    double coeff = 0;
    if (penalized) {
      const std::vector<T> &c = values_of<T>(md, dl[0]);
      LAVO_ASSERT_THROW(c.size() == 1, "Data for coefficient should be a scalar");
      // The modulus is used, so a coefficient of -100 acts as 100, and a complex one gives a real
      // factor.
      coeff = std::abs(c[0]);
    }
    // In the penalized form the coefficient takes slot 0 of the data, which moves the optional r
    // to slot 1.
    const size_type ind = penalized ? 1 : 0;
    const std::vector<T> *r = nullptr;
    const mesh_fem *mf_r = nullptr;
    const size_type Q = mf_u.get_qdim();
    if (dl.size() > ind) {
      r = &values_of<T>(md, dl[ind]);
      mf_r = md.mesh_fem_ptr_of_variable(dl[ind]);
      const size_type s = component_count(size_type(r->size()), mf_r);
      LAVO_ASSERT_THROW(s == Q, dl[ind] << ": bad format of Dirichlet data. Detected dimension is " << s
                                         << " should be " << Q);
    }
    // The exact limit, tighter than the first check: two data with a penalty, one with a
    // multiplier.
    LAVO_ASSERT_THROW(dl.size() <= ind + 1, "Wrong number of data for Dirichlet condition brick");
    const mesh_region rg = region_of(mf_u.linked_mesh(), region);
    // The spaces are compared by address, so giving u's own mesh_fem as multiplier space counts as
    // no projection.
    const bool projected = penalized && &mf_mult != &mf_u;
    M &P = projection(static_cast<M *>(nullptr));
    if (rebuild) {
      // With projection, B goes to the kept matrix and matl[0] receives Bᵀ B; otherwise the mass
      // matrix is written straight to matl[0]. For 3 multiplier dofs and 5 dofs of u, B is 3 by 5
      // and the product 5 by 5.
      M &target = projected ? P : matl[0];
      target.clear_columns();
      if (projected) target.resize(mf_mult.nb_dof(), mf_u.nb_dof());
      LAVO_TRACE(2, "Mass term assembly for Dirichlet condition");
      asm_mass_matrix_two_fems(target, mim, mf_mult, mf_u, rg);
      if (projected) transposed_product(P, matl[0]);
      // The scaling stays inside the rebuild, since applying it to a kept matrix would multiply
      // the coefficient in twice.
      if (penalized) scale(matl[0], T(coeff));
    }
    if (r) {
      LAVO_TRACE(2, "Source term assembly for Dirichlet condition");
      std::vector<T> projected_rhs;
      // With projection, r is first integrated against the multiplier space, whose dof count
      // differs from that of vecl[0], and so needs a vector of its own.
      std::vector<T> &target = projected ? projected_rhs : vecl[0];
      if (projected) projected_rhs.assign(mf_mult.nb_dof(), T(0));
      if (mf_r)
        asm_source_term(target, mim, mf_mult, *mf_r, *r, rg);
      else
        asm_source_term_const(target, mim, mf_mult, *r, rg);
      if (projected) {
        // The loop below accumulates Bᵀ times the projected data, so the vector has to start from
        // zero. P is the matrix of the last rebuild, which may belong to an earlier call.
        std::fill(vecl[0].begin(), vecl[0].end(), T(0));
        for (size_type j = 0; j < P.ncols(); ++j)
          for (auto it = P.col(j).begin(); it != P.col(j).end(); ++it) vecl[0][j] += it.value() * projected_rhs[it.index()];
      }
      // The right-hand side takes the same factor as the matrix, so the coefficient cancels in the
      // solution of the penalty term alone and u tends to r as it grows.
      if (penalized)
        for (T &v : vecl[0]) v *= coeff;
    }
  }

  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned version) const override {
    terms(md, ib, vl, dl, mims, matl, vecl, region, version);
  }
  void asm_complex_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &matl, complex_veclist &vecl,
                                 complex_veclist &, size_type region, unsigned version) const override {
    terms(md, ib, vl, dl, mims, matl, vecl, region, version);
  }
};

size_type add_Dirichlet(model &md, const mesh_im &mim, const std::string &varname, const std::string &multname,
                        size_type region, const std::string &dataname) {
  varnamelist data;
  if (!dataname.empty()) data.push_back(dataname);
  // The term lists the multiplier first, in line with terms, where the rows of the mass matrix are
  // multiplier dofs and the columns dofs of u.
  return md.add_brick(new Dirichlet_condition_brick(false, nullptr), {varname, multname}, data,
                      {term_description(multname, varname, true)}, {&mim}, region);
}

} // namespace

size_type add_Laplacian_brick(model &md, const mesh_im &mim, const std::string &varname, size_type region) {
  return md.add_brick(new generic_elliptic_brick, {varname}, {}, {term_description(varname, varname, true)}, {&mim},
                      region);
}

size_type add_generic_elliptic_brick(model &md, const mesh_im &mim, const std::string &varname,
                                     const std::string &dataname, size_type region) {
  return md.add_brick(new generic_elliptic_brick, {varname}, {dataname}, {term_description(varname, varname, true)},
                      {&mim}, region);
}

size_type add_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                const std::string &dataname, size_type region, const std::string &directdataname) {
  varnamelist data{dataname};
  // An empty name means that there is no direct vector; the brick tells this from the length of
  // the data list.
  if (!directdataname.empty()) data.push_back(directdataname);
  return md.add_brick(new source_brick(false), {varname}, data, {term_description(varname)}, {&mim}, region);
}

size_type add_normal_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                       const std::string &dataname, size_type region) {
  return md.add_brick(new source_brick(true), {varname}, {dataname}, {term_description(varname)}, {&mim}, region);
}

size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   const std::string &multname, size_type region,
                                                   const std::string &dataname) {
  return add_Dirichlet(md, mim, varname, multname, region, dataname);
}

size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   const mesh_fem &mf_mult, size_type region,
                                                   const std::string &dataname) {
  const std::string mult = md.new_name("mult_on_" + varname);
  // The multiplier has to be in the model before the brick is added, as the brick refers to it by
  // name.
  md.add_multiplier(mult, mf_mult, varname);
  return add_Dirichlet(md, mim, varname, mult, region, dataname);
}

size_type add_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim, const std::string &varname,
                                                   unsigned degree, size_type region, const std::string &dataname) {
  const mesh_fem &mf_u = md.mesh_fem_of_variable(varname);
  const mesh_fem &mf_mult =
      classical_lagrange_mesh_fem(mf_u.linked_mesh(), bgeot::short_type(degree), mf_u.get_qdim());
  return add_Dirichlet_condition_with_multipliers(md, mim, varname, mf_mult, region, dataname);
}

// The coefficient is stored as a model datum of length 1 under a generated name, not inside the
// brick, which is what lets change_penalization_coeff alter it later. A non-null mf_mult is kept
// by address and has to live as long as the brick.
size_type add_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim, const std::string &varname,
                                                    double coeff, size_type region, const std::string &dataname,
                                                    const mesh_fem *mf_mult) {
  const std::string coeffname = md.new_name("penalization_on_" + varname);
  md.add_fixed_size_data(coeffname, 1);
  if (md.is_complex())
    md.set_complex_variable(coeffname)[0] = complex_type(coeff, 0.0);
  else
    md.set_real_variable(coeffname)[0] = coeff;
  // The coefficient must come first, because terms reads it in slot 0 and looks for r in slot 1.
  varnamelist data{coeffname};
  if (!dataname.empty()) data.push_back(dataname);
  return md.add_brick(new Dirichlet_condition_brick(true, mf_mult), {varname}, data,
                      {term_description(varname, varname, true)}, {&mim}, region);
}

// Writes the new value to the datum and leaves the matrix alone; the next assembly rebuilds it if
// the model reports the coefficient as newer than the brick. The index ib has to be that of a
// penalized Dirichlet brick, since the length test only rules out data that are not scalar.
void change_penalization_coeff(model &md, size_type ib, double coeff) {
  const std::string &name = md.brick_data_name(ib);
  if (md.is_complex()) {
    model_complex_plain_vector &v = md.set_complex_variable(name);
    LAVO_ASSERT_THROW(v.size() == 1, "Wrong coefficient size, may be not a Dirichlet brick with penalization");
    v[0] = complex_type(coeff, 0.0);
  } else {
    model_real_plain_vector &v = md.set_real_variable(name);
    LAVO_ASSERT_THROW(v.size() == 1, "Wrong coefficient size, may be not a Dirichlet brick with penalization");
    v[0] = coeff;
  }
}

} // namespace velmor
