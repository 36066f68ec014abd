// The sampling grid of the cut of one convex: the nodes of a regular grid inside its
// reference convex, and finer grids in boxes about the samples that meet a curved level
// set, each node handed to a sampler once.
#ifndef VELMOR_CUT_SAMPLING_GRID_H
#define VELMOR_CUT_SAMPLING_GRID_H

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "mesher/velmor_mesher.h"

namespace velmor {
namespace mesh_level_set_detail {

/// The largest sampling grid of one pass. Its points all cost constraint evaluations and
/// projections, and the point table and the triangulation grow with it: a level set that
/// asks for a finer grid (a curvature radius far below the convex's size) is refused as not
/// converging instead of running for minutes and gigabytes.
constexpr double max_grid_points = 1 << 18;

/// The samples of one pass, those of the finer grids about curved parts included, and how
/// much finer than the finest uniform grid those grids go. Below that, the curved level set
/// is too small for the rest of the cut: its tolerances are absolute on the reference
/// convex (a sphere of 1e-3 of the convex's size came out with a third of its volume
/// missing, and its check only sees the tiling of the convex).
constexpr std::uint64_t max_samples = 1 << 18;
constexpr double max_refinement = 8;

/// The points per direction of the uniform grid of spacing h on the unit cube of dimension
/// n, floor(1 / h) + 1; 0 when h is not positive or the grid exceeds max_grid_points.
std::uint64_t uniform_grid_points(double h, size_type n);

/// The spacing of the finest uniform grid of dimension n within max_grid_points.
double finest_uniform_spacing(size_type n);

/// The smallest curvature radius, on the reference convex of dimension n, that the finer
/// grids resolve: 4 times the finest uniform spacing over max_refinement. A level set
/// curved more sharply is refused, and by the radius alone: a convex of edges scaled by s
/// sees its level sets' radii scaled by 1 / s, which tells a refusal the edge that passes.
double smallest_resolved_radius(size_type n);

class sampling_grid {
public:
  /// What the grid hands its nodes to.
  class sampler {
  public:
    /// Takes sample Y of grid level l at spacing h and returns the smallest curvature
    /// radius it met; clears ok when the whole grid is to be made finer.
    virtual double sample(const base_node &Y, double h, int l, bool &ok) = 0;
    /// The refusal of a level set too curved for the bounds above: throws.
    [[noreturn]] virtual void refuse() const = 0;

  protected:
    ~sampler() = default;
  };

  /// The nodes inside the reference convex ref (dimension n) of the regular grid of nb
  /// points per direction (at spacing h0, about 1 / (nb - 1)), and around a sample that
  /// met a curvature radius rc below 4 times its spacing, the nodes of a grid of a spacing
  /// halved down to 0.2 rc or below, in a box of 1.5 times the coarser spacing about it, in
  /// turn. h0 is read at each sample: the sampler may lower it. Returns ok as the sampler
  /// left it; refuses (through the sampler) past max_samples, or at a radius below
  /// smallest_resolved_radius.
  bool walk(const mesher_signed_distance &ref, size_type n, std::uint64_t nb, const double &h0, sampler &s);

private:
  // Whether the node j of the grid of level l was sampled, and marks it.
  bool visited(std::vector<std::int64_t> j, int l);
  // One sample of grid level l, and a finer box about it when its radius asks for one.
  void sample_at(const base_node &Y, int l, const double &h0, sampler &s, bool &ok);

  // The boxes still to be sampled more finely.
  struct refinement {
    base_node centre;
    double half_width;
    int level;
  };
  std::vector<refinement> refinements_;
  std::unordered_set<std::uint64_t> visited_;
  std::uint64_t samples_ = 0;
  double grid_spacing_ = 1;
  size_type n_ = 0;
};

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
