/*
 * Imposes values of a finite element variable at chosen points, with one brick class serving both
 * penalization and multipliers, for real and complex models. The add functions check the data
 * names, list them in the order the brick reads them by position, and register the brick. At
 * assembly both virtual methods end in one template, which fetches the data, rebuilds the kept
 * constraint matrix when needed, then fills the term matrix and the right-hand side. The order of
 * the list made on adding and the order read at assembly must therefore change together.
 */
#include "model/velmor_model_pointwise.h"

#include <cmath>
#include <sstream>

#include "core/core_error.h"
#include "interpolation/velmor_interpolation.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "model/velmor_model_bricks.h"
#include "interpolation/velmor_point_locator.h"

namespace velmor {

namespace {

// Lets the templated assembly read a model vector by scalar type. The general form has no body, so
// just the double and complex specialisations below can be used.
template <typename T> const std::vector<T> &constraint_values(const model &md, const std::string &name);
template <> const std::vector<double> &constraint_values<double>(const model &md, const std::string &name) {
  return md.real_variable(name);
}
template <> const std::vector<complex_type> &constraint_values<complex_type>(const model &md, const std::string &name) {
  return md.complex_variable(name);
}

double point_coordinate(double x) { return x; }
// In a complex model the points are stored as complex numbers too; the mesh is real, so the
// imaginary part is dropped.
double point_coordinate(const complex_type &x) { return x.real(); }

// One brick for both methods: the number of variables, not a stored flag, tells terms() which one
// to assemble. It keeps the constraint matrix from one assembly to the next.
struct pointwise_constraints_brick : public virtual_brick {
  // Mutable because the assembly methods are const yet refresh this cache. The real and complex
  // assemblies each use their own matrix.
  mutable model_real_sparse_matrix real_constraint_matrix;
  mutable model_complex_sparse_matrix complex_constraint_matrix;

  explicit pointwise_constraints_brick(bool penalized) {
    set_flags(penalized ? "Pointwise cosntraints with penalization brick"
                        : "Pointwise cosntraints with multipliers brick",
              true, true, penalized, true, true);
  }

  // The pointer argument is never read: its type alone selects the overload, so terms<T> reaches
  // the matrix of its scalar type with a null T pointer.
  model_real_sparse_matrix &B(double *) const { return real_constraint_matrix; }
  model_complex_sparse_matrix &B(complex_type *) const { return complex_constraint_matrix; }

  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &,
                              size_type, unsigned version) const override {
    terms<double>(md, ib, vl, dl, mims, matl, vecl, version);
  }
  void asm_complex_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                                 const mimlist &mims, complex_matlist &matl, complex_veclist &vecl,
                                 complex_veclist &, size_type, unsigned version) const override {
    terms<complex_type>(md, ib, vl, dl, mims, matl, vecl, version);
  }

  // Works in three steps: read the data by position, bring B up to date, then form the term. With
  // penalization the term is square on u's dofs; with a multiplier it is B itself, one row per
  // point.
  template <typename T, typename M>
  void terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<M> &matl, std::vector<std::vector<T>> &vecl, unsigned version) const {
    LAVO_ASSERT_THROW(matl.size() == 1 && vecl.size() == 1, "Pointwize constraints brick only one term");
    LAVO_ASSERT_THROW(mims.empty(), "Pointwize constraints brick does not need a mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 || vl.size() == 2, "Wrong number of variables for pointwize constraints brick");
    const bool penalized = vl.size() == 1;
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const mesh &m = mf_u.linked_mesh();
    const size_type N = m.dim(), Q = mf_u.get_qdim();
    // The required data: the points, the unit vectors for a vector field, the coefficient when
    // penalized. A penalized vector field thus needs 1 + 1 + 1 = 3 names, or 4 with imposed
    // values; a scalar field with a multiplier needs 1 or 2.
    const size_type nb_fixed = 1 + (Q > 1 ? 1 : 0) + (penalized ? 1 : 0);
    LAVO_ASSERT_THROW(dl.size() == nb_fixed || dl.size() == nb_fixed + 1,
                      "Wrong number of data for pointwize constraints brick");
    size_type ind = 0;
    double coeff = 0;
    if (penalized) {
      const std::vector<T> &c = constraint_values<T>(md, dl[ind++]);
      LAVO_ASSERT_THROW(c.size() == 1, "Data for coefficient should be a scalar");
      // The modulus drops the sign, or the phase of a complex coefficient, so the penalization
      // factor is real and not negative.
      coeff = std::abs(c[0]);
    }
    const std::string &points_name = dl[ind++];
    const std::vector<T> &pts = constraint_values<T>(md, points_name);
    const size_type n_pt = N ? size_type(pts.size() / N) : 0;
    const std::string *unitv_name = nullptr;
    const std::vector<T> *unitv = nullptr;
    // The index moves past the unit vectors just for a vector field, so that afterwards it points
    // at the imposed values in either case, if they were given.
    if (Q > 1) {
      unitv_name = &dl[ind++];
      unitv = &constraint_values<T>(md, *unitv_name);
      LAVO_ASSERT_THROW(unitv->size() == std::size_t(Q) * n_pt, "Wrong size for vector of unit vectors");
    }
    const std::vector<T> *r = nullptr;
    if (dl.size() > ind) {
      r = &constraint_values<T>(md, dl[ind]);
      LAVO_ASSERT_THROW(r->size() == n_pt, "Wrong size for vector of rhs");
    }

    M &Bm = B(static_cast<T *>(nullptr));
    // Under assembly_data_changed only the data B depends on force a rebuild; a B of the
    // wrong shape (a first call, a failed one, a changed space) is rebuilt as well.
    const bool rebuild = !(version & assembly_data_changed) || md.variable_newer_than_brick(points_name, ib) ||
                         (unitv_name && md.variable_newer_than_brick(*unitv_name, ib)) ||
                         Bm.nrows() != n_pt || Bm.ncols() != mf_u.nb_dof();
    // A new coefficient or new imposed values leave B as it is, since neither enters it; this
    // spares the search for the points in the mesh.
    if (rebuild) build_constraint_matrix(mf_u, pts, unitv, n_pt, N, Q, Bm);

    // The term matrix follows B and the coefficient; both are cheap next to locating the
    // points, so it is formed on every call.
    M &K = matl[0];
    // transposed_product adds into K, so entries left from an earlier assembly would be counted
    // again without this.
    K.clear_columns();
    std::vector<T> &rhs = vecl[0];
    if (penalized) {
      transposed_product(Bm, K, T(coeff));
      std::fill(rhs.begin(), rhs.end(), T(0));
      if (r) {
        LAVO_ASSERT_THROW(rhs.size() == Bm.ncols(), "dimensions mismatch");
        // Computes coeff Bᵀ r without forming the transpose: entry j is the product of column j of
        // B with r. Without imposed values the zeros set above stand.
        for (size_type j = 0; j < Bm.ncols(); ++j) {
          T s(0);
          for (auto it = Bm.col(j).begin(); it != Bm.col(j).end(); ++it) s += it.value() * (*r)[it.index()];
          rhs[j] = T(coeff) * s;
        }
      }
    } else {
      // The multiplier must hold one value per point. A count of points that no longer matches its
      // size is refused here.
      LAVO_ASSERT_THROW(K.nrows() == Bm.nrows() && K.ncols() == Bm.ncols(), "dimensions mismatch");
      for (size_type j = 0; j < Bm.ncols(); ++j) K.col(j) = Bm.col(j);
      if (r) {
        LAVO_ASSERT_THROW(rhs.size() == r->size(), "dimensions mismatch");
        std::copy(r->begin(), r->end(), rhs.begin());
      } else {
        std::fill(rhs.begin(), rhs.end(), T(0));
      }
    }
  }

  // B (n_pt x nb_dof): row i holds the values at point i of u's base functions, combined
  // along the unit vector of point i for a vector field.
  template <typename T, typename M>
  static void build_constraint_matrix(const mesh_fem &mf_u, const std::vector<T> &pts, const std::vector<T> *unitv,
                                      size_type n_pt, size_type N, size_type Q, M &Bm) {
    const size_type nd = mf_u.nb_dof();
    Bm.clear_columns();
    Bm.resize(n_pt, nd);
    mesh_point_locator loc(mf_u.linked_mesh(), 1e-12);
    for (size_type i = 0; i < n_pt; ++i) {
      base_node p(N);
      for (size_type k = 0; k < N; ++k) p[k] = point_coordinate(pts[std::size_t(i) * N + k]);
      // The id is the point's rank in the data, which ties the rows of the interpolation to the
      // unit vectors and imposed values of the same rank.
      loc.add_point_with_id(p, i);
    }
    // Q rows per point, one for each component of the field; they are folded into one row per
    // point below.
    interpolation_matrix I(n_pt * Q, nd);
    dal::bit_vector missing;
    build_interpolation_matrix_at_points(mf_u, loc, I, 0, &missing);
    // One point outside the mesh refuses the whole set, rather than leaving a row of B empty and
    // its constraint without effect.
    if (missing.card()) {
      Bm.resize(0, 0); // an emptied B is built again by the next call, whatever its version
      std::ostringstream s;
      s << missing;
      LAVO_THROW_ERROR("Pointwize constraints : some of the points are outside the mesh: " << s.str());
    }
    LAVO_ASSERT_THROW(I.nrows() == std::size_t(n_pt) * Q && I.ncols() == nd, "dimensions mismatch");
    for (size_type j = 0; j < nd; ++j)
      for (auto it = I.col(j).begin(); it != I.col(j).end(); ++it) {
        const size_type row = it.index();
        // For a vector field, row = point * Q + component. With Q = 2, row 5 is component 1 of
        // point 2: it is weighted by unitv[5] and added to row 2 of B. Adding matters, as several
        // components of a point can meet in the same entry.
        if (Q == 1)
          Bm.col(j).add_element(row, T(it.value()));
        else
          Bm.col(j).add_element(row / Q, (*unitv)[row] * it.value());
      }
  }

  // K = a Bᵀ B (plain transpose), built column by column from the rows of B.
  template <typename T, typename M> static void transposed_product(const M &Bm, M &K, T a) {
    // B is stored by columns, so its entries are first regrouped by row. Each row then adds the
    // products of its pairs of entries: with a = 10, a row holding 2 at dof 0 and 1 at dof 3 adds
    // 40 to K(0,0), 20 to K(0,3) and K(3,0), and 10 to K(3,3). The cost grows with the square of
    // the entries in a row.
    std::vector<std::vector<std::pair<size_type, T>>> rows(Bm.nrows());
    for (size_type j = 0; j < Bm.ncols(); ++j)
      for (auto it = Bm.col(j).begin(); it != Bm.col(j).end(); ++it) rows[it.index()].push_back({j, it.value()});
    LAVO_ASSERT_THROW(K.nrows() == Bm.ncols() && K.ncols() == Bm.ncols(), "dimensions mismatch");
    for (const auto &row : rows)
      for (const auto &c : row)
        for (const auto &e : row) K.col(c.first).add_element(e.first, a * e.second * c.second);
  }
};

// The data list after the coefficient, every name checked first so that a refused call
// adds no coefficient nor multiplier ("Undefined variable <n>").
varnamelist pointwise_data_names(const model &md, const std::string &varname, const std::string &pt,
                       const std::string &unitv, const std::string &val) {
  varnamelist dl{pt};
  if (md.mesh_fem_of_variable(varname).get_qdim() > 1) dl.push_back(unitv);
  // An empty name is left out of the list, and the shorter list is how terms() knows that the
  // imposed values are zero.
  if (!val.empty()) dl.push_back(val);
  for (const std::string &n : dl) md.variable_description(n);
  return dl;
}

} // namespace

size_type add_pointwise_constraints_with_penalization(model &md, const std::string &varname, double coeff,
                                                      const std::string &dataname_pt,
                                                      const std::string &dataname_unitv,
                                                      const std::string &dataname_val) {
  const varnamelist data = pointwise_data_names(md, varname, dataname_pt, dataname_unitv, dataname_val);
  // The coefficient goes first, because terms() reads it before the points when there is a single
  // variable.
  varnamelist dl{add_penalization_coefficient(md, varname, coeff)};
  dl.insert(dl.end(), data.begin(), data.end());
  return md.add_brick(new pointwise_constraints_brick(true), {varname}, dl,
                      {term_description(varname, varname, true)}, {}, size_type(-1));
}

size_type add_pointwise_constraints_with_given_multipliers(model &md, const std::string &varname,
                                                           const std::string &multname,
                                                           const std::string &dataname_pt,
                                                           const std::string &dataname_unitv,
                                                           const std::string &dataname_val) {
  // The multiplier gives the rows and u the columns, which matches the shape of B copied into the
  // term.
  return md.add_brick(new pointwise_constraints_brick(false), {varname, multname},
                      pointwise_data_names(md, varname, dataname_pt, dataname_unitv, dataname_val),
                      {term_description(multname, varname, true)}, {}, size_type(-1));
}

size_type add_pointwise_constraints_with_multipliers(model &md, const std::string &varname,
                                                     const std::string &dataname_pt,
                                                     const std::string &dataname_unitv,
                                                     const std::string &dataname_val) {
  // Called for its checks alone, the list being dropped: an undefined name must throw before the
  // multiplier is added to the model.
  pointwise_data_names(md, varname, dataname_pt, dataname_unitv, dataname_val);
  const std::string multname = md.new_name("mult_on_" + varname);
  const size_type N = md.mesh_fem_of_variable(varname).linked_mesh().dim();
  const size_type nvals =
      size_type(md.is_complex() ? md.complex_variable(dataname_pt).size() : md.real_variable(dataname_pt).size());
  // Six stored values in dimension 2 give a multiplier of 3 values. The size is fixed from the
  // points held now, so later changes of the points must keep their number.
  md.add_fixed_size_variable(multname, N ? nvals / N : 0);
  return add_pointwise_constraints_with_given_multipliers(md, varname, multname, dataname_pt, dataname_unitv,
                                                          dataname_val);
}

} // namespace velmor
