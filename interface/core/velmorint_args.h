// Argument lists of a command. Inputs arrive as a mexargs_in that the command consumes
// from the front, converting each popped mexarg_in into what it needs, with a checked
// message naming the argument by its position ("Argument N ..."). Results go into a
// mexargs_out, one new record per popped mexarg_out.
//
// Indices that users give or receive are in the host's base (current_interface_config's
// base_index, 1 for Vudavo): conversions remove it, outputs and messages add it back.
#ifndef VELMORINT_ARGS_H
#define VELMORINT_ARGS_H

#include <complex>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "lavo/lavo_fwd.h"
#include "interface/core/velmorint_arrays.h"
#include "interface/core/velmorint_workspace.h"
#include "interface/core/vmi_array.h"

namespace velmor {
class integration_method;
class mat_elem_type;
} // namespace velmor

// Named only: a command that reads or writes sparse matrices includes
// "velmorint_gsparse.h" (and "lavo/lavo_compressed.h" or "lavo/lavo_col_matrix.h" for
// the matrices themselves); one that reads points includes "core/bgeot_small_vector.h";
// one that reads index lists includes "lavo/lavo_sub_index.h".
namespace bgeot {
template <class T> class small_vector;
typedef small_vector<double> base_node;
} // namespace bgeot

namespace velmorint {

class sparse_storage;
class velmorint_gsparse;
typedef std::shared_ptr<sparse_storage> psparse_storage;

/// One popped input argument: its record and its number (position + 1) for messages.
class mexarg_in {
public:
  const vmi_array *arg = nullptr;
  int argnum = 0;

  mexarg_in() = default;
  mexarg_in(const vmi_array *a, int num) : arg(a), argnum(num) {}

  // Queries: they answer false rather than throw.
  bool is_integer() const;
  bool is_bool() const;
  /// A complex sparse-matrix object, or a complex DOUBLE or SPARSE record.
  bool is_complex() const;
  bool is_string() const;
  /// A VMI_OBJID record of exactly one handle, whose id and class id are written when asked.
  bool is_object_id(id_type *id = nullptr, id_type *cid = nullptr) const;
  /// A handle of the sparse-matrix class naming such a workspace object.
  bool is_gsparse() const;

  // Scalars. Each throws velmorint_bad_arg with the argument's number.
  /// One INT32, UINT32 or real DOUBLE element, as a double.
  double check_scalar(bool integer_expected = false) const;
  double to_scalar(double min = -1e300, double max = 1e300) const;
  std::complex<double> to_scalar_complex() const;
  int to_integer(int min = -2147483647 - 1, int max = 2147483647) const;
  bool to_bool() const;
  std::string to_string() const;

  // Workspace objects.
  /// The object id of a one-handle VMI_OBJID record (id and class id written when asked);
  /// else "wrong type for argument N: expecting a velmor object, got a <type>", followed by
  /// "; " and `wanted` when given (what the argument should be, for a caller that also
  /// takes values which are not handles).
  id_type to_velmor_object(id_type *id = nullptr, id_type *cid = nullptr, const char *wanted = nullptr) const;
  /// The workspace object of a handle of class cid, else "argument N" + message + the
  /// class name of the handle; checks it is modifiable when writeable is set.
  velmor_object *to_object_of_class(id_type cid, const char *message, bool writeable = false) const;
  /// The integration method of a handle of class INTEG_CLASS_ID: "Argument N should be an
  /// integration method descriptor" for another class, "Argument N is not a valid
  /// integration method handle" for an id that the table never gave out.
  boost::intrusive_ptr<const velmor::integration_method> to_integration_method() const;
  /// The workspace object named by a handle of any workspace class, looked up with its
  /// class. Handles of the descriptor classes (convex structures, elementary matrix types,
  /// geometric transformations, integration methods), whose ids belong to other tables,
  /// and handles whose class differs from their object's are refused.
  velmor_object *to_workspace_object() const;
  /// Refuses an object marked read-only: "argument N should be a modifiable <class>, this
  /// one is marked as read-only".
  void check_writable(const velmor_object *o) const;

  // Shared descriptors named through id tables.
  /// The elementary matrix type of a handle of class ELTM_CLASS_ID: "Argument N should be
  /// a elementary matrix descriptor." for another class, "Argument N is not a valid
  /// elementary matrix handle" for an id the table never gave out.
  boost::intrusive_ptr<const velmor::mat_elem_type> to_mat_elem_type() const;

  // Arrays: views over the record when its element type fits, copies otherwise.
  darray to_darray() const;
  darray to_darray(int n) const;
  darray to_darray(int m, int n, int p = -1) const;
  carray to_carray() const;
  carray to_carray(int n) const;
  carray to_carray(int m, int n) const;
  rcarray to_rcarray() const;
  iarray to_iarray() const;
  iarray to_iarray(int n) const;
  iarray to_iarray(int m, int n) const;
  /// A point given as a column of m values (m = -1: any length).
  bgeot::base_node to_small_vector(int m = -1) const;

  /// A vector (not a matrix) of n elements (n = -1: any count).
  void check_dimensions(const array_shape &v, int n) const;
  /// Rows m, columns n, third and fourth dimensions p and q (-1: any). m = -2 with n = -1
  /// asks for a vector in either orientation and reshapes a column into a 1 x count x 1 row.
  void check_dimensions(array_shape &v, int m, int n, int p = -1, int q = -1) const;
  /// The last dimension must be n.
  void check_trailing_dimension(int n) const;

  // Sparse matrices.
  lavo::csc_matrix_ref<double> to_sparse_csc_real() const;
  lavo::csc_matrix_ref<std::complex<double>> to_sparse_csc_complex() const;
  /// A native sparse record (wrapped, no workspace object made) or a sparse-matrix handle.
  /// A wrapped record is borrowed from the host and lives only as long as the command's
  /// arguments: never keep the storage (or views of it) past the command; a command that
  /// stores the matrix stores a copy. A value that is neither fails as to_velmor_object does,
  /// the message saying that a sparse matrix is wanted.
  psparse_storage to_sparse() const;
  velmorint_gsparse *to_velmorint_gsparse() const;

  // Index sets.
  /// Every value + shift, each checked in [0, 1000000000] and, when given, against allowed.
  dal::bit_vector to_bit_vector(const dal::bit_vector *allowed = nullptr, int shift = 0) const;
  /// A vector of indices in the user's base, kept in the given order.
  lavo::sub_index to_sub_index() const;

private:
  std::string dims_text() const;
  void check_object_class(id_type cid, const velmor_object *o) const;
};

/// Throws "wrong matrix sub index: ..." unless every index of si is below size.
void check_sub_index(const lavo::sub_index &si, lavo::size_type size);

/// The inputs of a command, consumed from the front.
class mexargs_in {
public:
  /// The n records of p, each one argument; or, with use_cell, the items of the one cell
  /// record p[0] ("Need a argument of type list" otherwise). The records stay the caller's.
  mexargs_in(int n, const vmi_array *const *p, bool use_cell = false);
  ~mexargs_in();
  mexargs_in(const mexargs_in &) = delete;
  mexargs_in &operator=(const mexargs_in &) = delete;

  int narg() const { return nb_arg; }
  /// Arguments not consumed yet.
  int remaining() const { return int(idx.card()); }
  /// Internal error when no argument remains.
  void check() const;
  /// Consumes the first remaining argument; its 0-based position goes to *pos when asked.
  const vmi_array *pop_array(dal::size_type *pos = nullptr);
  /// Consumes the first remaining argument. The reference stays valid until the next pop.
  mexarg_in &pop();
  /// The first remaining argument, numbered as pop would number it, not consumed.
  mexarg_in front() const;

private:
  const vmi_array *const *in;
  std::vector<const vmi_array *> cell_items; // list mode: the cell's items
  dal::bit_vector idx;
  int nb_arg;
  bool use_cell;
  mexarg_in last;
};

/// One output slot.
class mexarg_out {
public:
  mexarg_out(vmi_array **slot, int num) : slot_(slot), argnum(num) {}

  void from_object_id(id_type id, id_type class_id);
  void from_object_id(const std::vector<id_type> &ids, id_type class_id);
  void from_integer(int i);
  void from_scalar(double x);
  void from_string(const std::string &s);
  /// The members in increasing order, each + shift (pass the base index, or 0).
  void from_bit_vector(const dal::bit_vector &set, int shift);
  void from_small_vector(const bgeot::base_node &v);
  /// Consumes the storage. fmt 0: a native sparse record; 1: a new sparse-matrix object;
  /// 2: whichever the host prefers (native_sparse_output).
  void from_sparse(sparse_storage &storage, int fmt = 2);
  /// Moves the matrix into a temporary storage (m is left empty), then as above.
  void from_sparse(lavo::col_matrix<lavo::wsvector<double>> &m, int fmt = 2);
  void from_sparse(lavo::col_matrix<lavo::wsvector<std::complex<double>>> &m, int fmt = 2);
  /// Registers o, a new object, in the workspace and outputs its handle; the object goes
  /// with the command's other new objects if the command fails later.
  void from_new_object(velmor_object *o);
  /// Registers a new empty sparse-matrix object, outputs its handle and returns its storage.
  sparse_storage &from_new_gsparse();

  /// Arrays whose elements are the new record's own buffer ("_h" a row, "_v" a column;
  /// one-dimensional when the host wants vectors as such).
  darray create_darray_h(unsigned n);
  darray create_darray_v(unsigned n);
  darray create_darray(unsigned m, unsigned n);
  darray create_darray(unsigned m, unsigned n, unsigned p);
  darray create_darray(const array_shape &shape);
  iarray create_iarray_h(unsigned n);
  iarray create_iarray(unsigned m, unsigned n);
  carray create_carray_h(unsigned n);
  carray create_carray_v(unsigned n);
  carray create_carray(unsigned m, unsigned n);
  carray create_carray(const array_shape &shape);
  /// Stores a record built by an output helper (velmorint_outputs.h); the slot owns it.
  void from_record(vmi_array *r) { store(r); }

private:
  vmi_array **slot_;

public:
  int argnum;

private:
  void store(vmi_array *r);
  vmi_array *vector_record(unsigned n, bool horizontal, int32_t type, int is_complex);
};

/// The outputs of a command. A list not marked successful deletes at its end the records
/// it holds and the workspace objects the running command created.
class mexargs_out {
public:
  /// nargout: the number of outputs the host asked for, -1 for any.
  explicit mexargs_out(int nargout);
  ~mexargs_out();
  mexargs_out(const mexargs_out &) = delete;
  mexargs_out &operator=(const mexargs_out &) = delete;

  /// Internal error when more outputs than asked are popped (the first is always allowed).
  void check();
  mexarg_out pop();
  int narg() const { return nargout; }
  /// Outputs popped so far.
  int popped() const { return idx; }
  /// Whether another output is wanted: always when any number was asked, else while fewer
  /// than max(nargout, 1) were popped.
  bool remaining() const { return nargout == -1 || idx < (nargout < 1 ? 1 : nargout); }

  bool is_one_output_implicit() const { return one_output_implicit; }
  void set_one_output_implicit(bool b) { one_output_implicit = b; }
  /// Called by the entry once it has taken the records: the command's objects stay.
  void set_okay(bool b) { okay = b; }
  std::deque<vmi_array *> &output_buffer() { return out; }

  /// The distinct ids (sorted, -1 dropped) as handles of class_id; then, when a second
  /// output is wanted, for each given id its position in that list (in the user's base,
  /// -1 for -1).
  void return_object_ids(const std::vector<id_type> &ids, id_type class_id);

private:
  std::deque<vmi_array *> out;
  int nargout;
  int idx = 0;
  bool okay = false;
  bool one_output_implicit = false;
};

/// Pops every remaining argument, a handle of a workspace object (looked up with its
/// class) or a plain integer id, and applies op to its id, one at a time: when a later
/// argument fails, the earlier ones have been handled. At least one argument is needed,
/// and no output may be asked for.
void for_each_object_argument(mexargs_in &in, mexargs_out &out, void (workspace_stack::*op)(id_type));

} // namespace velmorint

#endif
