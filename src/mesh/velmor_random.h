// The library's source of pseudo-random numbers: seeded once with a fixed value, so that a
// run repeats exactly (noised meshes and the mesher's draws). The level-set cut draws from
// a generator of each convex's own instead, so that a cut does not depend on the others.
#ifndef VELMOR_RANDOM_H
#define VELMOR_RANDOM_H

#include <random>

namespace velmor {

std::mt19937 &random_generator();
/// An integer drawn uniformly in [0, 32767].
int random_15bit();

} // namespace velmor

#endif
