// The bound of region numbers, shared by the mesh file and the commands that set and read
// regions, so that a region set can be listed, saved, loaded and read back.
#ifndef VELMOR_REGION_NUMBER_H
#define VELMOR_REGION_NUMBER_H

#include <cstdint>

namespace velmor {

/// The largest region number. The numbers in use are kept in a dense bit set, where a
/// number costs an eighth of itself in bytes: a bound far below the numbered tables'
/// keeps one short line of a file or one call from taking hundreds of megabytes.
constexpr std::uint32_t max_region_number = 16777215;

} // namespace velmor

#endif
