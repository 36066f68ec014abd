#include "level_set/velmor_cut_sampling_grid.h"

#include <algorithm>
#include <cmath>

namespace velmor {
namespace mesh_level_set_detail {

std::uint64_t uniform_grid_points(double h, size_type n) {
  const double per_direction = std::floor(1.0 / h) + 1;
  if (!(h > 0) || !(std::pow(per_direction, double(n)) <= max_grid_points)) return 0;
  return std::uint64_t(per_direction);
}

double finest_uniform_spacing(size_type n) {
  double nb = std::floor(std::pow(max_grid_points, 1.0 / double(n)) + 1e-9);
  while (nb > 2 && std::pow(nb, double(n)) > max_grid_points) --nb;
  return 1.0 / (nb - 1) * (1 + 1e-12);
}

double smallest_resolved_radius(size_type n) { return 4 * finest_uniform_spacing(n) / max_refinement; }

// Only where the level sets bend is the grid fine: a uniform grid at 0.2 times the
// smallest radius (a sphere of half the mesh spacing, the rim of a thin ellipsoid) grew
// past any bound.
bool sampling_grid::walk(const mesher_signed_distance &ref, size_type n, std::uint64_t nb, const double &h0,
                         sampler &s) {
  n_ = n;
  const double hb = 1.0 / double(nb - 1);
  grid_spacing_ = hb;
  std::uint64_t total = 1;
  for (size_type k = 0; k < n_; ++k) total *= nb;
  bool ok = true;
  refinements_.clear();
  visited_.clear();
  samples_ = 0;
  base_node Y(n_);
  for (std::uint64_t g = 0; g < total; ++g) {
    std::uint64_t r = g;
    for (size_type k = 0; k < n_; ++k) {
      Y[k] = double(r % nb) / double(nb - 1);
      r /= nb;
    }
    if (ref(Y) < 0.001 * h0) sample_at(Y, 0, h0, s, ok);
  }
  std::vector<std::int64_t> lo(n_), hi(n_), j(n_);
  while (!refinements_.empty()) {
    const refinement f = refinements_.back();
    refinements_.pop_back();
    const double h = hb / double(std::int64_t(1) << f.level);
    const std::int64_t top = std::int64_t(nb - 1) << f.level;
    for (size_type k = 0; k < n_; ++k) {
      lo[k] = std::max<std::int64_t>(0, std::int64_t(std::ceil((f.centre[k] - f.half_width) / h - 1e-9)));
      hi[k] = std::min<std::int64_t>(top, std::int64_t(std::floor((f.centre[k] + f.half_width) / h + 1e-9)));
      if (hi[k] < lo[k]) lo[k] = hi[k] + 1;
    }
    j = lo;
    if (std::any_of(lo.begin(), lo.end(), [&](std::int64_t v) { return v > top; })) continue;
    bool more = true;
    for (size_type k = 0; k < n_; ++k) more = more && lo[k] <= hi[k];
    while (more) {
      if (!visited(j, f.level)) {
        for (size_type k = 0; k < n_; ++k) Y[k] = double(j[k]) * h;
        if (ref(Y) < 0.001 * h) sample_at(Y, f.level, h0, s, ok);
      }
      size_type k = 0;
      for (; k < n_; ++k) {
        if (++j[k] <= hi[k]) break;
        j[k] = lo[k];
      }
      more = k < n_;
    }
  }
  return ok;
}

// The nodes of the first grid always were, those of finer grids when a box held them (a
// node of several grids is known by its coarsest).
bool sampling_grid::visited(std::vector<std::int64_t> j, int l) {
  while (l > 0 && std::all_of(j.begin(), j.end(), [](std::int64_t v) { return v % 2 == 0; })) {
    for (std::int64_t &v : j) v /= 2;
    --l;
  }
  if (l == 0) return true;
  std::uint64_t key = std::uint64_t(l);
  for (std::int64_t v : j) key = (key << 20) | std::uint64_t(v);
  return !visited_.insert(key).second;
}

// The sample's spacing is h0 halved l times (the grid's own is 1 / (nb - 1), a little
// above).
void sampling_grid::sample_at(const base_node &Y, int l, const double &h0, sampler &s, bool &ok) {
  if (++samples_ > max_samples) s.refuse();
  const double h = h0 / double(std::int64_t(1) << l);
  const double rc = s.sample(Y, h, l, ok);
  if (!(4 * h > rc) || !ok) return;
  int finer = l + 1;
  while (4 * h / double(std::int64_t(1) << (finer - l)) > rc) ++finer;
  // By the radius, not by the spacing reached: halvings from a first spacing that is not
  // the finest one's fall below the bound for radii above it (the tip of a thin ellipse was
  // refused on one placement and cut on the next, the mesh the same).
  if (rc < smallest_resolved_radius(n_) || finer > 12) s.refuse();
  refinements_.push_back({Y, 1.5 * grid_spacing_ / double(std::int64_t(1) << l), finer});
}

} // namespace mesh_level_set_detail
} // namespace velmor
