// The OpenDX writer: positions, connections and data arrays joined by field objects,
// optional edge skeletons, series, and an object list behind the end of the file that
// lets a later writer append to it.
#ifndef VELMOR_DX_EXPORT_H
#define VELMOR_DX_EXPORT_H

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/dal_bit_vector.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

class mesh_fem;
class stored_mesh_slice;
class export_output;

class dx_export {
public:
  enum { EDGES_DONE = 1, STRUCTURE_DONE = 2 };
  struct mesh_entry {
    std::uint32_t flags = 0;
    std::string name;
  };
  struct object_entry {
    std::string name, mesh_name;
  };
  struct series_entry {
    std::string name;
    std::vector<std::string> members;
  };

  /// Opens the file, written whole when finished (append: after the objects it holds,
  /// read from its trailer); "impossible to write to dx file '<name>'" when it cannot be.
  dx_export(const std::string &fname, bool ascii = false, bool append = false);
  /// Writes the series, the end block and the object list, unless finish did; never throws.
  ~dx_export();
  /// Writes the series, the end block and the object list, and closes the file;
  /// "impossible to write to dx file" when a write failed.
  void finish();
  void export_mesh(const mesh &m, const std::string &name = "");
  void export_mesh_fem(const mesh_fem &mf, const std::string &name = "");
  void export_slice(const stored_mesh_slice &sl, bool merge_points, const std::string &name = "");
  void write_mesh_field();
  void write_edges();
  void write_field(const mesh_fem &mf, const std::vector<double> &U, const std::string &name = "");
  /// Values given at the slice points (Q per point).
  void write_slice_values(const std::vector<double> &U, const std::string &name = "");
  void add_to_series(const std::string &series, const std::string &object);
  std::string active_mesh_name() const;
  std::string last_data_name() const;
  const std::list<mesh_entry> &meshes() const { return meshes_; }
  const std::list<object_entry> &objects() const { return objects_; }
  const std::list<series_entry> &series() const { return series_; }

private:
  std::string fname_, title_;
  bool ascii_;
  const stored_mesh_slice *slice_ = nullptr;
  bool merge_points_ = false;
  std::unique_ptr<mesh_fem> space_;
  dal::bit_vector used_dofs_;
  std::unique_ptr<export_output> out_;
  unsigned dim_ = 255, connection_dim_ = 255;
  std::list<object_entry> objects_;
  std::list<series_entry> series_;
  std::list<mesh_entry> meshes_;
  bool header_done_ = false;
  bool finished_ = false;

  void write_header();
  bool add_mesh_entry(std::string &name);
  std::list<mesh_entry>::iterator find_mesh(const std::string &name, bool raise);
  void write_space_arrays();
  void write_slice_arrays();
  void write_element_attributes(unsigned dim, unsigned nb_points);
  void write_data_object(const std::vector<double> &V, const std::string &name);
  void array_header(const std::string &head, std::size_t items);
  void number(float v);
  void number(std::int32_t v);
  void line();
  void prepare_space(const mesh_fem &mf);
  void prepare_slice(const stored_mesh_slice &sl, bool merge);
  /// Reads the object list of an appended file; the offset of its series and end block.
  std::streamoff reread_trailer(std::istream &f);
  void write_trailer();
};

/// "msb", "lsb" or "this is very strange.." for the machine's byte order.
const char *byte_order_name();

} // namespace velmor

#endif
