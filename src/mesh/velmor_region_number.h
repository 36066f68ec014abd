// The bound of region numbers, shared by the mesh file and the commands that set and read
// regions, so that a region set can be listed, saved, loaded and read back.
#ifndef VELMOR_REGION_NUMBER_H
#define VELMOR_REGION_NUMBER_H

#include <cstdint>

namespace velmor {

/// The largest region number: the largest number a mesh file holds.
constexpr std::uint32_t max_region_number = 2147483646;

} // namespace velmor

#endif
