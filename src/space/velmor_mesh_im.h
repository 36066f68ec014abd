// Integration methods on a mesh: one method per convex, following the mesh through the
// context dependencies. Convexes the mesh deletes lose their method; convexes it adds or
// changes receive the default method, when one is set. The assignment reads and writes a
// "BEGIN MESH_IM" ... "END MESH_IM" text block.
#ifndef VELMOR_MESH_IM_H
#define VELMOR_MESH_IM_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/dal_basic.h"
#include "core/dal_bit_vector.h"
#include "core/dal_handle_table.h"
#include "mesh/velmor_context.h"
#include "integration/velmor_integration.h"

namespace velmor {

class mesh;

class mesh_im : public context_dependencies {
public:
  /// Without a mesh: every assignment and read fails until attach_mesh.
  mesh_im();
  explicit mesh_im(const mesh &m);
  ~mesh_im() override;
  mesh_im(const mesh_im &) = delete;
  mesh_im &operator=(const mesh_im &) = delete;

  /// Links the mesh for good and follows it; a second call fails "mesh_im already
  /// initialised with a mesh". Clears the default method.
  void attach_mesh(const mesh &m);

  /// Gives cv the method (an empty one removes it). Fails "Uninitialized mesh_im"
  /// without a mesh, "Convex N is not part of the mesh" for a number the mesh does not
  /// use, and "Incompatibility between integration method ... and mesh element ..." when
  /// the method's structure is not the convex's (IM_NONE fits every convex).
  void assign_method(size_type cv, const pintegration_method &pim);
  /// The same for each convex of cvs, in increasing order, once every one is checked:
  /// a refused set changes nothing.
  void assign_method(const dal::bit_vector &cvs, const pintegration_method &pim);
  /// Every convex of the mesh, and the default for convexes the mesh gains later.
  void assign_method(const pintegration_method &pim);
  /// The classical approximate method of at least degree deg for each convex's
  /// transformation; 255 (an unset degree) fails "im_degree==-1", and a degree no rule
  /// reaches fails, before any change.
  void assign_method(const dal::bit_vector &cvs, dim_type deg);
  void set_default_method(const pintegration_method &pim) { default_method_ = pim; }
  const pintegration_method &default_method() const { return default_method_; }
  /// Removes every assignment (the default stays).
  void clear();

  /// The method of cv as stored (no synchronisation); empty beyond the table.
  virtual const pintegration_method &method_of_convex(size_type cv) const;
  /// True when every convex holding a method holds the same one, as stored (false for a
  /// derived mesh_im, which may choose per convex).
  bool one_method_throughout() const;
  /// The convexes that have a method, after synchronising with the mesh.
  const dal::bit_vector &convex_index() const;
  /// The counter value of the last change, after synchronising.
  std::uint64_t version_number() const;
  const mesh &linked_mesh() const;
  bool is_attached() const { return mesh_ != nullptr; }

  /// The block, after synchronising, under the classic locale.
  void write_text(std::ostream &o) const;
  /// Clears, then reads the block found anywhere in the stream (read from its start).
  void read_text(std::istream &ist);
  /// "mesh_im file 'NAME' does not exist" when the file cannot be opened.
  void read_text(const std::string &file_name);

  /// Rough size in bytes of the tables.
  std::size_t memsize() const;
  /// The method table, for size estimates.
  const dal::handle_table<pintegration_method, 12> &method_table() const { return methods_; }

  void update_from_context() const override;

private:
  // The synchronisation of a const object changes these: they follow the mesh.
  mutable dal::handle_table<pintegration_method, 12> methods_;
  mutable dal::bit_vector with_method_;
  const mesh *mesh_ = nullptr;
  mutable std::uint64_t synced_version_;
  mutable std::uint64_t current_version_;
  pintegration_method default_method_;

  void check_attached() const;
  void check_assignable(size_type cv, const pintegration_method &pim) const;
  void store_method(size_type cv, const pintegration_method &pim) const;
  void remove_method(size_type cv) const;
};

} // namespace velmor

#endif
