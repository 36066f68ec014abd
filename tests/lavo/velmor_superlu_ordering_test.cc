#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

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

std::vector<int> dissect(const pattern &p) {
  std::vector<int> perm(p.n, -1);
  nested_dissection(p.n, p.jc.data(), p.ir.data(), perm.data());
  return perm;
}

bool is_permutation(const std::vector<int> &perm) {
  std::vector<int> seen(perm.size(), 0);
  for (int v : perm)
    if (v < 0 || size_t(v) >= perm.size() || seen[size_t(v)]++) return false;
  return true;
}

// The entries of the Cholesky factor L of P A Pᵀ (perm[j]: the position of j), diagonal
// included, and the multiplications of its factorisation, Σ over the columns of their
// entries squared: the elimination tree, then each row's subtree walked once.
struct cost {
  double entries = 0, work = 0;
};
cost factor_cost(const pattern &p, const std::vector<int> &perm) {
  const size_type n = p.n;
  std::vector<size_type> node(n);
  for (size_type j = 0; j < n; ++j) node[size_type(perm[j])] = j;
  const size_type none = size_type(-1);
  std::vector<size_type> parent(n, none), ancestor(n, none), mark(n, none);
  std::vector<double> column(n, 1.0);
  for (size_type k = 0; k < n; ++k) {
    const size_type v = node[k];
    for (size_type q = p.jc[v]; q < p.jc[v + 1]; ++q) {
      size_type i = size_type(perm[p.ir[q]]);
      if (i >= k) continue;
      while (ancestor[i] != none && ancestor[i] != k) {
        const size_type next = ancestor[i];
        ancestor[i] = k;
        i = next;
      }
      if (ancestor[i] == none) ancestor[i] = parent[i] = k;
    }
    mark[k] = k;
    for (size_type q = p.jc[v]; q < p.jc[v + 1]; ++q)
      for (size_type i = size_type(perm[p.ir[q]]); i < k && mark[i] != k; i = parent[i]) {
        mark[i] = k;
        ++column[i];
      }
  }
  cost c;
  for (double e : column) c.entries += e, c.work += e * e;
  return c;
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
  }
  for (const auto &g : graphs) {
    SCOPED_TRACE(g.name);
    EXPECT_TRUE(is_permutation(dissect(g)));
  }
}

// Checked against SuperLU's minimum degree with a factor count of our own: dissection is
// what makes large mesh systems cheap to factorise, in the plane and in space.
TEST(NestedDissection, FillsLessThanMinimumDegreeOnMeshes) {
  struct row {
    pattern p;
    double work, entries;  // the largest shares of minimum degree's figures accepted
  };
  const row rows[] = {{grid("triangles", 200, 200, 1, triangles), 0.9, 1.0},
                      {grid("9 points", 200, 200, 1, nine_points), 1.0, 1.1},
                      {degree_two_triangles("degree-two triangles", 100), 0.9, 1.0},
                      {grid("tetrahedra", 28, 28, 28, tetrahedra), 0.8, 0.9}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.p.name);
    const std::vector<int> nd = dissect(r.p);
    ASSERT_TRUE(is_permutation(nd));
    const cost c = factor_cost(r.p, nd), reference = factor_cost(r.p, minimum_degree(r.p));
    EXPECT_LT(c.work, r.work * reference.work) << c.work << " against " << reference.work;
    EXPECT_LT(c.entries, r.entries * reference.entries) << c.entries << " against " << reference.entries;
  }
}

// Systems from 10000 unknowns on take the dissection inside the solves: their results.
TEST(NestedDissection, LargeSymmetricSystemsSolve) {
  const int g = 110;  // 12100 unknowns: the 5-point Laplacian with Dirichlet nodes removed
  const size_type n = size_type(g * g);
  auto laplacian = [&](auto one) {
    using T = decltype(one);
    csc_matrix<T> a{n, n};
    a.ir.clear();
    a.pr.clear();
    for (int p = 0; p < g * g; ++p) {
      for (int q : {p - g, p - 1, p, p + 1, p + g}) {
        if (q < 0 || q >= g * g || std::abs(q % g - p % g) > 1) continue;
        a.ir.push_back(size_type(q));
        a.pr.push_back(q == p ? T(4.0) * one : -one);
      }
      a.jc[size_t(p) + 1] = size_type(a.ir.size());
    }
    a.ir.push_back(0);
    a.pr.push_back(T(0));
    return a;
  };
  auto check = [&](auto one) {
    using T = decltype(one);
    const csc_matrix<T> a = laplacian(one);
    std::vector<T> exact(n), x(n);
    for (size_type i = 0; i < n; ++i) exact[i] = T(std::sin(0.37 * i) + 2.0) * one;
    const std::vector<T> b = lavo_test::times(a, exact);
    double rcond = 0;
    SuperLU_solve(a, x, b, rcond, superlu_colamd);
    EXPECT_LT(lavo_test::max_difference(x, exact), 1e-10);
    EXPECT_GT(rcond, 0);
    SuperLU_factor<T> f;
    f.build_with(a);
    std::fill(x.begin(), x.end(), T(0));
    f.solve(x, b);
    EXPECT_LT(lavo_test::max_difference(x, exact), 1e-10);
    // Dissection keeps the factors of this grid near n·log n entries.
    EXPECT_LT(f.factor_entries(), 2.0 * 12.0 * n * std::log2(double(g)));
  };
  check(1.0);
  check(std::complex<double>(0.6, 0.8));
}
