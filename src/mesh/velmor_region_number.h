// The bound of region numbers, shared by the mesh file, the importers and the commands
// that set and read regions, so that a region set can be listed, saved, loaded and read
// back.
#ifndef VELMOR_REGION_NUMBER_H
#define VELMOR_REGION_NUMBER_H

#include <cstdint>
#include <string>

namespace velmor {

/// The largest region number. The numbers in use are kept in a dense bit set, where a
/// number costs an eighth of itself in bytes: a bound far below the numbered tables'
/// keeps one short line of a file or one call from taking hundreds of megabytes.
constexpr std::uint32_t max_region_number = 16777215;

/// True when r is a region number: 0 to max_region_number.
inline bool is_region_number(long long r) { return r >= 0 && r <= (long long)max_region_number; }
/// The file readers' refusal of r, which is not a region number: "<where>region number
/// <r> is negative" or "<where>region number <r> is above the largest, 16777215"; where
/// places it in the file ("line 9 of the mesh text: ").
[[noreturn]] void region_number_error(long long r, const std::string &where);

} // namespace velmor

#endif
