/*
 * Converts between the host's tagged array records and the C++ values a command works with.
 * Arguments are popped in order as mexarg_in items, whose conversions test the record's type, then
 * its shape or range, and fail with a message giving the argument's position. Handles are resolved
 * through workspace(), and indices are moved between the host's base and 0. Results are written
 * through mexarg_out, where store() puts a new record into a slot of the mexargs_out list. That
 * list's destructor settles the outcome: new workspace objects are committed if set_okay(true) was
 * called, otherwise they are deleted along with the records.
 */
#include "interface/core/velmorint_args.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_sub_index.h"
#include "core/bgeot_small_vector.h"
#include "core/dal_large_blocks.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/core/velmorint_misc.h"

namespace velmorint {

namespace {

int base_index() { return current_interface_config().base_index; }

uint32_t nb_elements(const vmi_array *t) { return vmi_array_nb_of_elements(t); }

// The type is tested first because data_double describes the record only when it is a DOUBLE.
bool is_real_double(const vmi_array *t) {
  return t->storage.type == VMI_DOUBLE && !t->storage.vmi_storage_u.data_double.is_complex;
}

// Complex DOUBLE records pass too, so a conversion that needs real values has to test for that
// separately, as to_darray does.
bool is_numeric(const vmi_array *t) {
  return t->storage.type == VMI_DOUBLE || t->storage.type == VMI_INT32 || t->storage.type == VMI_UINT32;
}

// A double that converts to int without loss (and without undefined behaviour).
bool is_int_value(double v) { return v >= double(INT_MIN) && v <= double(INT_MAX) && v == std::trunc(v); }

// The single value of a one-element numeric record, as a double.
double first_value(const vmi_array *t) {
  // The default branch reads the data as double, so the caller must already have tested the type,
  // that there is one element and that it is real. Both 32-bit integer types convert to double
  // exactly.
  switch (t->storage.type) {
  case VMI_INT32: return vmi_int32_get_data(t)[0];
  case VMI_UINT32: return vmi_uint32_get_data(t)[0];
  default: return vmi_double_get_data(t)[0];
  }
}

// The shape-testing forms of the array conversions: the array, once its shape passed.
template <class A> A vector_of(const mexarg_in &a, A v, int n) {
  a.check_dimensions(v, n);
  return v;
}
// Dimensions beyond the third must be 1.
template <class A> A shaped(const mexarg_in &a, A v, int m, int n, int p) {
  // This overload takes the shape by non-const reference and may turn a column into a row (m = -2,
  // n = -1), which is why the local v is checked and then returned.
  a.check_dimensions(v, m, n, p, 1);
  return v;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Input argument.

std::string mexarg_in::dims_text() const {
  // Dimensions 2 and 3 give "2x3".
  std::stringstream s;
  for (uint32_t i = 0; i < arg->ndim; ++i) s << (i ? "x" : "") << arg->dims[i];
  return s.str();
}

bool mexarg_in::is_integer() const {
  // The count comes first, so the data of an empty record is never read. A double of 3.0 then
  // answers true, while 3.5, NaN and values outside the int range answer false.
  if (nb_elements(arg) != 1) return false;
  switch (arg->storage.type) {
  case VMI_INT32:
  case VMI_UINT32: return true;
  case VMI_DOUBLE: return is_real_double(arg) && is_int_value(vmi_double_get_data(arg)[0]);
  default: return false;
  }
}

bool mexarg_in::is_bool() const {
  if (nb_elements(arg) != 1) return false;
  switch (arg->storage.type) {
  case VMI_INT32: return vmi_int32_get_data(arg)[0] >= 0 && vmi_int32_get_data(arg)[0] <= 1;
  case VMI_UINT32: return vmi_uint32_get_data(arg)[0] <= 1;
  case VMI_DOUBLE: {
    // A complex record is refused even if its imaginary part is zero.
    if (!is_real_double(arg)) return false;
    double v = vmi_double_get_data(arg)[0];
    return v == 0.0 || v == 1.0;
  }
  default: return false;
  }
}

bool mexarg_in::is_complex() const {
  id_type id, cid;
  // The record of a handle holds ids only, so for a sparse-matrix object the answer has to come
  // from its storage. Other records answer from their own flag.
  if (is_object_id(&id, &cid) && cid == SPMAT_CLASS_ID) {
    velmor_object *o = workspace().object(id, name_of_velmorint_class_id(cid));
    auto *gs = dynamic_cast<velmorint_gsparse *>(o);
    return gs && gs->storage().is_complex();
  }
  return vmi_array_is_complex(arg) != 0;
}

bool mexarg_in::is_string() const { return arg->storage.type == VMI_CHAR; }

// On failure id and cid are left unwritten, so callers may read them only after a true result.
// Either pointer may be null when that part is not wanted.
bool mexarg_in::is_object_id(id_type *id, id_type *cid) const {
  if (arg->storage.type != VMI_OBJID || nb_elements(arg) != 1) return false;
  const vmi_object_id &h = vmi_objid_get_data(arg)[0];
  if (id) *id = h.id;
  if (cid) *cid = h.cid;
  return true;
}

bool mexarg_in::is_gsparse() const {
  id_type id, cid;
  if (!is_object_id(&id, &cid) || cid != SPMAT_CLASS_ID) return false;
  return workspace().object(id, name_of_velmorint_class_id(cid))->class_id() == SPMAT_CLASS_ID;
}

// integer_expected changes only the wording of the size message. A value such as 2.5 passes either
// way, and to_integer and to_bool make the whole-number test themselves.
double mexarg_in::check_scalar(bool integer_expected) const {
  if (nb_elements(arg) != 1) {
    VELMORINT_THROW_BADARG("Argument " << argnum << " has dimensions " << dims_text() << " but a [1x1] "
                                       << (integer_expected ? "integer" : "scalar") << " was expected");
  }
  switch (arg->storage.type) {
  case VMI_INT32:
  case VMI_UINT32: return first_value(arg);
  case VMI_DOUBLE:
    // Refused before the read, since first_value would return just the first double of the record.
    if (!is_real_double(arg))
      VELMORINT_THROW_BADARG("Argument " << argnum << " was expected to be a REAL number and we got a COMPLEX number!");
    return first_value(arg);
  default:
    VELMORINT_THROW_BADARG("Argument " << argnum << " of class " << vmi_array_type_name(arg)
                                       << " is not an scalar value");
  }
}

namespace {
// The bounds test of every scalar read. A NaN, which compares false with everything,
// is refused as not a number; infinities fail the finite bounds.
template <class B> void check_scalar_bounds(int argnum, double v, B min, B max) {
  if (std::isnan(v))
    VELMORINT_THROW_BADARG("Argument " << argnum << " is not a number (NaN), a value in [" << min << "..." << max
                                       << "] was expected");
  // The comparison is made in double, which holds int bounds exactly, so to_integer loses no
  // precision here.
  if (!(v >= double(min) && v <= double(max)))
    VELMORINT_THROW_BADARG("Argument " << argnum << " is out of bounds : " << v << " not in [" << min << "..."
                                       << max << "]");
}
} // namespace

double mexarg_in::to_scalar(double min, double max) const {
  double v = check_scalar(false);
  check_scalar_bounds(argnum, v, min, max);
  return v;
}

std::complex<double> mexarg_in::to_scalar_complex() const {
  // Real and integer records are accepted as well, because to_carray takes any numeric type.
  if (nb_elements(arg) != 1)
    VELMORINT_THROW_BADARG("Argument " << argnum << " has dimensions " << dims_text()
                                       << " but a [1x1] complex number was expected");
  return to_carray()[0];
}

int mexarg_in::to_integer(int min, int max) const {
  double v = check_scalar(true);
  // Tested before the bounds, so 2.5 is reported as not an integer whatever the range. NaN also
  // stops here, as it differs from its own floor. An infinity passes this line and fails the
  // bounds, so the cast at the end gets only values an int can hold.
  if (v != std::floor(v)) VELMORINT_THROW_BADARG("Argument " << argnum << " is not an integer value");
  check_scalar_bounds(argnum, v, min, max);
  return int(v);
}

bool mexarg_in::to_bool() const {
  double v = check_scalar(true);
  // NaN fails the first comparison, so v is exactly 0 or 1 afterwards.
  if (v != std::floor(v) || v < 0 || v > 1) VELMORINT_THROW_BADARG("Argument " << argnum << " is not an bool value");
  return v != 0;
}

std::string mexarg_in::to_string() const {
  if (arg->storage.type != VMI_CHAR) VELMORINT_THROW_BADARG("Argument " << argnum << " must be a string.");
  // The length is given explicitly, so the record needs no terminator and embedded zero characters
  // are kept.
  return std::string(vmi_char_get_data(arg), nb_elements(arg));
}

id_type mexarg_in::to_velmor_object(id_type *id, id_type *cid, const char *wanted) const {
  // Locals receive the handle's fields, so that the caller may pass null for either output and
  // still get the id as the return value.
  id_type i = 0, c = 0;
  if (!is_object_id(&i, &c))
    VELMORINT_THROW_BADARG("wrong type for argument " << argnum << ": expecting a velmor object, got a "
                                                      << vmi_array_type_name(arg) << (wanted ? "; " : "")
                                                      << (wanted ? wanted : ""));
  if (id) *id = i;
  if (cid) *cid = c;
  return i;
}

void mexarg_in::check_object_class(id_type cid, const velmor_object *o) const {
  // The workspace never changes an object's class: a mismatch is our own fault.
  if (o->class_id() != cid) VELMORINT_INTERNAL_ERROR;
}

velmor_object *mexarg_in::to_object_of_class(id_type cid, const char *message, bool writeable) const {
  id_type id, hcid;
  to_velmor_object(&id, &hcid);
  // Compared before the lookup, so that a wrong class gives the caller's own wording. The message
  // is placed directly after the number and before the class name, so it must carry its own spaces
  // on both sides.
  if (hcid != cid) VELMORINT_THROW_BADARG("argument " << argnum << message << name_of_velmorint_class_id(hcid));
  velmor_object *o = workspace().object(id, name_of_velmorint_class_id(cid));
  check_object_class(cid, o);
  if (writeable) check_writable(o);
  return o;
}

velmor_object *mexarg_in::to_workspace_object() const {
  id_type id, cid;
  to_velmor_object(&id, &cid);
  // Tested before the lookup because an id from another table could happen to equal that of an
  // unrelated workspace object.
  if (!is_workspace_class_id(cid))
    VELMORINT_THROW_BADARG("Argument " << argnum << " is a " << name_of_velmorint_class_id(cid)
                                       << " handle, which does not designate a workspace object");
  velmor_object *o = workspace().object(id, name_of_velmorint_class_id(cid));
  // A mismatch is reported as a bad argument here, not as the internal error of
  // check_object_class, since the handle carries whatever class id the user passed in.
  if (o->class_id() != cid)
    VELMORINT_THROW_BADARG("Argument " << argnum << " is a " << name_of_velmorint_class_id(cid)
                                       << " handle, but object " << id << " is a "
                                       << name_of_velmorint_class_id(o->class_id()));
  return o;
}

void mexarg_in::check_writable(const velmor_object *o) const {
  if (o->is_const())
    VELMORINT_THROW_BADARG("argument " << argnum << " should be a modifiable "
                                       << name_of_velmorint_class_id(o->class_id())
                                       << ", this one is marked as read-only");
}

darray mexarg_in::to_darray() const {
  // INT32 and UINT32 records are accepted too. Complex ones are refused, so no imaginary part is
  // dropped silently.
  if (!is_numeric(arg) || vmi_array_is_complex(arg))
    VELMORINT_THROW_BADARG("Argument " << argnum << " should be a DOUBLE REAL data array");
  return darray(arg);
}

darray mexarg_in::to_darray(int n) const { return vector_of(*this, to_darray(), n); }

darray mexarg_in::to_darray(int m, int n, int p) const { return shaped(*this, to_darray(), m, n, p); }

carray mexarg_in::to_carray() const {
  if (!is_numeric(arg)) VELMORINT_THROW_BADARG("Argument " << argnum << " should be a DOUBLE COMPLEX data array");
  return carray(arg);
}

carray mexarg_in::to_carray(int n) const { return vector_of(*this, to_carray(), n); }

carray mexarg_in::to_carray(int m, int n) const { return shaped(*this, to_carray(), m, n, 1); }

rcarray mexarg_in::to_rcarray() const {
  // Whether the values are complex is not tested, so the caller has to handle both kinds.
  if (!is_numeric(arg))
    VELMORINT_THROW_BADARG("Argument " << argnum << " should be a DOUBLE REAL or COMPLEX data array");
  return rcarray(arg);
}

iarray mexarg_in::to_iarray() const {
  // Integer records go directly to iarray; the element-by-element test below concerns doubles.
  if (arg->storage.type == VMI_INT32 || arg->storage.type == VMI_UINT32) return iarray(arg);
  // Complex values are refused rather than cut to their real parts.
  if (!is_real_double(arg)) VELMORINT_THROW_BADARG("Argument " << argnum << " should be an INTEGER data array");
  darray d(arg);
  // The copy takes the record's own shape, so the shape tests of the other to_iarray forms still
  // see the dimensions the user gave.
  iarray v{array_shape(arg)};
  for (size_type i = 0; i < d.size(); ++i) {
    double x = d[i];
    // The position in the message is linear and in the user's base: with base 1, a 2.5 at i = 2 is
    // reported at index 3.
    if (!is_int_value(x))
      VELMORINT_THROW_BADARG("Argument " << argnum
                                         << " should be a DOUBLE REAL data array containing only INTEGER values --- at index "
                                         << i + base_index() << " the scalar value " << x << " was found");
    v[i] = int(x);
  }
  return v;
}

iarray mexarg_in::to_iarray(int n) const { return vector_of(*this, to_iarray(), n); }

iarray mexarg_in::to_iarray(int m, int n) const { return shaped(*this, to_iarray(), m, n, 1); }

bgeot::base_node mexarg_in::to_small_vector(int m) const {
  // The array must be a single column: with m = 3, a 3x1 array passes and a 1x3 one is refused.
  // With m = -1 the length is free but the column shape is still required.
  darray w = to_darray(m, 1, 1);
  bgeot::base_node v(w.size());
  std::copy(w.begin(), w.end(), v.begin());
  return v;
}

void mexarg_in::check_dimensions(const array_shape &v, int n) const {
  // Either orientation will do, as one of the first two dimensions equal to 1 is enough. An empty
  // array passes here whatever its dimensions and is then held to n: a 0x5 array with n = 3 fails
  // with "found 0".
  if (v.ndim() > 1 && v.dim(1) != 1 && v.dim(0) != 1 && v.size() > 0)
    VELMORINT_THROW_BADARG("Argument " << argnum << " should be a vector, not a matrix");
  if (n != -1 && v.size() != size_type(n))
    VELMORINT_THROW_BADARG("Argument " << argnum << " has wrong dimensions: expected " << n << ", found "
                                       << v.size());
}

void mexarg_in::check_dimensions(array_shape &v, int m, int n, int p, int q) const {
  if (m == -2 && n == -1) {
    // A 5x1 array has as many elements as rows and becomes a row of 5. A 1x5 array is a row
    // already and keeps its shape.
    if (v.size() == v.dim(0)) v.reshape_to_row(v.size());
  } else {
    // Negative values switch a test off, and the same holds for n, p and q below.
    if (m >= 0 && size_type(m) != v.dim(0))
      VELMORINT_THROW_BADARG("Argument " << argnum << " has a wrong number of rows (" << v.dim(0) << ") , " << m
                                         << " rows were expected");
    if (n >= 0 && size_type(n) != v.dim(1))
      VELMORINT_THROW_BADARG("Argument " << argnum << " has a wrong number of columns (" << v.dim(1) << ") , " << n
                                         << " columns were expected");
  }
  if (p >= 0 && size_type(p) != v.dim(2))
    VELMORINT_THROW_BADARG("Argument " << argnum << " was expected to be a three-dimensional array, with " << p
                                       << " elements in its third dimension (got " << v.dim(2) << ")");
  if (q >= 0 && size_type(q) != v.dim(3))
    VELMORINT_THROW_BADARG("Argument " << argnum << " was expected to be a four-dimensional array, with " << q
                                       << " elements in its fourth dimension (got " << v.dim(3) << ")");
}

void mexarg_in::check_trailing_dimension(int n) const {
  array_shape v(arg);
  size_type last = v.dim(-1);
  if (last == size_type(n)) return;
  std::stringstream s;
  s << "The trailing dimension of argument " << argnum << " (an array of size " << v << ")"
    << " has " << last << " elements, " << n << " were expected";
  // The hint is given when the first dimension would have fitted: a 3x10 array with n = 3 has a
  // trailing dimension of 10, and its transpose would pass.
  if (v.ndim() == 2 && v.dim(0) == size_type(n)) s << "\n You should probably transpose your array..";
  throw velmorint_bad_arg(s.str());
}

sparse_storage::t_cscref_r mexarg_in::to_sparse_csc_real() const {
  if (arg->storage.type != VMI_SPARSE)
    VELMORINT_THROW_BADARG("Argument " << argnum << " was expected to be a sparse matrix");
  if (vmi_array_is_complex(arg)) VELMORINT_THROW_BADARG("Argument " << argnum << " cannot be a complex sparse matrix");
  // The temporary storage is gone once this returns, so the view rests on the host's record and
  // must not be used after that record is released.
  return sparse_storage(arg).real_csc();
}

sparse_storage::t_cscref_c mexarg_in::to_sparse_csc_complex() const {
  if (arg->storage.type != VMI_SPARSE)
    VELMORINT_THROW_BADARG("Argument " << argnum << " was expected to be a sparse matrix");
  // A real matrix is refused rather than promoted, so the caller must choose between this and
  // to_sparse_csc_real beforehand, for instance with is_complex.
  if (!vmi_array_is_complex(arg)) VELMORINT_THROW_BADARG("Argument " << argnum << " cannot be a real sparse matrix");
  return sparse_storage(arg).cplx_csc();
}

psparse_storage mexarg_in::to_sparse() const {
  if (arg->storage.type == VMI_SPARSE) return std::make_shared<sparse_storage>(arg);
  id_type id, cid;
  // A dense matrix given where a sparse one is wanted is the usual slip: say what is wanted.
  to_velmor_object(&id, &cid, "a sparse matrix is wanted here, native or a vmSpmat handle");
  if (cid != SPMAT_CLASS_ID) VELMORINT_THROW_BADARG("Argument " << argnum << " was expected to be a sparse matrix");
  return to_velmorint_gsparse()->shared_storage();
}

velmorint_gsparse *mexarg_in::to_velmorint_gsparse() const {
  // A native matrix gets its own message, because the generic one about a wrong type would not
  // tell the user that a handle is needed.
  if (arg->storage.type == VMI_SPARSE)
    VELMORINT_THROW_BADARG("Argument " << argnum
                                       << " was expected as a VELMOR sparse matrix, not a native sparse matrix");
  id_type id, cid;
  to_velmor_object(&id, &cid);
  if (cid != SPMAT_CLASS_ID) VELMORINT_THROW_BADARG("Argument " << argnum << " was expected to be a sparse matrix");
  velmor_object *o = workspace().object(id, name_of_velmorint_class_id(cid));
  check_object_class(cid, o);
  // The static cast is valid because the object's class was confirmed just above.
  return static_cast<velmorint_gsparse *>(o);
}

dal::bit_vector mexarg_in::to_bit_vector(const dal::bit_vector *allowed, int shift) const {
  iarray v = to_iarray();
  dal::bit_vector b;
  for (int x : v) {
    // The sum is made in 64 bits, so a value near INT_MAX plus a positive shift cannot overflow.
    long long y = (long long)x + shift;
    // With a shift of -1, a user value of 0 gives y = -1 and the message asks for values of at
    // least 1. This also has to come before the test against allowed, as the cast there would turn
    // a negative y into a huge index.
    if (y < 0 || y > 1000000000)
      VELMORINT_THROW_BADARG("Argument " << argnum << " should only contain values greater or equal to " << -shift
                                         << " ([found " << x << ")");
    if (allowed && !allowed->is_in(dal::size_type(y)))
      VELMORINT_THROW_BADARG("Argument " << argnum << " is not a valid set (contains values not allowed, such as "
                                         << x << ")");
    // Repeated values fall together here, and their order is lost; to_sub_index keeps both.
    b.add(dal::size_type(y));
  }
  return b;
}

lavo::sub_index mexarg_in::to_sub_index() const {
  // The length is free, but a matrix is refused. No upper limit is applied, since the size of the
  // indexed matrix is not known here; check_sub_index makes that test.
  iarray v = to_iarray(-1);
  const int base = base_index();
  std::vector<lavo::size_type> list(v.size());
  for (size_type i = 0; i < v.size(); ++i) {
    // Below the base an index names nothing, and as an unsigned value it would ask the
    // reverse index for billions of entries.
    if ((long long)v[i] < base)
      VELMORINT_THROW_BADARG("Argument " << argnum << " should only contain indices greater or equal to " << base
                                         << " (found " << v[i] << ")");
    list[i] = lavo::size_type(v[i] - base);
  }
  return lavo::sub_index(list);
}

void check_sub_index(const lavo::sub_index &si, lavo::size_type size) {
  // An empty set fits any size and is accepted before last() is asked for. The test relies on
  // last() being the largest index.
  if (si.size() == 0 || si.last() < size) return;
  const long long base = base_index();
  // For a size of 10 and base 1 the range is shown as 1..10. Signed arithmetic makes a size of 0
  // with base 0 read as 0..-1 instead of wrapping around.
  VELMORINT_THROW_BADARG("wrong matrix sub index: " << si.last() + base << " not in range [" << base << ".."
                                                    << (long long)size + base - 1 << "]");
}

// ---------------------------------------------------------------------------------------
// Input list.

mexargs_in::mexargs_in(int n, const vmi_array *const *p, bool use_cell_)
    : in(p), nb_arg(n < 0 ? 0 : n), use_cell(use_cell_) {
  if (use_cell) {
    // A wrong count or a null record is a mistake of the calling code, hence the internal error; a
    // record of another type is the user's mistake and gets a normal message.
    if (n != 1 || !p || !p[0]) VELMORINT_INTERNAL_ERROR;
    if (p[0]->storage.type != VMI_CELL) throw velmorint_bad_arg("Need a argument of type list");
    const auto &cell = p[0]->storage.vmi_storage_u.data_cell;
    // Only the pointers are copied, and the items stay with the cell. The list of inputs then
    // points into this vector, which must therefore not be changed or resized afterwards.
    cell_items.assign(cell.data_cell_val, cell.data_cell_val + cell.data_cell_len);
    in = cell_items.data();
    nb_arg = int(cell_items.size());
  }
  // The set holds the positions not yet consumed: popping removes the lowest one, and remaining()
  // is its cardinality.
  if (nb_arg > 0) idx.add_range(0, dal::size_type(nb_arg));
}

mexargs_in::~mexargs_in() = default;

void mexargs_in::check() const {
  if (idx.card() == 0) VELMORINT_INTERNAL_ERROR;
}

const vmi_array *mexargs_in::pop_array(dal::size_type *pos) {
  check();
  dal::size_type i = idx.first_true();
  idx.sup(i);
  if (pos) *pos = i;
  return in[i];
}

mexarg_in &mexargs_in::pop() {
  dal::size_type pos = 0;
  const vmi_array *a = pop_array(&pos);
  // The number is the original position plus one, however many arguments have been popped. In list
  // mode it counts the items of the cell.
  last = mexarg_in(a, int(pos) + 1);
  return last;
}

mexarg_in mexargs_in::front() const {
  check();
  dal::size_type i = idx.first_true();
  return mexarg_in(in[i], int(i) + 1);
}

// ---------------------------------------------------------------------------------------
// Output slot.

void mexarg_out::store(vmi_array *r) {
  // A slot may be filled more than once: the earlier record is released first, contents and then
  // the record itself. For that reason r must not be the record already in the slot.
  if (*slot_) {
    vmi_array_destroy(*slot_);
    vmi_free(*slot_);
  }
  *slot_ = r;
}

void mexarg_out::from_object_id(id_type id, id_type class_id) {
  // A record with no dimensions holds one element, which is why index 0 can be written.
  vmi_array *r = checked_vmi_array_create(0, nullptr, VMI_OBJID, 0);
  vmi_objid_get_data(r)[0] = vmi_object_id{id, class_id};
  store(r);
}

void mexarg_out::from_object_id(const std::vector<id_type> &ids, id_type class_id) {
  vmi_array *r = checked_vmi_array_create(uint32_t(ids.size()), VMI_OBJID, 0);
  vmi_object_id *h = vmi_objid_get_data(r);
  for (size_t i = 0; i < ids.size(); ++i) h[i] = vmi_object_id{ids[i], class_id};
  store(r);
}

void mexarg_out::from_integer(int i) {
  // A host that does not want INT32 gets a DOUBLE, which holds every int exactly.
  if (!current_interface_config().integers_as_int32) return from_scalar(i);
  vmi_array *r = checked_vmi_array_create(0, nullptr, VMI_INT32, 0);
  vmi_int32_get_data(r)[0] = i;
  store(r);
}

void mexarg_out::from_scalar(double x) {
  vmi_array *r = checked_vmi_array_create(0, nullptr, VMI_DOUBLE, 0);
  vmi_double_get_data(r)[0] = x;
  store(r);
}

void mexarg_out::from_string(const std::string &s) {
  vmi_array *r = checked_vmi_array_create(uint32_t(s.size()), VMI_CHAR, 0);
  // Skipped for an empty string because memcpy needs valid pointers even for zero bytes. The
  // record's size gives the length, so no terminator is written.
  if (!s.empty()) std::memcpy(vmi_char_get_data(r), s.data(), s.size());
  store(r);
}

void mexarg_out::from_bit_vector(const dal::bit_vector &set, int shift) {
  const size_type n = set.card();
  iarray w = create_iarray_h(n);
  size_type k = 0;
  for (dal::size_type i : set) {
    // The record was sized from card(), so this stops a write past its end should the iteration
    // yield more members; the test after the loop catches fewer. With a shift of 1, the set {0, 3}
    // is output as 1, 4.
    if (k >= n) VELMORINT_INTERNAL_ERROR;
    w[k++] = int(i) + shift;
  }
  if (k != n) VELMORINT_INTERNAL_ERROR;
}

void mexarg_out::from_small_vector(const bgeot::base_node &v) {
  darray w = create_darray_h(v.size());
  std::copy(v.begin(), v.end(), w.begin());
}

namespace {

// Copies a compressed-column view into a new sparse record (line starts rebased to 0).
template <typename REF> vmi_array *native_copy(const REF &c, bool cplx) {
  // A view may start inside larger arrays. With jc = 5, 7, 9, base is 5 and nnz is 4: the new
  // starts are 0, 2, 4, and indices and values are read from position 5 onwards.
  const lavo::size_type base = c.jc[0], nnz = c.jc[c.nc] - base;
  vmi_array *r = checked_vmi_array_create_sparse(nnz, c.nr, c.nc, cplx);
  vmi_sparse &sp = r->storage.vmi_storage_u.sp;
  if (!sp.pr || !sp.ir || !sp.jc) VELMORINT_INTERNAL_ERROR;
  // Fresh blocks written once: huge pages spare most of the first-touch faults.
  dal::advise_large_block(sp.ir, size_t(nnz) * sizeof(int32_t));
  dal::advise_large_block(sp.pr, size_t(nnz) * sizeof(*c.pr));
  for (lavo::size_type j = 0; j <= c.nc; ++j) sp.jc[j] = int32_t(c.jc[j] - base);
  // This is a raw copy, so the view's row indices must be 32 bits wide like the record's.
  std::memcpy(sp.ir, c.ir + base, size_t(nnz) * sizeof(int32_t));
  // In the complex case an element of c.pr is a std::complex<double>, so real and imaginary parts
  // are copied as interleaved pairs.
  std::memcpy(sp.pr, c.pr + base, size_t(nnz) * sizeof(*c.pr));
  return r;
}

} // namespace

void mexarg_out::from_sparse(sparse_storage &storage, int fmt) {
  // The host's preference is resolved first, leaving 1 for a new object; the code below treats any
  // other value as a request for a native record.
  if (fmt == 2) fmt = current_interface_config().native_sparse_output ? 0 : 1;
  if (fmt == 1) {
    // The swap hands the matrix over without copying it and leaves the caller with the new
    // object's empty storage.
    from_new_gsparse().swap(storage);
    return;
  }
  // native_copy reads only the compressed-column form, so the storage is converted first whatever
  // format it held.
  storage.to_csc();
  vmi_array *r = storage.is_complex() ? native_copy(storage.cplx_csc(), true) : native_copy(storage.real_csc(), false);
  store(r);
  // Released only after the copy is in its slot. The caller's storage is thus used up on this path
  // as well.
  storage.deallocate(sparse_storage::CSC, storage.value_type());
}

void mexarg_out::from_sparse(sparse_storage::t_wscmat_r &m, int fmt) {
  sparse_storage tmp;
  // The temporary may die at the end of this function because from_sparse has by then either
  // copied its contents or swapped them into a workspace object.
  tmp.take_real_wsc(m);
  from_sparse(tmp, fmt);
}

void mexarg_out::from_sparse(sparse_storage::t_wscmat_c &m, int fmt) {
  sparse_storage tmp;
  tmp.take_complex_wsc(m);
  from_sparse(tmp, fmt);
}

void mexarg_out::from_new_object(velmor_object *o) {
  id_type id;
  try {
    // The workspace takes ownership once this returns, and a failure deletes o below. In neither
    // case may the caller delete it.
    id = workspace().push_object(o);
  } catch (...) {
    delete o;
    throw;
  }
  // Should the handle fail, the object goes with the command's other new objects.
  from_object_id(id, o->class_id());
}

sparse_storage &mexarg_out::from_new_gsparse() {
  velmorint_gsparse *gs = new velmorint_gsparse();
  from_new_object(gs);
  return gs->storage();
}

vmi_array *mexarg_out::vector_record(unsigned n, bool horizontal, int32_t type, int is_complex) {
  vmi_array *r;
  // For n = 4 the record has the single dimension 4, or is 1x4, or 4x1. The host's wish for
  // one-dimensional vectors overrides the orientation asked for.
  if (current_interface_config().vectors_as_1d) r = checked_vmi_array_create(n, type, is_complex);
  else if (horizontal) r = checked_vmi_array_create(1u, n, type, is_complex);
  else r = checked_vmi_array_create(n, 1u, type, is_complex);
  // Stored before the caller builds its view, so the record is released with the output list if
  // something throws later.
  store(r);
  return r;
}

darray mexarg_out::create_darray_h(unsigned n) { return darray(vector_record(n, true, VMI_DOUBLE, 0)); }
darray mexarg_out::create_darray_v(unsigned n) { return darray(vector_record(n, false, VMI_DOUBLE, 0)); }
iarray mexarg_out::create_iarray_h(unsigned n) { return iarray(vector_record(n, true, VMI_INT32, 0)); }
carray mexarg_out::create_carray_h(unsigned n) { return carray(vector_record(n, true, VMI_DOUBLE, 1)); }
carray mexarg_out::create_carray_v(unsigned n) { return carray(vector_record(n, false, VMI_DOUBLE, 1)); }

// The returned array refers to the record now in the slot, and storing anything else in that slot
// frees it.
darray mexarg_out::create_darray(unsigned m, unsigned n) {
  vmi_array *r = checked_vmi_array_create(m, n, VMI_DOUBLE, 0);
  store(r);
  return darray(r);
}

darray mexarg_out::create_darray(unsigned m, unsigned n, unsigned p) {
  const uint32_t dims[3] = {m, n, p};
  vmi_array *r = checked_vmi_array_create(3, dims, VMI_DOUBLE, 0);
  store(r);
  return darray(r);
}

namespace {

vmi_array *record_of_shape(const array_shape &shape, int is_complex) {
  uint32_t dims[array_shape::max_dims];
  // The cast is there because dim() takes a signed position, with -1 meaning the last dimension.
  for (size_type i = 0; i < shape.ndim(); ++i) dims[i] = shape.dim(int(i));
  return checked_vmi_array_create(shape.ndim(), dims, VMI_DOUBLE, is_complex);
}

} // namespace

darray mexarg_out::create_darray(const array_shape &shape) {
  vmi_array *r = record_of_shape(shape, 0);
  store(r);
  return darray(r);
}

iarray mexarg_out::create_iarray(unsigned m, unsigned n) {
  vmi_array *r = checked_vmi_array_create(m, n, VMI_INT32, 0);
  store(r);
  return iarray(r);
}

carray mexarg_out::create_carray(unsigned m, unsigned n) {
  vmi_array *r = checked_vmi_array_create(m, n, VMI_DOUBLE, 1);
  store(r);
  return carray(r);
}

carray mexarg_out::create_carray(const array_shape &shape) {
  vmi_array *r = record_of_shape(shape, 1);
  store(r);
  return carray(r);
}

// ---------------------------------------------------------------------------------------
// Output list.

mexargs_out::mexargs_out(int nargout_) : nargout(nargout_) {}

mexargs_out::~mexargs_out() {
  // The records are not freed on this path, as they have been taken through output_buffer() by
  // then.
  if (okay) {
    workspace().commit_newly_created_objects();
    return;
  }
  for (vmi_array *&r : out) {
    vmi_array_destroy(r);
    vmi_free(r);
    r = nullptr;
  }
  try {
    workspace().delete_newly_created_objects();
  } catch (...) {
    // A destructor must not throw; the command's own error is already on its way.
  }
}

void mexargs_out::check() {
  // With nargout = 2 the third pop fails. With nargout = 0 the first still passes, because idx is
  // 0.
  if (nargout != -1 && idx >= nargout && idx != 0) VELMORINT_INTERNAL_ERROR;
  while (int(out.size()) <= idx) out.push_back(nullptr);
}

mexarg_out mexargs_out::pop() {
  check();
  // The mexarg_out keeps the address of its slot. Growing a deque at the end leaves references to
  // its elements valid, so an output popped earlier can still be filled after later pops; a vector
  // would break this.
  mexarg_out a(&out[size_t(idx)], idx + 1);
  ++idx;
  return a;
}

void mexargs_out::return_object_ids(const std::vector<id_type> &ids, id_type class_id) {
  const id_type none = id_type(-1);
  // The ids {7, -1, 3, 7} give the handles 3, 7 and, with base 1, the positions 2, -1, 1, 2.
  std::vector<id_type> u(ids);
  std::sort(u.begin(), u.end());
  u.erase(std::unique(u.begin(), u.end()), u.end());
  // Only the last entry is examined, which relies on id_type(-1) sorting after the real ids;
  // duplicates are already gone, so one removal is enough.
  if (!u.empty() && u.back() == none) u.pop_back();
  pop().from_object_id(u, class_id);
  // The pop above has already advanced idx, so a nargout of 0 or 1 ends here when nothing was
  // popped before, while -1 goes on to the second output.
  if (nargout != -1 && std::max(nargout, 1) == idx) return;
  iarray w = pop().create_iarray_h(unsigned(ids.size()));
  const int base = base_index();
  // Each id other than -1 is present in u, so the binary search lands on the id itself and not
  // merely next to it.
  for (size_t i = 0; i < ids.size(); ++i)
    w[size_type(i)] = ids[i] == none ? -1 : int(std::lower_bound(u.begin(), u.end(), ids[i]) - u.begin()) + base;
}

// ---------------------------------------------------------------------------------------

void for_each_object_argument(mexargs_in &in, mexargs_out &out, void (workspace_stack::*op)(id_type)) {
  if (in.remaining() == 0) throw velmorint_bad_arg("Wrong number of input arguments, should be at least 1.");
  // An output count of -1 or 0 is accepted, and the count is not tested at all when the single
  // output is implicit.
  if (!out.is_one_output_implicit() && out.narg() != -1 && out.narg() != 0)
    throw velmorint_bad_arg("No output argument needed.");
  workspace_stack &ws = workspace();
  while (in.remaining()) {
    // Looked at without being consumed, because the kind of argument decides which conversion is
    // applied to the popped one. Each branch below pops one argument or throws, so the loop ends.
    mexarg_in a = in.front();
    id_type id;
    if (a.is_object_id()) {
      // Going through the object instead of taking the handle's id directly checks the handle's
      // class before op is applied.
      id = in.pop().to_workspace_object()->get_id();
    } else if (a.is_integer()) {
      id = id_type(in.pop().to_integer());
      // The object itself is not needed; the lookup is made for its check of the id before op
      // receives it.
      ws.object(id);
    } else {
      VELMORINT_THROW_BADARG("Argument " << a.argnum << " should be an object handle or an object id, not a "
                                         << vmi_array_type_name(a.arg));
    }
    (ws.*op)(id);
  }
}

} // namespace velmorint
