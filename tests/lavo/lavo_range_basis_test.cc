// Range basis: the kept columns are candidates, independent, and span every
// candidate; small sets are reduced too; the Lanczos step removes one
// column per null vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>

#include "lavo/lavo_lu.h"
#include "lavo/lavo_mult.h"
#include "lavo/lavo_range_basis.h"
#include "lavo_test_util.h"

using namespace lavo;

namespace {

using sparse_cols = col_matrix<rsvector<double>>;

/// Runs range_basis and returns what it wrote on the standard output.
std::string run(const sparse_cols &b, std::set<size_type> &s, bool skip_init) {
  testing::internal::CaptureStdout();
  range_basis(b, s, skip_init);
  return testing::internal::GetCapturedStdout();
}

/// The kept columns must be independent (Gram matrix invertible) and every
/// candidate column must lie in their span.
void expect_basis_of(const sparse_cols &b, const std::set<size_type> &kept, const std::set<size_type> &candidates) {
  for (size_type j : kept) EXPECT_TRUE(candidates.count(j)) << "column " << j << " was not a candidate";
  const size_type k = size_type(kept.size()), nr = b.nrows();
  dense_matrix<double> kd(nr, k);
  size_type c = 0;
  for (size_type j : kept) copy(b.col(j), kd.col(c++));
  dense_matrix<double> g(k, k);
  mult(transposed(kd), kd, g);
  pivot_vector ipvt(k);
  if (k > 0) {
    EXPECT_EQ(lu_factor_dense(g, ipvt), 0u) << "kept columns are dependent";
  }
  for (size_type j : candidates) {
    std::vector<double> col(nr), rhs(k), y(k), proj(nr);
    copy(b.col(j), col);
    if (k > 0) {
      mult(transposed(kd), col, rhs);
      lu_solve_factored(g, ipvt, y, rhs);
      mult(kd, y, proj);
    }
    add(scaled(proj, -1.0), col);
    EXPECT_LT(norm2(col), 1e-9) << "column " << j << " is outside the span";
  }
}

std::set<size_type> all_nonzero_columns(const sparse_cols &b) {
  std::set<size_type> s;
  for (size_type j = 0; j < b.ncols(); ++j)
    if (b.col(j).nnz()) s.insert(j);
  return s;
}

TEST(range_basis, negligible_columns_are_never_selected) {
  sparse_cols b(3, 4);
  b.write(0, 0, 1.0);
  b.write(1, 2, 1e-13); // below 1e-12 times the largest entry
  b.write(2, 3, 2.0);
  std::set<size_type> s{1, 2};
  EXPECT_EQ(run(b, s, false), "");
  EXPECT_EQ(s, (std::set<size_type>{0, 3}));
}

TEST(range_basis, small_sets_with_dependent_columns_are_reduced) {
  // Five columns in three rows: two equal, one the sum of two others.
  sparse_cols b(3, 5);
  b.write(0, 0, 1.0), b.write(1, 0, 1.0);
  b.write(1, 1, 1.0), b.write(2, 1, 2.0);
  b.write(0, 2, 1.0), b.write(1, 2, 1.0);
  b.write(0, 3, 1.0), b.write(1, 3, 2.0), b.write(2, 3, 2.0);
  b.write(2, 4, 5.0);
  std::set<size_type> s;
  EXPECT_EQ(run(b, s, false), "");
  EXPECT_EQ(s.size(), 3u);
  EXPECT_FALSE(s.count(2) && s.count(0)); // never both equal columns
  expect_basis_of(b, s, all_nonzero_columns(b));
}

TEST(range_basis, twelve_columns_with_one_repeat_keep_eleven) {
  sparse_cols b(12, 12);
  for (size_type j = 0; j < 12; ++j) {
    b.write(j, j, 2.0);
    b.write((j + 1) % 12, j, 1.0);
  }
  // Column 9 becomes a copy of column 4.
  b.col(9).clear();
  b.write(4, 9, 2.0);
  b.write(5, 9, 1.0);
  std::set<size_type> s;
  EXPECT_EQ(run(b, s, false), "");
  EXPECT_EQ(s.size(), 11u);
  EXPECT_TRUE(s.count(4));
  EXPECT_FALSE(s.count(9));
}

TEST(range_basis, disjoint_columns_are_all_kept) {
  sparse_cols b(6, 3);
  b.write(0, 0, 1.0), b.write(1, 0, -1.0);
  b.write(2, 1, 3.0);
  b.write(3, 2, 1.0), b.write(5, 2, 1.0);
  std::set<size_type> s;
  run(b, s, false);
  EXPECT_EQ(s, (std::set<size_type>{0, 1, 2}));
}

TEST(range_basis, skip_init_considers_only_the_given_columns) {
  sparse_cols b(2, 4);
  b.write(0, 0, 1.0);
  b.write(0, 1, 2.0);
  b.write(1, 2, 1.0);
  std::set<size_type> s;
  EXPECT_EQ(run(b, s, true), "");
  EXPECT_TRUE(s.empty());
  s = {1, 3}; // column 3 is zero: it depends on anything
  run(b, s, true);
  EXPECT_EQ(s, (std::set<size_type>{1}));
  s = {0, 1};
  run(b, s, true);
  EXPECT_EQ(s, (std::set<size_type>{0}));
  s = {0, 4};
  lavo_test::expect_lavo_error([&] { range_basis(b, s, true); }, "out of range");
}

TEST(range_basis, a_global_dependency_among_many_columns) {
  // 300 cyclic differences e_j - e_{j+1}: every proper subset is independent,
  // the whole set is not. No block holds the dependency, so it is left to the last step.
  const size_type n = 300;
  sparse_cols b(n, n);
  for (size_type j = 0; j < n; ++j) {
    b.write(j, j, 1.0);
    b.write((j + 1) % n, j, -1.0);
  }
  std::set<size_type> s;
  const std::string out = run(b, s, false);
  EXPECT_EQ(out, "size of colun300\n");
  EXPECT_EQ(s.size(), n - 1);
  std::set<size_type> all;
  for (size_type j = 0; j < n; ++j) all.insert(j);
  expect_basis_of(b, s, all);
}

TEST(range_basis, lanczos_removes_one_column_per_null_vector) {
  // 1100 unit columns and one column of equal entries in every row: the Gram
  // matrix of the normalised columns has the eigenvalues 0, 1 and 2, and its
  // null vector is largest on the last column.
  const size_type n = 1100;
  sparse_cols b(n, n + 1);
  for (size_type j = 0; j < n; ++j) {
    b.write(j, j, 1.0);
    b.write(j, n, 3.0);
  }
  std::set<size_type> s;
  const std::string out = run(b, s, false);
  EXPECT_EQ(out, "size of colun1101\n");
  EXPECT_EQ(s.size(), size_t(n));
  EXPECT_FALSE(s.count(n));
}

TEST(range_basis, square_sets_past_the_lanczos_size) {
  // The candidates and the rows they touch form a square block of 1200: a periodic
  // boundary mass (well conditioned: everything stays), and unit columns beside one
  // column of equal entries that leaves the unit direction by only 1e-9 (after
  // normalisation its independent part is far below the 1e-11 threshold: one goes).
  // Each again with quadrature-like residues (1e-18) in extra rows: the candidates then
  // touch more rows than there are columns, and the kept set must not change.
  const size_type n = 1200;
  struct square_case {
    const char *name;
    void (*fill)(sparse_cols &);
    size_type residue_rows, kept;
  };
  auto periodic_mass = [](sparse_cols &b) {
    for (size_type j = 0; j < n; ++j) {
      b.write(j, j, 4.0);
      b.write((j + 1) % n, j, 1.0);
      b.write((j + n - 1) % n, j, 1.0);
    }
  };
  auto nearly_dependent = [](sparse_cols &b) {
    for (size_type j = 0; j + 1 < n; ++j) {
      b.write(j, j, 1.0);
      b.write(j, n - 1, 3.0);
    }
    b.write(n - 1, n - 1, 1e-9);
  };
  const square_case cases[] = {
      {"periodic mass", periodic_mass, 0, n},
      {"nearly dependent last column", nearly_dependent, 0, n - 1},
      {"periodic mass with residue rows", periodic_mass, 400, n},
      {"nearly dependent last column with residue rows", nearly_dependent, 400, n - 1},
  };
  for (const square_case &c : cases) {
    SCOPED_TRACE(c.name);
    sparse_cols b(n + c.residue_rows, n);
    c.fill(b);
    for (size_type j = 0; j < n && c.residue_rows; j += 2) b.write(n + (j / 2) % c.residue_rows, j, j % 4 ? 1e-18 : -1e-18);
    std::set<size_type> s;
    const std::string out = run(b, s, false);
    EXPECT_EQ(out, "size of colun1200\n");
    EXPECT_EQ(s.size(), size_t(c.kept));
    if (c.kept == n) expect_basis_of(b, s, all_nonzero_columns(b));
    if (c.kept == n - 1) {
      EXPECT_FALSE(s.count(n - 1));
    }
  }
}

} // namespace

namespace {

// ----------------------------------------------------------------------------------------
// The kept set against a plain elimination: the Gram matrix formed whole and updated whole
// at every step, as written first. Every shortcut of the library's elimination must keep
// exactly the set this one keeps.

void reference_gram_schmidt(const sparse_cols &b, std::set<size_type> &columns, const std::vector<bool> &reserved) {
  const size_type m = size_type(columns.size());
  if (m == 0) return;
  row_matrix<rsvector<double>> h(b.ncols(), m), bb(b.nrows(), m);
  size_type i = 0;
  for (size_type j : columns) {
    const double n = norm2(b.col(j));
    h.write(j, i++, n > 0.0 ? 1.0 / n : 0.0);
  }
  mult(b, h, bb);
  dense_matrix<double> mg(m, m);
  mult(transposed(bb), bb, mg);
  std::vector<size_type> ind(m);
  std::set<size_type> rc;
  std::vector<double> v(m), mv(m);
  auto eliminate = [&](size_type r) {
    for (size_type k = 0; k < m; ++k) v[k] = mg(r, k), mv[k] = -v[k];
    rank_one_update(mg, mv, v);
    mg(r, r) = 1.0;
  };
  i = 0;
  for (size_type j : columns) {
    if (reserved[j])
      eliminate(i);
    else
      rc.insert(i), ind[i] = j;
    ++i;
  }
  while (!rc.empty()) {
    double nmax = 0.0;
    size_type imax = size_type(-1);
    for (auto it = rc.begin(); it != rc.end();) {
      const size_type p = *it++;
      const double a = std::fabs(mg(p, p));
      if (a > nmax) nmax = a, imax = p;
      if (a < 1e-12) columns.erase(ind[p]), rc.erase(p);
    }
    if (nmax < 1e-12) break;
    const double s = 1.0 / std::sqrt(nmax);
    for (size_type k = 0; k < m; ++k) mg(imax, k) *= s;
    for (size_type k = 0; k < m; ++k) mg(k, imax) *= s;
    eliminate(imax);
    rc.erase(imax);
  }
  for (size_type p : rc) columns.erase(ind[p]);
}

/// The driver around it, with the same selection, reservation, passes and last step; on the
/// Lanczos road (whose iterations are the library's own) it stops before them, with
/// lanczos set.
std::string reference_range_basis(const sparse_cols &b, std::set<size_type> &columns, bool skip_init,
                                  bool &lanczos) {
  lanczos = false;
  const double eps = 1e-12;
  const size_type nc = b.ncols(), nr = b.nrows();
  std::vector<bool> reserved(nc, false), booked(nr, false);
  if (!skip_init) {
    std::vector<double> col_max(nc, 0.0);
    double norm_max = 0.0;
    for (size_type i = 0; i < nc; ++i) norm_max = std::max(norm_max, col_max[i] = max_norm(b.col(i)));
    std::vector<std::vector<size_type>> buckets(nr);
    columns.clear();
    for (size_type i = 0; i < nc; ++i) {
      if (col_max[i] <= eps * norm_max) continue;
      columns.insert(i);
      size_type count = 0;
      for (auto it = b.col(i).begin(); it != b.col(i).end(); ++it) count += std::fabs(it.value()) >= eps * col_max[i];
      if (count < nr) buckets[count].push_back(i);
    }
    for (size_type count = 1; count < nr; ++count)
      for (size_type j : buckets[count])
        if (reserve_rows(b.col(j), booked, eps * col_max[j])) reserved[j] = true;
  }
  size_type a = 0;
  for (size_type bs : std::array<size_type, 7>{125, 200, 350, 550, 800, 1100, 1500}) {
    a = bs;
    const size_type n = size_type(columns.size());
    std::set<size_type> c1, cres;
    for (size_type j : columns) {
      c1.insert(j);
      if (c1.size() >= a) {
        reference_gram_schmidt(b, c1, reserved);
        cres.insert(c1.begin(), c1.end());
        c1.clear();
      }
    }
    if (c1.size() > 1) reference_gram_schmidt(b, c1, reserved);
    cres.insert(c1.begin(), c1.end());
    columns.swap(cres);
    if (n <= a) return "";
    if (columns.size() == n || (a >= 350 && columns.size() > (19 * n) / 20)) break;
  }
  const std::string line = "size of colun" + std::to_string(columns.size()) + "\n";
  if (columns.size() > std::max<size_type>(a, 1000))
    lanczos = true;
  else
    reference_gram_schmidt(b, columns, reserved);
  return line;
}

/// Adds the element matrix k (n x n, row-major) times w on the dofs d.
void add_element(sparse_cols &b, const std::vector<size_type> &d, const double *k, double w) {
  for (size_type r = 0; r < d.size(); ++r)
    for (size_type c = 0; c < d.size(); ++c) b.col(d[c]).add_element(d[r], w * k[r * d.size() + c]);
}

/// The P1 (degree 1) or P2 (degree 2) mass matrix of a closed polygon of n equal edges:
/// the boundary mass matrix of a 2-D domain.
sparse_cols loop_mass(size_type n, int degree) {
  static const double p1[] = {2, 1, 1, 2};
  static const double p2[] = {4, 2, -1, 2, 16, 2, -1, 2, 4};
  const size_type nd = degree == 1 ? n : 2 * n;
  sparse_cols b(nd, nd);
  for (size_type e = 0; e < n; ++e) {
    if (degree == 1)
      add_element(b, {e, (e + 1) % n}, p1, 1.0 / (6 * n));
    else
      add_element(b, {2 * e, 2 * e + 1, (2 * e + 2) % nd}, p2, 1.0 / (30 * n));
  }
  return b;
}

/// The P1 or P2 mass matrix of the surface of the unit cube, each face an n x n grid of
/// squares cut into two triangles: the boundary mass matrix of a 3-D domain.
sparse_cols cube_surface_mass(size_type n, int degree) {
  static const double p1[] = {2, 1, 1, 1, 2, 1, 1, 1, 2};
  // Vertices 0-2, then the midpoints of the edges 01, 12, 20.
  static const double p2[] = {6, -1, -1, 0, -4, 0, -1, 6, -1, 0, 0, -4, -1, -1, 6, -4, 0, 0,
                              0, 0, -4, 32, 16, 16, -4, 0, 0, 16, 32, 16, 0, -4, 0, 16, 16, 32};
  std::map<std::array<size_type, 3>, size_type> node;
  std::map<std::pair<size_type, size_type>, size_type> edge;
  std::vector<std::array<size_type, 3>> triangles;
  auto dof_of = [&](std::array<size_type, 3> p) { return node.emplace(p, size_type(node.size())).first->second; };
  for (size_type axis = 0; axis < 3; ++axis)
    for (size_type side : {size_type(0), n})
      for (size_type u = 0; u < n; ++u)
        for (size_type w = 0; w < n; ++w) {
          size_type q[4];
          for (size_type c = 0; c < 4; ++c) {
            std::array<size_type, 3> p;
            p[axis] = side;
            p[(axis + 1) % 3] = u + (c & 1);
            p[(axis + 2) % 3] = w + (c >> 1);
            q[c] = dof_of(p);
          }
          triangles.push_back({q[0], q[1], q[3]});
          triangles.push_back({q[0], q[3], q[2]});
        }
  const size_type nv = size_type(node.size());
  size_type nd = nv;
  auto edge_of = [&](size_type x, size_type y) {
    return edge.emplace(std::make_pair(std::min(x, y), std::max(x, y)), nd).first->second;
  };
  std::vector<std::vector<size_type>> dofs;
  for (const auto &t : triangles) {
    std::vector<size_type> d(t.begin(), t.end());
    if (degree == 2)
      for (size_type k = 0; k < 3; ++k) {
        const size_type e = edge_of(t[k], t[(k + 1) % 3]);
        if (e == nd) ++nd;
        d.push_back(e);
      }
    dofs.push_back(d);
  }
  sparse_cols b(nd, nd);
  const double area = 0.5 / double(n * n);
  for (const auto &d : dofs) add_element(b, d, degree == 1 ? p1 : p2, degree == 1 ? area / 12 : area / 180);
  return b;
}

/// b with extra rows (empty) and extra columns: copies of the columns k (each shifted by t
/// on row r, 0 for an exact copy) and sums of two columns.
sparse_cols with_columns(const sparse_cols &b, const std::vector<std::array<double, 3>> &copies,
                         const std::vector<std::pair<size_type, size_type>> &sums, size_type extra_rows = 0) {
  sparse_cols out(b.nrows() + extra_rows, b.ncols() + size_type(copies.size() + sums.size()));
  auto add_column = [&](size_type from, size_type to) {
    for (auto it = b.col(from).begin(); it != b.col(from).end(); ++it) out.col(to).add_element(it.index(), it.value());
  };
  for (size_type j = 0; j < b.ncols(); ++j) add_column(j, j);
  size_type j = b.ncols();
  for (const auto &c : copies) {
    add_column(size_type(c[0]), j);
    out.col(j++).add_element(size_type(c[1]), c[2]);
  }
  for (const auto &s : sums) {
    add_column(s.first, j);
    add_column(s.second, j++);
  }
  return out;
}

TEST(range_basis, keeps_the_columns_of_the_plain_elimination) {
  // Boundary mass matrices as the models couple them, with copies, sums, nearly dependent
  // copies on each side of the threshold (a copy of a column of norm c shifted by t keeps
  // an independent part of squared norm about t²/c² after normalisation: 4e-12 stays,
  // 2.5e-13 goes), more columns than rows, two multipliers side by side as the second
  // call sees them, and a set past the Lanczos size with a global dependency.
  struct basis_case {
    const char *name;
    std::function<sparse_cols()> make;
    bool skip_init;
    size_type kept;
    bool spans = true; // every candidate within 1e-9 of the kept columns' span
    std::set<size_type> dependency = {}; // on the Lanczos road, the columns one of which goes
  };
  // Each copy leaves the span on a row of its own.
  auto nearly = [](const sparse_cols &b, double rel) {
    std::vector<std::array<double, 3>> copies;
    for (size_type k = 3; k < b.ncols(); k += 37)
      copies.push_back({double(k), double(b.nrows() + copies.size()), rel * norm2(b.col(k))});
    return with_columns(b, copies, {}, size_type(copies.size()));
  };
  auto random_sparse = [] {
    // 150 rows, 400 columns of 3 entries: at most 150 independent.
    sparse_cols b(150, 400);
    unsigned x = 12345;
    auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 8) & 0xffff; };
    for (size_type j = 0; j < 400; ++j)
      for (int k = 0; k < 3; ++k) b.write(next() % 150, j, 1.0 + double(next() % 7));
    return b;
  };
  auto side_by_side = [](const sparse_cols &a, const sparse_cols &c) {
    sparse_cols g(a.nrows(), a.ncols() + c.ncols());
    for (size_type j = 0; j < a.ncols(); ++j) copy(a.col(j), g.col(j));
    for (size_type j = 0; j < c.ncols(); ++j) copy(c.col(j), g.col(a.ncols() + j));
    return g;
  };
  const size_type dropped = size_type(-1);
  const basis_case cases[] = {
      {"2-D P1 boundary mass", [] { return loop_mass(400, 1); }, false, 400},
      {"2-D P2 boundary mass", [] { return loop_mass(200, 2); }, false, 400},
      {"3-D P1 boundary mass", [] { return cube_surface_mass(8, 1); }, false, 386},
      {"3-D P2 boundary mass", [] { return cube_surface_mass(4, 2); }, false, 386},
      {"exact copies and sums",
       [] {
         return with_columns(cube_surface_mass(6, 1), {{0, 0, 0}, {100, 0, 0}, {217, 0, 0}},
                             {{1, 2}, {50, 51}, {10, 200}});
       },
       false, 218},
      {"nearly dependent copies kept", [=] { return nearly(cube_surface_mass(6, 1), 2e-6); }, false, 224},
      {"nearly dependent copies dropped", [=] { return nearly(cube_surface_mass(6, 1), 5e-7); }, false, 218, false},
      {"more columns than rows", random_sparse, false, dropped},
      {"two multipliers side by side",
       [=] { return side_by_side(cube_surface_mass(6, 1), cube_surface_mass(6, 1)); }, true, 218},
      {"past the Lanczos size", [] { return with_columns(loop_mass(1100, 1), {}, {{0, 550}}); }, false, 1100, false,
       {0, 550, 1100}},
  };
  for (const basis_case &c : cases) {
    SCOPED_TRACE(c.name);
    const sparse_cols b = c.make();
    std::set<size_type> s, ref;
    if (c.skip_init) s = ref = all_nonzero_columns(b);
    const std::string out = run(b, s, c.skip_init);
    bool lanczos = false;
    testing::internal::CaptureStdout();
    const std::string ref_line = reference_range_basis(b, ref, c.skip_init, lanczos);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ref_line);
    EXPECT_EQ(lanczos, !c.dependency.empty());
    if (lanczos) {
      // The passes left the same set; the iterations took one column of the dependency.
      std::vector<size_type> gone;
      std::set_difference(ref.begin(), ref.end(), s.begin(), s.end(), std::back_inserter(gone));
      ASSERT_EQ(gone.size(), 1u);
      EXPECT_TRUE(c.dependency.count(gone[0]));
      ref.erase(gone[0]);
    }
    EXPECT_EQ(s, ref);
    if (c.kept != dropped) {
      EXPECT_EQ(s.size(), size_t(c.kept));
    }
    if (c.spans && b.ncols() <= 500) expect_basis_of(b, s, all_nonzero_columns(b));
  }
}

} // namespace
