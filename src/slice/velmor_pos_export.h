// The Gmsh POS writer: a header of options, then one view per written object. A view
// is a list of element records (node coordinates, one value group per node) followed by
// its option lines. Fields are written through a degree-1 export space, or at the
// points of a slice.
#ifndef VELMOR_POS_EXPORT_H
#define VELMOR_POS_EXPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh/velmor_mesh.h"

namespace velmor {

class mesh_fem;
class stored_mesh_slice;
class export_output;

class pos_export {
public:
  explicit pos_export(const std::string &fname);
  ~pos_export();
  void write_header();
  void export_mesh_fem(const mesh_fem &mf);
  void export_slice(const stored_mesh_slice &sl);
  void write_mesh_view(const mesh &m, const std::string &name = "");
  void write_space_view(const mesh_fem &mf, const std::string &name = "");
  void write_slice_view(const stored_mesh_slice &sl, const std::string &name = "");
  void write_field_view(const mesh_fem &mf, const std::vector<double> &U, const std::string &name);
  void write_slice_field_view(const stored_mesh_slice &sl, const std::vector<double> &U, const std::string &name);
  /// Writes what is buffered; "impossible to write to pos file" when the file failed.
  void finish();

  /// The element-local dofs of each record kind, in POS node order.
  static const std::vector<std::vector<unsigned>> &vm2pos_dof_mapping();

private:
  std::string fname_;
  std::string title_;
  std::vector<std::vector<float>> points_;
  std::vector<std::uint32_t> cell_kinds_;
  std::vector<std::vector<std::uint32_t>> cell_nodes_;
  std::unique_ptr<mesh_fem> export_space_;
  const stored_mesh_slice *slice_ = nullptr;
  std::uint32_t view_count_ = 0;
  unsigned dim_ = 0;
  int state_ = 0;
  std::unique_ptr<export_output> out_;

  void write_cells(const std::vector<double> &V, size_type Q);
  template <class T> void write_element(std::uint32_t kind, const std::vector<std::uint32_t> &nodes,
                                        const std::vector<T> &values);
  void view_line(const std::string &name);
  void write_geometry_view(const std::string &name);
  void close_view(bool data);
};

} // namespace velmor

#endif
