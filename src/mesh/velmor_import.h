// Mesh import from files of other programs: Gmsh (layouts 1 and 2, ASCII), GiD,
// noboite, am_fmt and emc2, and the "structured" description of a regular mesh.
#ifndef VELMOR_IMPORT_H
#define VELMOR_IMPORT_H

#include <iosfwd>
#include <string>

#include "mesh/velmor_mesh.h"

namespace velmor {

/// Empties m and fills it from the file in the named format ("gmsh", "gmshv2", "gid",
/// "noboite", "am_fmt", "emc2_mesh", any case), or, for "structured", from the
/// parameter text given in place of the file name. "can't open file <name>"; a file
/// that cannot be read to its end gives "error while importing <format> mesh file
/// "<name>" : <cause>" and leaves m empty.
void import_mesh(const std::string &filename, const std::string &format, mesh &m);
/// Picks the reader by format name; m is not emptied first. "cannot import <format>
/// mesh type : unknown mesh type" for another name.
void import_mesh_stream(std::istream &f, const std::string &format, mesh &m);

/// Gmsh files, layouts 1 ($NOD) and 2 ($MeshFormat 2.x, ASCII). Elements of the top
/// dimension become convexes, each added whole to the region of its physical number;
/// elements one dimension lower put the faces they cover into theirs. A version argument
/// only adds a deprecation warning.
void import_gmsh_msh_file(std::istream &f, mesh &m, int version = -1);
void import_gid_mesh_file(std::istream &f, mesh &m);
/// Tetrahedra: a three-line header (element and point counts first), 4 node numbers per
/// element, then 3 coordinates per point.
void import_noboite_mesh_file(std::istream &f, mesh &m);
void import_am_fmt_mesh_file(std::istream &f, mesh &m);
void import_emc2_mesh_file(std::istream &f, mesh &m);

/// x rounded to six significant digits (halves away from zero).
double to_six_significant_digits(double x);
/// True when each listed point is a point of face f of convex cv.
bool face_contains_nodes(const mesh &m, size_type cv, short_type f, size_type n, const size_type *nodes);
/// Drops the last coordinate of every point when it is 0 at every point.
void drop_flat_last_coordinate(mesh &m);

} // namespace velmor

#endif
