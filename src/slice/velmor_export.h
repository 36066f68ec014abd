// Result writers. Each writes either a stored slice or an export space (an auxiliary
// space of classical Lagrange elements that the writer owns) followed by datasets.
// Numbers go through a buffered formatter: ASCII numbers get the bytes of printf's %g,
// binary numbers are big-endian 32-bit values on every host.
#ifndef VELMOR_EXPORT_H
#define VELMOR_EXPORT_H

#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "core/dal_bit_vector.h"
#include "lavo/lavo_file_save.h"
#include "mesh/velmor_mesh.h"

namespace velmor {

class mesh_fem;
class stored_mesh_slice;

/// A file written through one buffer: text, ASCII numbers (" " then %g / %d bytes) and
/// big-endian binary numbers. The file is written whole or not at all (see
/// lavo::whole_file): the old file stays until close() or the destruction gives the new
/// one its name.
class export_output {
public:
  explicit export_output(const std::string &name);
  export_output(const export_output &) = delete;
  export_output &operator=(const export_output &) = delete;
  /// Completes the file as close() does; when an exception is unwinding the writer that
  /// owns it, drops it instead and leaves the old file as it was.
  ~export_output();
  bool is_open() const { return file_.is_open(); }
  void text(const std::string &s) { buf_ += s; spill(); }
  void text(const char *s) { buf_ += s; spill(); }
  void text(const char *s, std::size_t n) { buf_.append(s, n); spill(); }
  void ascii_float(float v);
  void ascii_int(long long v);
  void binary_float(float v);
  void binary_int(std::int32_t v);
  /// 4 raw bytes in the machine's order.
  void native_float(float v) { buf_.append(reinterpret_cast<const char *>(&v), 4); spill(); }
  void native_int(std::int32_t v) { buf_.append(reinterpret_cast<const char *>(&v), 4); spill(); }
  /// The write position: the bytes given so far.
  std::streamoff tell() { flush(); return std::streamoff(file_.stream().tellp()); }
  /// Hands the buffer to the file; false when a write failed.
  bool flush();
  /// Writes the buffer out, closes the file and gives it its name; false when a write,
  /// the closing or the renaming failed (the old file then stays).
  bool close();

private:
  lavo::whole_file file_;
  std::string buf_;
  int unwinding_; // exceptions in flight when the file was opened
  bool closed_ = false;
  void spill() {
    if (buf_.size() > (1u << 16)) flush();
  }
};

/// "%g" of a double, as printf writes it (precision 6).
std::string format_g(double v);

/// A new space on m with the degree-1 classical element on every convex.
std::unique_ptr<mesh_fem> make_mesh_export_space(const mesh &m);

/// Gives every convex of mf, in target (a space on mf's mesh, possibly mf itself), the
/// classical Lagrange element of degree 1, continuous or not as mf's element is; of
/// degree 2 when allowed and mf's element or the transformation is of higher degree.
void set_export_elements(mesh_fem &target, const mesh_fem &mf, bool allow_degree2);

/// U (on mf) at the points of a writer: the slice points when sl is given, else the used
/// dofs of the export space, Q values per point.
void field_at_export_points(const mesh_fem &mf, const std::vector<double> &U, const stored_mesh_slice *sl,
                            const mesh_fem *export_space, const dal::bit_vector &used_dofs,
                            std::vector<double> &V, size_type &Q);

class vtk_export {
public:
  vtk_export(const std::string &fname, bool ascii = false);
  ~vtk_export();
  void export_slice(const stored_mesh_slice &sl);
  void export_mesh(const mesh &m);
  void export_mesh_fem(const mesh_fem &mf);
  void write_header();
  void write_structure();
  void switch_to_cell_data();
  void switch_to_point_data();
  void write_field(const mesh_fem &mf, const std::vector<double> &U, const std::string &name);
  void write_attribute(const std::vector<double> &U, const std::string &name, size_type Q, bool cell_data);
  void write_mesh_quality(const mesh &m);
  void set_title(const std::string &t);
  /// Writes what is buffered; "impossible to write to vtk file" when the file failed.
  void finish();
  const mesh_fem *export_space() const { return export_space_.get(); }
  const dal::bit_vector &used_dofs() const { return used_dofs_; }

  /// The VTK cell-type code of each element-local dof list, in VTK node order.
  static const std::vector<std::vector<unsigned>> &vm2vtk_dof_mapping();

private:
  std::string fname_;
  std::string title_;
  bool ascii_;
  const stored_mesh_slice *slice_ = nullptr;
  std::unique_ptr<mesh_fem> export_space_;
  dal::bit_vector used_dofs_;
  std::vector<std::uint32_t> cell_types_;
  std::unique_ptr<export_output> out_;
  unsigned dim_ = 255;
  int state_ = 0;

  void write_number(float v);
  void write_number(std::int32_t v);
  void write_triple(const double *p, size_type n);
  void write_tensor(const double *p);
  void line_break() {
    if (ascii_) out_->text("\n");
  }
  // VTK's own writer ends each binary block with a line break; readers that read the
  // next keyword line by line (meshio) need it.
  void end_binary_block() {
    if (!ascii_) out_->text("\n");
  }
  size_type nb_cells() const;
  size_type nb_points() const;
  void check_source() const;
};

/// The name with every byte at most 32 as a signed char (controls, space, bytes of 128
/// and more) replaced by '_'.
std::string sanitise_export_name(const std::string &name);

} // namespace velmor

#endif
