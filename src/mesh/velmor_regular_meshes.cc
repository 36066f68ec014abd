#include "mesh/velmor_regular_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "core/core_error.h"
#include "geometry/bgeot_convex_ref.h"
#include "geometry/bgeot_small_dense.h"
#include "core/bgeot_ftool.h"
#include "core/bgeot_vector_ops.h"

namespace velmor {

namespace {

// Walks the cells, first index fastest: f(t) for each multi-index t.
template <class F> void walk_cells(dim_type N, const size_type *counts, F f) {
  if (N == 0) return;
  std::vector<size_type> t(N, 0);
  while (t[N - 1] != counts[N - 1]) {
    // A zero count in a direction other than the last gives no cell either.
    bool empty = false;
    for (size_type i = 0; i + 1 < N; ++i)
      if (counts[i] == 0) empty = true;
    if (empty) return;
    f(t);
    for (size_type l = 0; l < N; ++l) {
      ++t[l];
      if (l < size_type(N - 1) && t[l] >= counts[l])
        t[l] = 0;
      else
        break;
    }
  }
}

// Corner offsets of one cell in vertex order (vertex k: bit j of k along direction j).
std::vector<base_node> corner_offsets(dim_type N, const base_small_vector *ivect) {
  std::vector<base_node> off(size_type(1) << N, base_node(N));
  for (size_type k = 0; k < off.size(); ++k)
    for (size_type j = 0; j < N; ++j)
      if ((k >> j) & 1u) off[k] += ivect[j];
  return off;
}

// The origin of cell t, org + sum of t[i] ivect[i] in that order, into a (org.size()
// values): plain doubles, since a mesh of a million cells would otherwise make and free
// two small vectors per cell.
void cell_origin(dim_type N, const base_node &org, const base_small_vector *ivect, const std::vector<size_type> &t,
                 std::vector<double> &a) {
  a.assign(org.begin(), org.end());
  for (size_type i = 0; i < N; ++i) {
    if (ivect[i].size() != org.size()) LAVO_THROW_ERROR("dimensions mismatch");
    const double s = double(t[i]);
    for (size_type c = 0; c < a.size(); ++c) a[c] += ivect[i][c] * s;
  }
}

// Corner k of the cell of origin a into p, a point of a.size() coordinates.
void corner_point(const std::vector<double> &a, const base_node &off, base_node &p) {
  if (off.size() != a.size()) LAVO_THROW_ERROR("dimensions mismatch");
  double *w = p.write_access();
  for (size_type c = 0; c < a.size(); ++c) w[c] = a[c] + off[c];
}

// Refuses a grid of cells whose corners the mesh cannot number, before anything is built.
void check_grid_size(dim_type N, const size_type *counts) {
  std::vector<std::uint64_t> points(counts, counts + N);
  for (std::uint64_t &p : points) ++p;
  if (grid_point_count(points) > max_mesh_points) {
    std::ostringstream s;
    for (size_type i = 0; i < N; ++i) s << (i ? "x" : "") << counts[i];
    LAVO_THROW_ERROR("too many points for a mesh: the grid of " << s.str() << " cells has more than "
                                                                << max_mesh_points);
  }
}

// A lower bound of the distance between two corners of the grid when they are pairwise
// far apart against any merge tolerance (the cell vectors independent and not tiny against
// the extent of the grid), else 0. The smallest singular value s of the cell vectors bounds
// the distance of two corners from below; det(Gram) <= s^2 trace(Gram)^(N-1) gives a lower
// bound of s. The bound returned is half of it, which covers the rounding of the Gram
// matrix and its determinant (relative errors of about N^2 1e-4 at most, since s is
// above 1e-6 of the extent), less the rounding of the corners' computed coordinates.
double grid_corner_distance(const mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                            const size_type *counts) {
  if (m.nb_points() != 0 || N == 0) return 0;
  base_matrix G(N, N);
  double trace = 0, extent = bgeot::vect_norm2(org);
  for (size_type i = 0; i < N; ++i) {
    if (ivect[i].size() != org.size()) return 0;
    for (size_type j = 0; j < N; ++j) {
      double s = 0;
      for (size_type k = 0; k < org.size(); ++k) s += ivect[i][k] * ivect[j][k];
      G(i, j) = s;
    }
    trace += G(i, i);
    extent += double(counts[i]) * std::sqrt(G(i, i));
  }
  const double s2 = bgeot::small_determinant(G) / std::pow(trace, double(N - 1));
  if (!(s2 > 0 && std::sqrt(s2) > 1e-6 * extent)) return 0;
  // Each computed coordinate is a sum of at most N + 2 terms bounded by the extent.
  const double eps = std::numeric_limits<double>::epsilon();
  const double rounding = 8.0 * (N + 2) * std::sqrt(double(org.size())) * eps * (extent + std::sqrt(trace));
  return std::max(0.5 * std::sqrt(s2) - rounding, 0.0);
}

// The numbers of the corners of a grid of cells in a mesh. With distinct corners each one
// is added on its first use without a search for an equal point (the numbers are those the
// merging addition gives) and the convexes without a search for an identical one;
// otherwise everything goes through the merging additions.
class grid_corner_numbers {
public:
  grid_corner_numbers(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                      const size_type *counts)
      : m_(m), distance_(grid_corner_distance(m, N, org, ivect, counts)), distinct_(distance_ > 0), stride_(N) {
    if (!distinct_) return;
    size_type n = 1;
    for (size_type i = 0; i < N; ++i) {
      stride_[i] = n;
      n *= counts[i] + 1;
    }
    number_.assign(n, size_type(-1));
  }
  /// The number of corner k (bit j of k: one step along direction j) of cell t, whose
  /// point fill(p) writes into p, a point of d coordinates (made in the mesh's own point
  /// table when the corner is new to it).
  template <class F> size_type operator()(const std::vector<size_type> &t, size_type k, size_type d, F fill) {
    if (!distinct_) {
      base_node p(d);
      fill(p);
      return m_.add_point(p);
    }
    size_type g = 0;
    for (size_type j = 0; j < stride_.size(); ++j) g += (t[j] + ((k >> j) & 1u)) * stride_[j];
    size_type &n = number_[g];
    fresh_ = n == size_type(-1);
    if (fresh_) n = m_.add_distinct_point_in_place(d, fill);
    return n;
  }
  /// True when the last corner asked was new to the mesh.
  bool fresh() const { return fresh_; }
  /// True when the corners are numbered on first use, every one new to the mesh.
  bool distinct() const { return distinct_; }
  template <class IT> void add_convex(const pgeometric_trans &pgt, IT ipts) {
    if (distinct_) m_.add_distinct_convex(pgt, ipts);
    else m_.add_convex(pgt, ipts);
  }
  /// Once the grid is built: the mesh, empty before, holds the corners alone, which lie
  /// at least the bound apart.
  void state_distance() {
    if (distinct_) m_.points().set_min_distance(distance_);
  }

private:
  mesh &m_;
  double distance_;
  bool distinct_, fresh_ = false;
  std::vector<size_type> stride_, number_;
};

} // namespace

std::uint64_t grid_point_count(const std::vector<std::uint64_t> &points) {
  std::uint64_t n = 1;
  for (std::uint64_t p : points) {
    if (p == 0) return 0;
    n = n > (max_mesh_points + 1) / p ? max_mesh_points + 1 : std::min(n * p, max_mesh_points + 1);
  }
  return n;
}

void parallelepiped_regular_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                 const size_type *counts) {
  check_grid_size(N, counts);
  const std::vector<base_node> off = corner_offsets(N, ivect);
  pgeometric_trans pgt = bgeot::parallelepiped_geotrans(N, 1);
  std::vector<size_type> ind(off.size());
  grid_corner_numbers numbers(m, N, org, ivect, counts);
  std::vector<double> a;
  walk_cells(N, counts, [&](const std::vector<size_type> &t) {
    cell_origin(N, org, ivect, t, a);
    for (size_type k = 0; k < off.size(); ++k)
      ind[k] = numbers(t, k, a.size(), [&](base_node &p) { corner_point(a, off[k], p); });
    numbers.add_convex(pgt, ind.begin());
  });
  numbers.state_distance();
}

void parallelepiped_regular_simplex_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                         const size_type *counts, const std::function<void(base_node &)> &place) {
  if (place && m.nb_points() != 0) LAVO_THROW_ERROR("the points of a grid are placed in an empty mesh only");
  check_grid_size(N, counts);
  bgeot::pconvex_ref cube = bgeot::parallelepiped_of_reference(N);
  const bgeot::mesh_structure &splx = *cube->simplexified_convex();
  if (N >= 5)
    LAVO_WARNING(1, "CAUTION : Simplexification in dimension >= 5 has not been tested and the resulting mesh should "
                    "be not conformal");
  const std::vector<base_node> off = corner_offsets(N, ivect);
  pgeometric_trans pgt = bgeot::simplex_geotrans(N, 1);
  std::vector<size_type> corner(off.size()), ind(N + 1);
  grid_corner_numbers numbers(m, N, org, ivect, counts);
  // Distinct simplices are kept and added at once when the walk is done: every point's list
  // of convexes is then sized once, to its final length.
  std::vector<size_type> simplices;
  const size_type per_simplex = N + 1;
  if (numbers.distinct()) {
    // Every corner and simplex is new: the mesh's tables are sized once for all of them
    // (the point count is bounded by check_grid_size, the convex count checked here).
    std::uint64_t points = 1, cells = 1;
    for (size_type i = 0; i < N; ++i) {
      points *= std::uint64_t(counts[i]) + 1;
      cells = std::min<std::uint64_t>(cells * counts[i], std::uint64_t(1) << 32);
    }
    const std::uint64_t per_cell = splx.nb_convex();
    if (per_cell < (std::uint64_t(1) << 31) && cells * per_cell < dal::dynamic_array<int>::max_index) {
      m.reserve(size_type(points), size_type(cells * per_cell));
      simplices.reserve(std::size_t(cells * per_cell * per_simplex));
    }
  }
  // The simplices of a cell by corner (before the shift of odd cells), read once from the
  // cube's simplexification rather than from its structure at every cell.
  std::vector<size_type> local;
  for (size_type s : splx.convex_index()) {
    const bgeot::index_view v = splx.ind_points_of_convex(s);
    local.insert(local.end(), v.begin(), v.begin() + per_simplex);
  }
  // The same corners in an odd cell, shifted by half the corners (none in 3-D), so that
  // the walk reads a table rather than dividing for every corner of every simplex.
  const size_type odd_shift = N != 3 && N != 0 ? (size_type(1) << (N - 1)) : 0;
  std::vector<size_type> local_odd(local.size());
  for (std::size_t l = 0; l < local.size(); ++l) local_odd[l] = (local[l] + odd_shift) % off.size();
  // Distinct corners are added in number order, so each can be placed as it comes;
  // merged ones are compared where the grid puts them, and moved once all are in.
  const bool placing = place && numbers.distinct();
  std::vector<double> a;
  walk_cells(N, counts, [&](const std::vector<size_type> &t) {
    cell_origin(N, org, ivect, t, a);
    for (size_type k = 0; k < off.size(); ++k) {
      corner[k] = numbers(t, k, a.size(), [&](base_node &p) {
        corner_point(a, off[k], p);
        if (placing) place(p);
      });
    }
    size_type parity = 0;
    for (size_type i = 0; i < N; ++i) parity += t[i];
    const size_type *cell_local = parity % 2 == 1 ? local_odd.data() : local.data();
    if (numbers.distinct()) {
      // Appended number by number: a range insertion of a few numbers costs a call to move them.
      for (std::size_t l = 0; l < local.size(); ++l) simplices.push_back(corner[cell_local[l]]);
      return;
    }
    for (std::size_t s = 0; s < local.size(); s += per_simplex) {
      for (size_type l = 0; l <= N; ++l) ind[l] = corner[cell_local[s + l]];
      numbers.add_convex(pgt, ind.begin());
    }
  });
  if (numbers.distinct()) m.add_distinct_convexes(pgt, size_type(simplices.size() / per_simplex), simplices.data());
  // The grid's bound is for its own corners: placed points are bounded by whoever placed them.
  if (!place) numbers.state_distance();
  else if (!placing) m.points().move_nodes([&](size_type, base_node &p) { place(p); });
}

void parallelepiped_regular_simplex_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                         const size_type *counts) {
  parallelepiped_regular_simplex_mesh(m, N, org, ivect, counts, nullptr);
}

void parallelepiped_regular_prism_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                       const size_type *counts) {
  check_grid_size(N, counts);
  mesh base;
  base_node org1(N - 1);
  for (size_type i = 0; i + 1 < N; ++i) org1[i] = org[i];
  std::vector<base_small_vector> iv1(N - 1);
  for (size_type i = 0; i + 1 < N; ++i) {
    iv1[i] = base_small_vector(N - 1);
    for (size_type k = 0; k + 1 < N; ++k) iv1[i][k] = ivect[i][k];
  }
  parallelepiped_regular_simplex_mesh(base, dim_type(N - 1), org1, iv1.data(), counts);
  pgeometric_trans pgt = bgeot::prism_geotrans(N, 1);
  std::vector<base_node> pts(2 * N);
  for (size_type cv : base.convex_index()) {
    const bgeot::index_view ip = base.ind_points_of_convex(cv);
    for (size_type j = 0; j < N; ++j) {
      pts[j] = base_node(N);
      for (size_type k = 0; k + 1 < N; ++k) pts[j][k] = base.points()[ip[j]][k];
      pts[j][N - 1] = org[N - 1];
    }
    for (size_type k = 0; k < counts[N - 1]; ++k) {
      for (size_type j = 0; j < N; ++j) {
        pts[N + j] = pts[j];
        pts[N + j] += ivect[N - 1];
      }
      m.add_convex_by_points(pgt, pts);
      for (size_type j = 0; j < N; ++j) pts[j] = pts[N + j];
    }
  }
}

base_node shake_point(const base_node &x) {
  base_node y(x);
  const size_type n = x.size();
  double c1 = 1.0, c2 = 1.0;
  for (size_type k = 0; k < n; ++k) {
    c1 *= x[k] * (1.0 - x[k]);
    c2 *= 0.5 - std::fabs(x[k] - 0.5);
  }
  y[0] += c1;
  for (size_type k = 1; k < n; ++k) y[k] += c2 / 3.0;
  return y;
}

base_node twist_point_2d(const base_node &x) {
  if (x.size() != 2) LAVO_THROW_ERROR("For two-dimensional meshes only. \n");
  const double z0 = x[0] - 0.5, z1 = x[1] - 0.5;
  const double r = std::sqrt(z0 * z0 + z1 * z1);
  double theta = std::atan2(z1, z0);
  if (r < 0.499999) theta += std::sqrt(r) * 10000.0 * std::pow(0.5 - r, 4) * (0.1 - r) * (0.15 - r);
  base_node y(2);
  y[0] = 0.5 + r * std::cos(theta);
  y[1] = 0.5 + r * std::sin(theta);
  return y;
}

void noise_unit_mesh(mesh &m, const std::vector<size_type> &counts) {
  const size_type d = size_type(counts.size());
  m.points().move_nodes([d](size_type, base_node &x) {
    for (size_type k = 0; k < d && k < x.size(); ++k)
      if (std::fabs(x[k]) < 1e-10 || std::fabs(x[k] - 1.0) < 1e-10) return; // the border stays
    base_node y = shake_point(x);
    if (d == 2) y = twist_point_2d(y);
    for (size_type k = 0; k < x.size(); ++k) x[k] = y[k];
  });
}

void regular_unit_mesh(mesh &m, const std::vector<size_type> &counts, const pgeometric_trans &pgt, bool noised) {
  const dim_type N = dim_type(counts.size());
  for (size_type i = 0; i < N; ++i)
    if (counts[i] < 1 || counts[i] > 2147483647u) LAVO_THROW_ERROR("NSUBDIV: the number of cells along direction " << i << " must be at least 1");
  base_node org(N);
  std::vector<base_small_vector> ivect(N);
  for (size_type i = 0; i < N; ++i) {
    ivect[i] = base_small_vector(N);
    ivect[i][i] = 1.0 / double(counts[i]);
  }
  const pconvex_structure b = pgt->basic_structure();
  mesh sep;
  if (b == bgeot::simplex_structure(N))
    parallelepiped_regular_simplex_mesh(sep, N, org, ivect.data(), counts.data());
  else if (b == bgeot::parallelepiped_structure(N))
    parallelepiped_regular_mesh(sep, N, org, ivect.data(), counts.data());
  else if (N >= 2 && b == bgeot::prism_structure(N))
    parallelepiped_regular_prism_mesh(sep, N, org, ivect.data(), counts.data());
  else
    LAVO_THROW_ERROR("cannot build a regular mesh for " << bgeot::geotrans_name(pgt));
  m.clear();
  base_matrix G;
  std::vector<size_type> ind(pgt->nb_points());
  // The points of sep are distinct: the copy numbers them on first use without a search.
  std::vector<size_type> copied(sep.points_index().card() ? sep.points_index().last_true() + 1 : 0, size_type(-1));
  for (size_type cv : sep.convex_index()) {
    pgeometric_trans pl = sep.trans_of_convex(cv);
    if (pl == pgt) {
      const bgeot::index_view ip = sep.ind_points_of_convex(cv);
      for (size_type i = 0; i < ind.size(); ++i) {
        size_type &c = copied[ip[i]];
        if (c == size_type(-1)) c = m.add_distinct_point(sep.points()[ip[i]]);
        ind[i] = c;
      }
    } else {
      sep.points_of_convex_matrix(cv, G);
      for (size_type i = 0; i < ind.size(); ++i) ind[i] = m.add_point(pl->transform(pgt->geometric_nodes()[i], G));
    }
    if (pl == pgt) m.add_distinct_convex(pgt, ind.begin());
    else m.add_convex(pgt, ind.begin());
  }
  if (noised) noise_unit_mesh(m, counts);
  m.optimize_structure();
}

void regular_mesh_from_string(const std::string &text, mesh &m) {
  std::stringstream s(text);
  bgeot::param_file_reader p;
  p.read_param_file(s);
  const std::string gt = p.string_value("GT");
  if (gt.empty()) LAVO_THROW_ERROR("regular mesh : you have at least to specify the geometric transformation");
  pgeometric_trans pgt = bgeot::geotrans_from_name(gt);
  const size_type N = pgt->dim();
  base_node org(N);
  const auto &o = p.array_value("ORG");
  if (!o.empty()) {
    if (o.size() != N) LAVO_THROW_ERROR("ORG parameter should be an array of size " << N);
    for (size_type i = 0; i < N; ++i) {
      if (o[i].kind != bgeot::param_file_reader::REAL_PARAM) LAVO_THROW_ERROR("ORG should be a real array.");
      if (!std::isfinite(o[i].real)) LAVO_THROW_ERROR("ORG: non-finite coordinate along direction " << i);
      org[i] = o[i].real;
    }
  }
  const bool noised = p.int_value("NOISED") != 0;
  std::vector<size_type> counts(N, 2);
  const auto &ns = p.array_value("NSUBDIV");
  if (!ns.empty()) {
    if (ns.size() != N) LAVO_THROW_ERROR("NSUBDIV parameter should be an array of size " << N);
    for (size_type i = 0; i < N; ++i) {
      if (ns[i].kind != bgeot::param_file_reader::REAL_PARAM) LAVO_THROW_ERROR("NSUBDIV should be an integer array.");
      const long long c = (long long)(ns[i].real + 0.5);
      // A count below one has no spacing; a negative one would wrap to a huge count.
      if (c < 1 || c > 2147483647LL)
        LAVO_THROW_ERROR("NSUBDIV: the number of cells along direction " << i << " must be at least 1, got " << c);
      counts[i] = size_type(c);
    }
  }
  std::vector<double> sizes(N, 1.0);
  const auto &sz = p.array_value("SIZES");
  if (!sz.empty()) {
    if (sz.size() != N) LAVO_THROW_ERROR("SIZES parameter should be an array of size " << N);
    for (size_type i = 0; i < N; ++i) {
      if (sz[i].kind != bgeot::param_file_reader::REAL_PARAM) LAVO_THROW_ERROR("SIZES should be a real array.");
      if (!std::isfinite(sz[i].real)) LAVO_THROW_ERROR("SIZES: non-finite size along direction " << i);
      sizes[i] = sz[i].real;
    }
  }
  regular_unit_mesh(m, counts, pgt, noised);
  base_matrix M(N, N);
  for (size_type i = 0; i < N; ++i) M(i, i) = sizes[i];
  m.points().transformation(M);
  m.drop_Bank_info();
  m.points().translation(org);
}

} // namespace velmor
