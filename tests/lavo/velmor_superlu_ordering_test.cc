#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include <metis.h>
#include <superlu/slu_ddefs.h>

#include "lavo/velmor_superlu.h"
#include "lavo/velmor_superlu_ordering.h"
#include "lavo_solver_test_util.h"

using namespace lavo;

namespace {

// A symmetric pattern with its diagonal, as compressed columns.
struct pattern {
  std::string name;
  size_type n = 0;
  std::vector<size_type> jc, ir;
};

// The pattern of the undirected graph with n nodes and these edges (each once or twice).
pattern of_edges(std::string name, size_type n, const std::vector<std::pair<size_type, size_type>> &edges) {
  std::vector<std::vector<size_type>> cols(n);
  for (size_type i = 0; i < n; ++i) cols[i].push_back(i);
  for (auto [a, b] : edges) {
    cols[a].push_back(b);
    cols[b].push_back(a);
  }
  pattern p{std::move(name), n, {0}, {}};
  for (auto &c : cols) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    p.ir.insert(p.ir.end(), c.begin(), c.end());
    p.jc.push_back(size_type(p.ir.size()));
  }
  return p;
}

// The grid of nx·ny·nz nodes, each joined to its neighbours at these offsets (and their
// opposites).
pattern grid(std::string name, int nx, int ny, int nz, const std::vector<std::array<int, 3>> &offsets) {
  std::vector<std::pair<size_type, size_type>> e;
  auto id = [&](int i, int j, int k) { return size_type((k * ny + j) * nx + i); };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        for (const auto &o : offsets) {
          const int a = i + o[0], b = j + o[1], c = k + o[2];
          if (a >= 0 && b >= 0 && c >= 0 && a < nx && b < ny && c < nz) e.emplace_back(id(i, j, k), id(a, b, c));
        }
  return of_edges(std::move(name), size_type(nx * ny * nz), e);
}

// The graphs of degree-one elements on meshes of squares cut along one diagonal and of
// cubes cut into six tetrahedra around a main diagonal; and the 9-point stencil.
const std::vector<std::array<int, 3>> triangles{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
const std::vector<std::array<int, 3>> tetrahedra{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                                 {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
const std::vector<std::array<int, 3>> nine_points{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, -1, 0}};
const std::vector<std::array<int, 3>> five_points{{1, 0, 0}, {0, 1, 0}};
const std::vector<std::array<int, 3>> seven_points{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The graph of nx·ny·nz nodes with `count` more nodes, the i-th joined to the nodes
// i, i + every, i + 2·every, ...: one global unknown (a load factor, a penalised mean, a
// rigid connector) joined to every `every`-th node, or `every` of them, each summing one
// share of the nodes (the means of subdomains, hubs).
pattern grid_with_coupled_nodes(std::string name, int nx, int ny, int nz, const std::vector<std::array<int, 3>> &offsets,
                                size_type every, size_type count = 1) {
  const pattern g = grid(name, nx, ny, nz, offsets);
  std::vector<std::pair<size_type, size_type>> e;
  for (size_type j = 0; j < g.n; ++j)
    for (size_type q = g.jc[j]; q < g.jc[j + 1]; ++q)
      if (g.ir[q] < j) e.emplace_back(g.ir[q], j);
  for (size_type i = 0; i < count; ++i)
    for (size_type j = i; j < g.n; j += every) e.emplace_back(j, g.n + i);
  return of_edges(std::move(name), g.n + count, e);
}

// The nx by ny 5-point grid with one more node joined to each node of its boundary (the
// multipliers of a Dirichlet condition).
pattern grid_with_boundary_nodes(std::string name, int nx, int ny) {
  const pattern g = grid(name, nx, ny, 1, five_points);
  std::vector<std::pair<size_type, size_type>> e;
  for (size_type j = 0; j < g.n; ++j)
    for (size_type q = g.jc[j]; q < g.jc[j + 1]; ++q)
      if (g.ir[q] < j) e.emplace_back(g.ir[q], j);
  size_type extra = g.n;
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      if (x == 0 || y == 0 || x == nx - 1 || y == ny - 1) e.emplace_back(size_type(y * nx + x), extra++);
  return of_edges(std::move(name), extra, e);
}

// The graph of degree-two elements on the triangles of an n by n grid of squares cut along
// one diagonal: each triangle joins its three vertices and three edge midpoints.
pattern degree_two_triangles(std::string name, int n) {
  const int side = 2 * n + 1;
  auto id = [&](int i, int j) { return size_type(j * side + i); };
  std::vector<std::pair<size_type, size_type>> e;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int x = 2 * i, y = 2 * j;
      // The triangles (x,y) (x+2,y) (x+2,y+2) and (x,y) (x+2,y+2) (x,y+2).
      const std::array<size_type, 6> lower{id(x, y),         id(x + 1, y),     id(x + 2, y),
                                           id(x + 2, y + 1), id(x + 2, y + 2), id(x + 1, y + 1)};
      const std::array<size_type, 6> upper{id(x, y),         id(x + 1, y + 1), id(x + 2, y + 2),
                                           id(x + 1, y + 2), id(x, y + 2),     id(x, y + 1)};
      for (const auto &t : {lower, upper})
        for (int a = 0; a < 6; ++a)
          for (int b = 0; b < a; ++b) e.emplace_back(t[size_t(a)], t[size_t(b)]);
    }
  return of_edges(std::move(name), size_type(side * side), e);
}

// The g by g 5-point grid whose nodes in the corner square of side `side` are joined to
// every node within `reach` steps along each axis there: a region of elements of a higher
// degree, whose nodes are all far denser than the grid's.
pattern grid_with_denser_region(std::string name, int g, int side, int reach) {
  const pattern p = grid(name, g, g, 1, five_points);
  std::vector<std::pair<size_type, size_type>> e;
  for (size_type j = 0; j < p.n; ++j)
    for (size_type q = p.jc[j]; q < p.jc[j + 1]; ++q)
      if (p.ir[q] < j) e.emplace_back(p.ir[q], j);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int b = std::max(0, y - reach); b <= std::min(side - 1, y + reach); ++b)
        for (int a = std::max(0, x - reach); a <= std::min(side - 1, x + reach); ++a)
          if (b * g + a < y * g + x) e.emplace_back(size_type(b * g + a), size_type(y * g + x));
  return of_edges(std::move(name), p.n, e);
}

std::vector<int> dissect(const pattern &p, const std::vector<size_type> &multipliers = {}) {
  std::vector<int> perm(p.n, -1);
  nested_dissection(p.n, p.jc.data(), p.ir.data(), perm.data(), multipliers);
  return perm;
}

bool is_permutation(const std::vector<int> &perm) {
  std::vector<int> seen(perm.size(), 0);
  for (int v : perm)
    if (v < 0 || size_t(v) >= perm.size() || seen[size_t(v)]++) return false;
  return true;
}

// The entries of the Cholesky factor L of P A Pᵀ (perm[j]: the position of j) and the
// multiplications of its factorisation.
cholesky_count factor_cost(const pattern &p, const std::vector<int> &perm) {
  return cholesky_factor_count(p.n, p.jc.data(), p.ir.data(), perm.data());
}

// SuperLU's own minimum degree on A+Aᵀ, the ordering dissection replaces.
std::vector<int> minimum_degree(const pattern &p) {
  std::vector<double> values(p.ir.size(), 1.0);
  std::vector<int> ir(p.ir.begin(), p.ir.end()), jc(p.jc.begin(), p.jc.end()), perm(p.n);
  SuperMatrix A;
  dCreate_CompCol_Matrix(&A, int(p.n), int(p.n), int(ir.size()), values.data(), ir.data(), jc.data(), SLU_NC, SLU_D,
                         SLU_GE);
  get_perm_c(MMD_AT_PLUS_A, &A, perm.data());
  Destroy_SuperMatrix_Store(&A);
  return perm;
}

// METIS's nested dissection, the field's reference ordering.
std::vector<int> metis(const pattern &p) {
  std::vector<idx_t> xadj{0}, adj;
  for (size_type j = 0; j < p.n; ++j) {
    for (size_type q = p.jc[j]; q < p.jc[j + 1]; ++q)
      if (p.ir[q] != j) adj.push_back(idx_t(p.ir[q]));
    xadj.push_back(idx_t(adj.size()));
  }
  idx_t n = idx_t(p.n), options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  std::vector<idx_t> perm(p.n), iperm(p.n);
  EXPECT_EQ(METIS_NodeND(&n, xadj.data(), adj.data(), nullptr, options, perm.data(), iperm.data()), METIS_OK);
  return std::vector<int>(iperm.begin(), iperm.end());
}

} // namespace

TEST(NestedDissection, OrdersEveryKindOfGraph) {
  std::vector<pattern> graphs;
  graphs.push_back(grid("9-point grid", 120, 90, 1, nine_points));
  graphs.push_back(grid("tetrahedra", 14, 13, 12, tetrahedra));
  graphs.push_back(of_edges("one node", 1, {}));
  // As many components as nodes: the components are found in one pass.
  graphs.push_back(of_edges("no edges", 200000, {}));
  {
    std::vector<std::pair<size_type, size_type>> star, path, clique, layers, pieces;
    for (size_type i = 1; i < 5000; ++i) star.emplace_back(0, i);
    graphs.push_back(of_edges("star", 5000, star));
    for (size_type i = 1; i < 3000; ++i) path.emplace_back(i - 1, i);
    graphs.push_back(of_edges("path", 3000, path));
    for (size_type i = 0; i < 150; ++i)
      for (size_type j = 0; j < i; ++j) clique.emplace_back(i, j);
    graphs.push_back(of_edges("clique", 150, clique));
    // Ten layers of 80 nodes, each layer joined to the whole next one: every cut's edges
    // are a complete bipartite graph.
    for (size_type l = 0; l + 1 < 10; ++l)
      for (size_type a = 0; a < 80; ++a)
        for (size_type b = 0; b < 80; ++b) layers.emplace_back(l * 80 + a, (l + 1) * 80 + b);
    graphs.push_back(of_edges("complete layers", 800, layers));
    // Two grids, a path and isolated nodes in one numbering, interleaved.
    for (size_type i = 0; i < 40; ++i)
      for (size_type j = 0; j < 40; ++j) {
        const size_type a = 3 * (40 * i + j);
        if (j + 1 < 40) pieces.emplace_back(a, a + 3), pieces.emplace_back(a + 1, a + 4);
        if (i + 1 < 40) pieces.emplace_back(a, a + 120), pieces.emplace_back(a + 1, a + 121);
      }
    for (size_type i = 5000; i + 1 < 5200; ++i) pieces.emplace_back(i, i + 1);
    graphs.push_back(of_edges("disconnected", 5300, pieces));
    // More dense nodes than are set aside (√n): 100 hubs on a path, each joined to 40 of
    // its nodes, some of them to each other.
    std::vector<std::pair<size_type, size_type>> hubs = path;
    for (size_type h = 0; h < 100; ++h) {
      for (size_type k = 0; k < 40; ++k) hubs.emplace_back(3000 + h, (h * 7 + k * 73) % 3000);
      if (h % 3 == 0 && h > 0) hubs.emplace_back(3000 + h, 3000 + h - 1);
    }
    graphs.push_back(of_edges("many hubs", 3100, hubs));
  }
  for (const auto &g : graphs) {
    SCOPED_TRACE(g.name);
    EXPECT_TRUE(is_permutation(dissect(g)));
  }
}

// Checked against SuperLU's minimum degree and METIS with a factor count of our own: the
// ordering is what makes large mesh systems cheap to factorise, in the plane and in space,
// and a few dense rows must not undo it.
TEST(NestedDissection, FillsLessThanMinimumDegreeAndMetis) {
  struct row {
    pattern p;
    double work, entries;  // the largest shares of the better reference's figures accepted
  };
  // METIS fills up to 5 % less than the dissection on these small squares, 25 % more on
  // the plane's large systems.
  const row rows[] = {{grid("triangles", 200, 200, 1, triangles), 1.1, 1.1},
                      {grid("9 points", 200, 200, 1, nine_points), 1.1, 1.1},
                      {degree_two_triangles("degree-two triangles", 100), 1.0, 1.0},
                      {grid("tetrahedra", 28, 28, 28, tetrahedra), 1.05, 1.05},
                      {grid_with_coupled_nodes("5 points and a global node", 200, 200, 1, five_points, 100), 1.0, 1.0},
                      {grid_with_coupled_nodes("tetrahedra and a global node", 24, 24, 24, tetrahedra, 50), 1.05, 1.05},
                      // Its 2500 nodes are ten times as dense as the grid's, not as their
                      // neighbours: set aside, they would make a dense block at the end.
                      {grid_with_denser_region("5 points and a region of denser elements", 200, 50, 4), 1.1, 1.1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.p.name);
    const std::vector<int> nd = dissect(r.p);
    ASSERT_TRUE(is_permutation(nd));
    const cholesky_count c = factor_cost(r.p, nd), md = factor_cost(r.p, minimum_degree(r.p)), mt = factor_cost(r.p, metis(r.p));
    const cholesky_count reference{std::min(md.entries, mt.entries), std::min(md.work, mt.work)};
    EXPECT_LT(c.work, r.work * reference.work) << c.work << " against " << md.work << " and " << mt.work;
    EXPECT_LT(c.entries, r.entries * reference.entries) << c.entries << " against " << md.entries << " and " << mt.entries;
  }
}

// What the ordering decides for coupled columns: rows far denser than their neighbours
// take the last positions whatever their number (√n of them were once, the others left to
// the cuts), and each multiplier comes after every other node it is joined to.
TEST(NestedDissection, NumbersCoupledColumnsAfterWhatTheyCouple) {
  const int g = 110;
  const size_type n = g * g;
  struct row {
    pattern p;
    std::vector<size_type> multipliers;
    size_type dense;  // the nodes from n on, to be numbered last
  };
  auto from = [](size_type first, size_type last) {
    std::vector<size_type> v;
    for (size_type j = first; j < last; ++j) v.push_back(j);
    return v;
  };
  auto hubs = [&](const char *name, size_type k) {
    return grid_with_coupled_nodes(name, g, g, 1, five_points, k, k);
  };
  const pattern boundary = grid_with_boundary_nodes("a multiplier per boundary node", g, g);
  const row rows[] = {{hubs("√n hubs", 110), {}, 110},
                      {hubs("√n + 1 hubs", 111), {}, 111},
                      {hubs("2√n hubs", 220), {}, 220},
                      {hubs("2√n sums", 220), from(n, n + 220), 220},
                      {boundary, from(n, boundary.n), 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.p.name);
    const std::vector<int> perm = dissect(r.p, r.multipliers);
    ASSERT_TRUE(is_permutation(perm));
    size_type misplaced = 0, before = 0;
    for (size_type j = n; j < n + r.dense; ++j) misplaced += size_type(perm[j]) < r.p.n - r.dense;
    std::vector<bool> multiplier(r.p.n, false);
    for (size_type j : r.multipliers) multiplier[j] = true;
    for (size_type j : r.multipliers)
      for (size_type q = r.p.jc[j]; q < r.p.jc[j + 1]; ++q) before += !multiplier[r.p.ir[q]] && perm[j] < perm[r.p.ir[q]];
    EXPECT_EQ(misplaced, 0u) << "dense rows not numbered last";
    EXPECT_EQ(before, 0u) << "multipliers numbered before a node they are joined to";
  }
}

// The matrix of a pattern with -1 off the diagonal and on it the larger of the node's
// degree and `interior`: for a grid with interior = 2·dimension, the Laplacian with its
// Dirichlet nodes removed; a node joined to more nodes keeps a dominant diagonal. Positive
// definite. The last `multipliers` nodes are multipliers instead: 1 in their rows and
// columns, 0 on their diagonal, not counted in the others' degrees (interior 0 then makes
// the rest a Neumann Laplacian, singular but for the multipliers). One stored slot past
// the last column, as a matrix shrunk in place keeps.
template <typename T>
csc_matrix<T> dominant_matrix(const pattern &p, double interior, size_type multipliers, T one) {
  csc_matrix<T> a{p.n, p.n};
  a.ir = p.ir;
  a.jc = p.jc;
  a.pr.clear();
  const size_type first = p.n - multipliers;
  for (size_type j = 0; j < p.n; ++j) {
    double degree = 0;
    for (size_type q = p.jc[j]; q < p.jc[j + 1]; ++q) degree += p.ir[q] != j && p.ir[q] < first;
    for (size_type q = p.jc[j]; q < p.jc[j + 1]; ++q) {
      const size_type i = p.ir[q];
      a.pr.push_back(i == j ? (j >= first ? T(0) : T(std::max(degree, interior)) * one)
                            : i >= first || j >= first ? one : -one);
    }
  }
  a.ir.push_back(0);
  a.pr.push_back(T(0));
  return a;
}

// Systems from 10000 unknowns on take the dissection inside the solves: their results, on
// a grid, on the same grid with a global unknown joined to every 100th node, or a
// multiplier (a zero diagonal) joined to them, also on a Neumann problem, with k unknowns
// or multipliers each summing the grid's nodes i, i + k, ... for k about √n (the count
// once taken along), with a multiplier on each boundary node, and on a cube, ordered by
// METIS, factorised with the panels and the first guess of the factors' size of volumes.
TEST(NestedDissection, LargeSymmetricSystemsSolve) {
  const int g = 110;  // 12100 unknowns
  struct row {
    pattern p;
    double interior;
    size_type multipliers;
    double entries;  // the largest factor entries accepted
    // When nonzero, the reciprocal condition estimate of the solve agrees within this
    // factor with the kept factorisation's own estimate of the matrix as given (which the
    // equilibration leaves as it is): the multipliers' rows scaled for the pivots' choice
    // made SuperLU's estimate 4000 times smaller.
    double condition = 0;
  };
  // Dissection keeps the factors of the grid near n·log n entries, and those of the grid
  // with a global unknown or multipliers as small (the multiplier's zero pivot made COLAMD
  // take pivots off the diagonal and fill 2.2 times as much; the multipliers of a boundary
  // 2 times). A mean over every node, its row left as it is, took pivots in the middle of
  // the factors and filled 4 times as much; its row and column are dense.
  const pattern plain = grid("grid", g, g, 1, five_points);
  SuperLU_factor<double> grid_factor;
  grid_factor.build_with(dominant_matrix(plain, 4, 0, 1.0));
  const double n = g * g, plane = 2.0 * 12.0 * n * std::log2(double(g)), coupled = 1.1 * grid_factor.factor_entries();
  // k rows summing nodes along lines of the grid, set aside and numbered last: each meets
  // about √n nodes of the separators of each level (log2 n levels at most), in L and in U,
  // and they make a k × k block at the end. Taken along the grid, the k = √n + 1 and 2√n
  // multipliers made COLAMD fill 5.8 and 2.9 times as much, and √n + 1 unknowns, the last
  // of them left to the cuts, 1.15 times as much.
  auto sums = [&](size_type k) { return grid_factor.factor_entries() + 2.0 * k * std::sqrt(n) * std::log2(n) + k * k; };
  auto sums_of = [&](const char *name, size_type k) {
    return grid_with_coupled_nodes(name, g, g, 1, five_points, k, k);
  };
  const pattern cube = grid("cube", 24, 24, 24, seven_points);
  const pattern global = grid_with_coupled_nodes("grid and a global unknown", g, g, 1, five_points, 100);
  pattern multiplier = global, neumann = grid_with_coupled_nodes("Neumann grid and a multiplier", g, g, 1, five_points, 100);
  multiplier.name = "grid and a multiplier";
  const pattern boundary = grid_with_boundary_nodes("Neumann grid and a multiplier per boundary node", g, g);
  const row rows[] = {{plain, 4, 0, plane},
                      {global, 4, 0, coupled},
                      {multiplier, 4, 1, coupled},
                      {neumann, 0, 1, coupled},
                      {sums_of("Neumann grid and √n sums", 110), 0, 110, sums(110)},
                      {sums_of("Neumann grid and √n + 1 sums", 111), 0, 111, sums(111)},
                      {sums_of("Neumann grid and 2√n sums", 220), 0, 220, sums(220)},
                      {sums_of("grid and √n hubs", 110), 4, 0, sums(110)},
                      {sums_of("grid and √n + 1 hubs", 111), 4, 0, sums(111)},
                      {sums_of("grid and 2√n hubs", 220), 4, 0, sums(220)},
                      {boundary, 0, boundary.n - plain.n, coupled},
                      {grid_with_coupled_nodes("Neumann grid and its mean", g, g, 1, five_points, 1), 0, 1,
                       coupled + 2 * n, 10},
                      {cube, 6, 0, 2.2 * factor_cost(cube, metis(cube)).entries}};
  auto check = [&](const row &r, auto one) {
    using T = decltype(one);
    const csc_matrix<T> a = dominant_matrix(r.p, r.interior, r.multipliers, one);
    const size_type n = a.ncols();
    std::vector<T> exact(n), x(n);
    for (size_type i = 0; i < n; ++i) exact[i] = T(std::sin(0.37 * i) + 2.0) * one;
    const std::vector<T> b = lavo_test::times(a, exact);
    double rcond = 0;
    SuperLU_solve(a, x, b, rcond, superlu_colamd);
    EXPECT_LT(lavo_test::max_difference(x, exact), 1e-10);
    EXPECT_LT(lavo_test::componentwise_backward_error(a, x, b), 32 * std::numeric_limits<double>::epsilon());
    EXPECT_GT(rcond, 0);
    // The kept factorisation refines its solves as the one-shot solve does: a Neumann block
    // eliminated before the sums that fix it left a backward error of some 1e-12.
    SuperLU_factor<T> f;
    f.build_with(a);
    std::fill(x.begin(), x.end(), T(0));
    f.solve(x, b);
    EXPECT_LT(lavo_test::max_difference(x, exact), 1e-10);
    EXPECT_LT(lavo_test::componentwise_backward_error(a, x, b), 32 * std::numeric_limits<double>::epsilon());
    EXPECT_LT(f.factor_entries(), r.entries);
    if (r.condition > 0) {
      double norm = 0;
      for (size_type j = 0; j < n; ++j) {
        double column = 0;
        for (size_type q = a.jc[j]; q < a.jc[j + 1]; ++q) column += std::abs(a.pr[q]);
        norm = std::max(norm, column);
      }
      const double own = 1.0 / (norm * f.inverse_one_norm_estimate());
      EXPECT_LT(std::max(rcond / own, own / rcond), r.condition) << rcond << " against " << own;
    }
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.p.name);
    check(r, 1.0);
    check(r, std::complex<double>(0.6, 0.8));
  }
}

// Multipliers cost what they couple, at every size and whatever their density: one rule on
// each side of the sizes and degrees that once decided their road. Below 10000 unknowns
// they left the symmetric mode, and a sum over a 99 × 99 Neumann grid filled the factors
// (1.1 GB) where 100 × 100 took 26 MB; sums of the same couplings grouped by k swung with
// the degree at which they were set aside.
TEST(NestedDissection, MultipliersCostWhatTheyCouple) {
  struct row {
    pattern p;
    size_type multipliers;
    double plain_entries;  // the factor entries of the same mesh without its multipliers
    double spread;         // the couplings' reach: entries allowed beyond twice plain_entries
  };
  auto plain_of = [](const pattern &p) {
    SuperLU_factor<double> f;
    f.build_with(dominant_matrix(p, 4, 0, 1.0));
    return f.factor_entries();
  };
  auto sums = [](const char *name, int g, size_type k) {
    return grid_with_coupled_nodes(name, g, g, 1, five_points, k, k);
  };
  const double g99 = plain_of(grid("", 99, 99, 1, five_points)), g100 = plain_of(grid("", 100, 100, 1, five_points)),
               g95 = plain_of(grid("", 95, 95, 1, five_points)), g120 = plain_of(grid("", 120, 120, 1, five_points));
  SuperLU_factor<double> cube_factor;
  cube_factor.build_with(dominant_matrix(grid("", 21, 21, 21, tetrahedra), 6, 0, 1.0));
  const double n95 = 95 * 95;
  const row rows[] = {
      {sums("99² Neumann grid and its sum", 99, 1), 1, g99, 2 * 99 * 99},
      {sums("100² Neumann grid and its sum", 100, 1), 1, g100, 2 * 100 * 100},
      {sums("95² Neumann grid, sums of its odd and even nodes", 95, 2), 2, g95, 4 * n95},
      {sums("95² Neumann grid and 10 sums", 95, 10), 10, g95, 20 * n95},
      {grid_with_coupled_nodes("21³ tetrahedra and their sum", 21, 21, 21, tetrahedra, 1), 1,
       cube_factor.factor_entries(), 2 * 21 * 21 * 21},
      // The degrees 45, 50 and 51 about the density at which multipliers were set aside, and
      // sparser sums; the same 14400 couplings each time.
      {sums("120² Neumann grid and 320 sums", 120, 320), 320, g120, 0},
      {sums("120² Neumann grid and 288 sums", 120, 288), 288, g120, 0},
      {sums("120² Neumann grid and 282 sums", 120, 282), 282, g120, 0},
      {sums("120² Neumann grid and 1200 sums", 120, 1200), 1200, g120, 0},
  };
  double least_sums = HUGE_VAL, most_sums = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.p.name);
    const csc_matrix<double> a = dominant_matrix(r.p, 0, r.multipliers, 1.0);
    SuperLU_factor<double> f;
    f.build_with(a);
    if (r.spread > 0) {
      EXPECT_LT(f.factor_entries(), 2 * r.plain_entries + r.spread);
    } else {
      least_sums = std::min(least_sums, f.factor_entries());
      most_sums = std::max(most_sums, f.factor_entries());
    }
    const size_type n = a.ncols();
    std::vector<double> exact(n), x(n);
    for (size_type i = 0; i < n; ++i) exact[i] = std::sin(0.37 * double(i)) + 2.0;
    const std::vector<double> b = lavo_test::times(a, exact);
    double rcond = 0;
    SuperLU_solve(a, x, b, rcond, superlu_colamd);
    EXPECT_LT(lavo_test::componentwise_backward_error(a, x, b), 32 * std::numeric_limits<double>::epsilon());
    EXPECT_LT(lavo_test::max_difference(x, exact), 1e-8);
  }
  EXPECT_LT(most_sums, 2 * least_sums);
}

// Multipliers whose unknowns are joined to one another (a boundary's, a pair of neighbours)
// cost no cut and stay in the graph, behind their last unknown, while spread ones (means over
// the whole mesh) go last: the order kept does no more work than either of those placements
// made here from the grid's own order (within 10 %: the graph's cuts around the boundary's
// multipliers cost 9 % more), where the ordering once kept either all multipliers in the
// graph or all of them last (the boundary's and 200 means on 41 × 41 triangles: 15 % more).
TEST(NestedDissection, JoinedMultipliersInTheGraphSpreadOnesLast) {
  const int g = 41;
  const size_type n = g * g;
  const pattern mesh = grid("", g, g, 1, triangles);
  struct row {
    std::string name;
    std::vector<std::vector<size_type>> couples;  // the unknowns of each multiplier
    std::vector<bool> joined;                     // whether they are joined to one another
  };
  // A multiplier on each boundary node, coupled to it and the next one along the boundary
  // (but the last: the rows of a closed ring of even length are dependent).
  std::vector<size_type> ring;
  for (int x = 0; x < g; ++x) ring.push_back(size_type(x));
  for (int y = 1; y < g; ++y) ring.push_back(size_type(y * g + g - 1));
  for (int x = g - 2; x >= 0; --x) ring.push_back(size_type((g - 1) * g + x));
  for (int y = g - 2; y > 0; --y) ring.push_back(size_type(y * g));
  auto with_boundary = [&](std::string name, size_type means, bool boundary) {
    row r{std::move(name), {}, {}};
    if (boundary)
      for (size_t k = 0; k < ring.size(); ++k) {
        r.couples.push_back({ring[k]});
        if (k + 1 < ring.size()) r.couples.back().push_back(ring[k + 1]);
        r.joined.push_back(true);
      }
    for (size_type m = 0; m < means; ++m) {
      r.couples.emplace_back();
      for (size_type j = m; j < n; j += means) r.couples.back().push_back(j);
      r.joined.push_back(false);
    }
    return r;
  };
  row pairs{"600 multipliers each on two neighbours", {}, {}};
  for (size_type m = 0; m < 600; ++m) {
    const size_type first = (m / 20) * size_type(g) + 2 * (m % 20);  // x even, below g - 1
    pairs.couples.push_back({first, first + 1});
    pairs.joined.push_back(true);
  }
  // With 400 or 800 means of 4 or 2 nodes, the graph's own cuts place them best.
  const row rows[] = {with_boundary("the boundary's multipliers and 200 means", 200, true),
                      with_boundary("the boundary's multipliers and 400 means", 400, true),
                      with_boundary("the boundary's multipliers and 800 means", 800, true),
                      with_boundary("the boundary's multipliers and 20 means", 20, true),
                      with_boundary("the boundary's multipliers", 0, true), with_boundary("300 means", 300, false),
                      pairs};
  const std::vector<int> grid_order = dissect(mesh);
  std::vector<size_type> by_position(n);
  for (size_type j = 0; j < n; ++j) by_position[size_type(grid_order[j])] = j;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const size_type count = size_type(r.couples.size());
    std::vector<std::pair<size_type, size_type>> e;
    for (size_type j = 0; j < n; ++j)
      for (size_type q = mesh.jc[j]; q < mesh.jc[j + 1]; ++q)
        if (mesh.ir[q] < j) e.emplace_back(mesh.ir[q], j);
    for (size_type m = 0; m < count; ++m)
      for (size_type j : r.couples[m]) e.emplace_back(j, n + m);
    const pattern p = of_edges(r.name, n + count, e);
    std::vector<size_type> multipliers;
    for (size_type m = 0; m < count; ++m) multipliers.push_back(n + m);
    const double kept = factor_cost(p, dissect(p, multipliers)).work;
    // The grid's order, all multipliers last; and the joined ones behind their last unknown.
    std::vector<int> all_last(p.n), placed(p.n);
    std::vector<std::vector<size_type>> behind(n);
    for (size_type j = 0; j < n; ++j) all_last[j] = grid_order[j];
    for (size_type m = 0; m < count; ++m) {
      all_last[n + m] = int(n + m);
      if (!r.joined[m]) continue;
      size_type last = 0;
      for (size_type j : r.couples[m]) last = std::max(last, size_type(grid_order[j]));
      behind[last].push_back(n + m);
    }
    size_type k = 0;
    for (size_type q = 0; q < n; ++q) {
      placed[by_position[q]] = int(k++);
      for (size_type v : behind[q]) placed[v] = int(k++);
    }
    for (size_type m = 0; m < count; ++m)
      if (!r.joined[m]) placed[n + m] = int(k++);
    ASSERT_TRUE(is_permutation(placed));
    EXPECT_LE(kept, 1.1 * std::min(factor_cost(p, all_last).work, factor_cost(p, placed).work));
    // The factorisation that takes this order keeps its pivots and its accuracy.
    const csc_matrix<double> a = dominant_matrix(p, 8, count, 1.0);
    std::vector<double> exact(p.n), x(p.n);
    for (size_type i = 0; i < p.n; ++i) exact[i] = std::cos(0.61 * double(i)) + 2.0;
    const std::vector<double> b = lavo_test::times(a, exact);
    double rcond = 0;
    SuperLU_solve(a, x, b, rcond, superlu_colamd);
    EXPECT_LT(lavo_test::componentwise_backward_error(a, x, b), 32 * std::numeric_limits<double>::epsilon());
    EXPECT_LT(lavo_test::max_difference(x, exact), 1e-8);
  }
}
