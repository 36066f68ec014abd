#include "geometry/bgeot_node_tab.h"

#include "core/dal_hash_mix.h"
#include "core/core_error.h"
#include "core/dal_large_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace bgeot {

namespace {

// The grid side is a power of two at least this fraction of the extent of the cloud when
// the grid is built (its bounding box's largest side, not its distance to the origin), so
// that a cloud of up to about a million points per axis keeps one point per cell wherever
// it lies (cells only get smaller relative to a cloud that grows later) ...
constexpr double grid_cell_fraction = 1.0 / (1 << 20);
// ... and at least this many times the tolerance, so that a lookup usually stays in one
// cell; the grid is rebuilt once the tolerance has grown past 1/8 of the side.
constexpr double grid_cells_per_tolerance = 64;
constexpr double grid_rebuild_ratio = 8;
// Cell coordinates are clamped where doubles still hold every integer.
constexpr double grid_coordinate_limit = 4503599627370496.0; // 2^52
// The largest norm of an empty table (the tolerance stays positive).
constexpr double initial_radius = 1e-60;

// Squared distance in units of `unit` (a power of two, so the scaling is exact): the
// caller picks it so that squares of lengths near its radius do not overflow.
double dist2(const base_node &a, const base_node &b, double unit) {
  double s = 0;
  for (size_type k = 0; k < a.size(); ++k) {
    const double d = (a[k] - b[k]) * unit;
    s += d * d;
  }
  return s;
}

// The slow road of checked_norm: coordinates checked, then summed in units of the largest
// one's power of two, which neither overflows nor underflows.
double rescaled_norm(const double *x, size_type n) {
  double amax = 0;
  for (size_type k = 0; k < n; ++k) {
    if (!std::isfinite(x[k])) LAVO_THROW_ERROR("non-finite coordinate");
    amax = std::max(amax, std::fabs(x[k]));
  }
  if (amax == 0) return 0;
  const int e = std::ilogb(amax);
  double s = 0;
  for (size_type k = 0; k < n; ++k) {
    const double y = std::ldexp(x[k], -e);
    s += y * y;
  }
  return std::ldexp(std::sqrt(s), e);
}

// The Euclidean norm of a point, refusing a non-finite coordinate: an infinite one would
// make the tolerance infinite (every later point merges with the first one), a NaN one
// would never be found again. A sum of squares within the normal doubles proves every
// coordinate finite; otherwise (a coordinate beyond 1e154, or all below 1e-154) the
// coordinates are checked and summed again without overflow.
inline double checked_norm(const base_node &P) {
  const double *x = P.begin();
  const size_type n = P.size();
  double s = 0;
  for (size_type k = 0; k < n; ++k) s += x[k] * x[k];
  if (s >= std::numeric_limits<double>::min() && s <= std::numeric_limits<double>::max()) return std::sqrt(s);
  return rescaled_norm(x, n);
}

// The key of a cell from its integer coordinates coord(0 .. dim - 1); never 0 (a free slot).
template <typename COORD> std::uint64_t grid_key(size_type dim, COORD coord) {
  std::uint64_t h = 0;
  for (size_type k = 0; k < dim; ++k) h = dal::hash_mix(h, std::uint64_t(std::int64_t(coord(k))));
  return h ? h : 1;
}

} // namespace

node_tab::node_tab(double prec_factor)
    : eps_(0), prec_factor_(prec_factor * std::numeric_limits<double>::epsilon()), max_radius_(initial_radius) {
  eps_ = prec_factor_ * max_radius_;
}

node_tab::node_tab(const node_tab &o)
    : pts_(o.pts_), eps_(o.eps_), prec_factor_(o.prec_factor_), max_radius_(o.max_radius_),
      min_distance_(o.min_distance_), dim_(o.dim_) {}

node_tab &node_tab::operator=(const node_tab &o) {
  if (this != &o) {
    pts_ = o.pts_;
    drop_grid();
    eps_ = o.eps_;
    prec_factor_ = o.prec_factor_;
    max_radius_ = o.max_radius_;
    min_distance_ = o.min_distance_;
    dim_ = o.dim_;
  }
  return *this;
}

void node_tab::drop_grid() const {
  h_ = 0;
  std::vector<cell_slot>().swap(slots_);
  std::vector<size_type>().swap(next_);
  used_slots_ = 0;
}

// The largest side of the bounding box of the valid points (capped where it would
// overflow).
double node_tab::extent() const {
  if (pts_.card() == 0) return 0;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> lo(dim_, inf), hi(dim_, -inf);
  for (size_type i : pts_.index()) {
    const double *x = pts_[i].begin();
    for (size_type k = 0; k < dim_; ++k) {
      lo[k] = std::min(lo[k], x[k]);
      hi[k] = std::max(hi[k], x[k]);
    }
  }
  double side = 0;
  for (size_type k = 0; k < dim_; ++k) side = std::max(side, std::min(hi[k] - lo[k], std::numeric_limits<double>::max()));
  return side;
}

void node_tab::build_grid() const {
  int e = 0;
  std::frexp(std::max(extent() * grid_cell_fraction, grid_cells_per_tolerance * eps_), &e);
  h_ = std::ldexp(1.0, e);
  size_type cap = 16;
  while (cap < 2 * (pts_.card() + 1)) cap *= 2;
  slots_.assign(cap, cell_slot());
  next_.assign(pts_.size(), none);
  used_slots_ = 0;
  for (size_type i : pts_.index()) grid_insert(i);
}

void node_tab::ensure_grid() const {
  if (h_ == 0 || grid_rebuild_ratio * eps_ > h_) build_grid();
}

// h_ is a power of two: the division is exact, and floor keeps the order of the
// coordinates, so a point within t of P lies in a cell between those of P -/+ t.
double node_tab::cell_coordinate(double x) const {
  const double c = std::floor(x / h_);
  if (!(c > -grid_coordinate_limit)) return -grid_coordinate_limit; // NaN too
  return c < grid_coordinate_limit ? c : grid_coordinate_limit;
}

std::uint64_t node_tab::cell_key(const double *c) const {
  return grid_key(dim_, [c](size_type k) { return c[k]; });
}

// The slot of key, or the free slot where it goes (linear probing).
std::size_t node_tab::find_slot(std::uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = std::size_t(key) & mask;
  while (slots_[i].key != key && slots_[i].key != 0) i = (i + 1) & mask;
  return i;
}

std::uint64_t node_tab::key_of_point(size_type i) const {
  return grid_key(dim_, [&](size_type k) { return cell_coordinate(pts_[i][k]); });
}

void node_tab::grid_insert(size_type i) const {
  if (2 * (used_slots_ + 1) > slots_.size()) {
    std::vector<cell_slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const cell_slot &s : old)
      if (s.key) slots_[find_slot(s.key)] = s;
  }
  if (next_.size() <= i) next_.resize(std::max<std::size_t>(i + 1, 2 * next_.size()), none);
  const std::uint64_t key = key_of_point(i);
  cell_slot &s = slots_[find_slot(key)];
  if (s.key == 0) {
    s.key = key;
    ++used_slots_;
  }
  next_[i] = s.head;
  s.head = i;
}

void node_tab::grid_erase(size_type i) const {
  size_type *link = &slots_[find_slot(key_of_point(i))].head;
  while (*link != none && *link != i) link = &next_[*link];
  if (*link == i) *link = next_[i];
  next_[i] = none;
}

size_type node_tab::lookup(const base_node &P, double t) const {
  if (!(t > 0)) return none;
  ensure_grid();
  // A radius whose square would overflow is compared in units of its power of two.
  const double unit = t > 1e150 ? std::ldexp(1.0, -std::ilogb(t)) : 1.0;
  const double t2 = (t * unit) * (t * unit);
  size_type best = none;
  double best_d2 = 0;
  auto consider = [&](size_type i) {
    const double d2 = dist2(pts_[i], P, unit);
    if (d2 < t2 && (best == none || d2 < best_d2 || (d2 == best_d2 && i < best))) {
      best = i;
      best_d2 = d2;
    }
  };
  // The cells met by the cube of side 2t around P, widened by the rounding of P -/+ t.
  // Fixed room for the usual dimensions: a lookup allocates nothing.
  double fixed[3 * 8];
  std::vector<double> room;
  double *lp = fixed;
  if (dim_ > 8) {
    room.resize(3 * dim_);
    lp = room.data();
  }
  double *hp = lp + dim_, *cp = hp + dim_;
  double cells = 1;
  for (size_type k = 0; k < dim_; ++k) {
    const double m = 4 * std::numeric_limits<double>::epsilon() * (std::fabs(P[k]) + t);
    lp[k] = cell_coordinate(P[k] - t - m);
    hp[k] = cell_coordinate(P[k] + t + m);
    cells *= hp[k] - lp[k] + 1;
  }
  if (cells > 64 && cells > double(pts_.card())) {
    for (size_type i : pts_.index()) consider(i);
    return best;
  }
  std::copy(lp, lp + dim_, cp);
  for (;;) {
    for (size_type i = slots_[find_slot(cell_key(cp))].head; i != none; i = next_[i]) consider(i);
    size_type k = 0;
    for (; k < dim_; ++k) {
      if (cp[k] < hp[k]) {
        cp[k] += 1;
        break;
      }
      cp[k] = lp[k];
    }
    if (k == dim_) return best;
  }
}

size_type node_tab::store(const base_node &P) {
  const size_type i = pts_.add(P);
  stored(i);
  return i;
}

void node_tab::stored(size_type i) {
  min_distance_ = 0; // the new point may lie anywhere
  if (h_ != 0) {
    if (grid_rebuild_ratio * eps_ > h_) drop_grid(); // the next lookup builds one for the new tolerance
    else grid_insert(i);
  }
}

void node_tab::check_dimension(const base_node &P) {
  max_radius_ = std::max(max_radius_, checked_norm(P));
  eps_ = prec_factor_ * max_radius_;
  if (pts_.card() == 0) {
    // The grid hashes dim_ coordinates: it cannot serve another dimension.
    if (P.size() != dim_) drop_grid();
    dim_ = P.size();
  } else if (P.size() != dim_) {
    LAVO_THROW_ERROR("Nodes should have the same dimension");
  }
}

size_type node_tab::add_node(const base_node &P) {
  const bool empty = pts_.card() == 0;
  check_dimension(P);
  if (!empty) {
    const size_type f = lookup(P, eps_);
    if (f != none) return f;
  }
  return store(P);
}

size_type node_tab::add_distinct_node(const base_node &P) {
  check_dimension(P);
  return store(P);
}

size_type node_tab::search_node(const base_node &P, double radius) const {
  if (pts_.card() == 0) return none;
  if (P.size() != dim_) LAVO_THROW_ERROR("dimensions mismatch");
  return lookup(P, std::max(eps_, radius));
}

void node_tab::sup_node(size_type i) {
  if (!pts_.index().is_in(i)) return;
  if (h_ != 0) grid_erase(i);
  pts_.sup(i);
}

void node_tab::swap_points(size_type i, size_type j) {
  if (i == j) return;
  const bool vi = pts_.index().is_in(i), vj = pts_.index().is_in(j);
  const bool grid = h_ != 0;
  if (grid) {
    if (vi) grid_erase(i);
    if (vj) grid_erase(j);
  }
  pts_.swap(i, j);
  if (grid) {
    if (vi) grid_insert(j);
    if (vj) grid_insert(i);
  }
}

// moved holds the new points in the order of the valid indices, radius their largest norm:
// the tolerance follows the points where they are now, and the next lookup grids them.
void node_tab::replace_points(std::vector<base_node> &moved, size_type dim, double radius) {
  size_type j = 0;
  for (size_type i : pts_.index()) pts_[i] = std::move(moved[j++]);
  dim_ = dim;
  max_radius_ = radius;
  eps_ = prec_factor_ * max_radius_;
  min_distance_ = 0;
  drop_grid();
}

void node_tab::move_nodes(const std::function<void(size_type, base_node &)> &move) {
  // The moved coordinates are checked aside, in one flat array: the table changes only
  // once all are sound, and no point is copied whole on the way.
  const std::size_t n = pts_.card(), d = dim_;
  dal::large_vector<double> moved;
  moved.reserve(n * d);
  double radius = initial_radius;
  const auto &points = pts_;
  base_node P(dim_);
  for (size_type i : pts_.index()) {
    if (P.size() != dim_) P = base_node(dim_);
    const double *x = points[i].begin();
    std::copy(x, x + d, P.write_access());
    move(i, P);
    if (P.size() != dim_) LAVO_THROW_ERROR("moved nodes must keep their dimension");
    radius = std::max(radius, checked_norm(P));
    const base_node &Q = P;
    moved.insert(moved.end(), Q.begin(), Q.end());
  }
  // A point shared with a copy held elsewhere gets storage of its own first (the only
  // step that may fail), so that the copy keeps its coordinates and the writes below
  // cannot fail half-way.
  for (size_type i : pts_.index()) pts_[i].write_access();
  const double *y = moved.data();
  for (size_type i : pts_.index()) {
    std::copy(y, y + d, pts_[i].write_access());
    y += d;
  }
  max_radius_ = radius;
  eps_ = prec_factor_ * max_radius_;
  min_distance_ = 0;
  drop_grid();
}

void node_tab::translation(const base_small_vector &V) {
  if (pts_.card() && V.size() != dim_) LAVO_THROW_ERROR("dimensions mismatch");
  move_nodes([&V](size_type, base_node &P) { P += V; });
}

void node_tab::transformation(const base_matrix &M) {
  if (M.nrows() == 0 || M.ncols() != dim_) LAVO_THROW_ERROR("invalid dimensions for the transformation matrix");
  std::vector<base_node> moved;
  moved.reserve(pts_.card());
  double radius = initial_radius;
  for (size_type i : pts_.index()) {
    base_node p(M.nrows());
    small_mult_vec(M, pts_[i].begin(), p.write_access());
    radius = std::max(radius, checked_norm(p));
    moved.push_back(std::move(p));
  }
  replace_points(moved, M.nrows(), radius);
}

void node_tab::clear() {
  pts_.clear();
  drop_grid();
  min_distance_ = 0;
  max_radius_ = initial_radius;
  eps_ = prec_factor_ * max_radius_;
}

} // namespace bgeot
