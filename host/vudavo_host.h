// The host side of the Vudavo stand-in: values as a Vudavo user sees them, and the
// call of a toolbox function exactly as the interpreter makes it (arguments pushed
// at positions 1..Rhs, Fin/Rhs/Lhs set, the gateway entry called, outputs read
// from the LhsVar entries). Used by tests, examples, benchmarks and the shell.
#ifndef VUDAVO_HOST_H
#define VUDAVO_HOST_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vdh {

struct value;

/// The items of a list value, used like a std::vector<value>. Copies share one array
/// until either is changed (any non-const access detaches), so a list nested in another
/// costs what it adds: l1 = list(l0), l2 = list(l1), ... take linear memory, not quadratic.
class value_list {
public:
  value_list() = default;
  value_list(const std::vector<value> &items);  // NOLINT: converts like the vector it replaces
  value_list(std::initializer_list<value> items);

  std::size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  const value &operator[](std::size_t i) const;
  value &operator[](std::size_t i);
  const value &at(std::size_t i) const;
  value &at(std::size_t i);
  const value *begin() const;
  const value *end() const;
  value *begin();
  value *end();
  void push_back(const value &x);
  void resize(std::size_t n);
  void reserve(std::size_t n);
  void clear() { p_.reset(); }

  friend bool operator==(const value_list &a, const value_list &b);

private:
  std::vector<value> &own();
  std::shared_ptr<std::vector<value>> p_;
};

/// One Vudavo value. Matrices are column-major.
struct value {
  int type = 1;                // Vudavo type number (vd_type): 1, 2, 4, 5, 8, 10, 15, 16, 17;
                               // 0 for a list item that a writer left unfilled
  int rows = 0, cols = 0;      // matrices of every kind (not lists)
  bool complex = false;        // types 1 and 5
  std::vector<double> re, im;  // type 1 entries; type 5 values (row by row); type 2 coefficients
  std::vector<int> bools;      // type 4, 0 or 1
  int precision = 4;           // type 8: vd_int_precision
  std::vector<int64_t> ints;   // type 8 entries
  std::vector<int> entry_rows; // type 5: the 1-based row of each entry (the storage follows
                               // the entries, never the row count)
  std::vector<int> col_pos;    // type 5: 1-based columns, entries row by row
  std::vector<std::string> strs;  // type 10
  value_list items;            // types 15, 16, 17
  std::string poly_var = "s";  // type 2
  // (A new field is also copied by without_items in vd_state.cc.)
};

// Builders.
value dbl(double x);
value dbl(int rows, int cols, const std::vector<double> &colmajor);
value dbl_rows(const std::vector<std::vector<double>> &rows);   // [1 2; 3 4] as {{1,2},{3,4}}
value cplx(int rows, int cols, const std::vector<std::complex<double>> &colmajor);
value empty();                                                   // [] (0 by 0 double)
value boolean(int rows, int cols, const std::vector<int> &colmajor);
value integer(int precision, int rows, int cols, const std::vector<int64_t> &colmajor);
value str(const std::string &s);
value strings(int rows, int cols, const std::vector<std::string> &colmajor);
/// Sparse m by n from 1-based (i, j, v) triplets; duplicates are summed, zeros kept.
value sparse(int m, int n, const std::vector<int> &i, const std::vector<int> &j,
             const std::vector<double> &v);
value sparse_complex(int m, int n, const std::vector<int> &i, const std::vector<int> &j,
                     const std::vector<std::complex<double>> &v);
value list(const std::vector<value> &items);
value mlist(const std::vector<value> &items);
value tlist(const std::vector<value> &items);
value poly(const std::vector<double> &coeffs, const std::string &var = "s");
/// An object handle: mlist(["objid","id","cid"], ids, cids).
value objid(const std::vector<double> &ids, const std::vector<double> &cids);

/// An N-dimensional array as the environment holds one: an mlist typed
/// ["hm", "dims", "entries"], its dimensions an int32 row (or whole doubles), its entries a
/// dense matrix of their product's count, in column order (first dimension fastest).
/// True, and `dims` set, when v is one; false (dims untouched) otherwise.
bool hypermat_dims(const value &v, std::vector<std::size_t> &dims);
/// Dimensions as the shell writes them: "2x3x4".
std::string dims_text(const std::vector<std::size_t> &dims);
/// The N-d array of `dims` over the dense `entries` (their count the dimensions'
/// product): real ones as a column, complex ones as a row, as toolbox outputs hold them.
value hypermat(const std::vector<std::size_t> &dims, value entries);

/// Dense copy of a double or sparse value (real parts), column-major.
std::vector<double> full(const value &v);
bool operator==(const value &a, const value &b);
inline bool operator!=(const value &a, const value &b) { return !(a == b); }
/// A short description of a value's kind for messages ("a string matrix").
std::string kind_name(const value &v);
/// The shell's display of a value (doubles with 17 significant digits).
std::string display(const value &v, const std::string &name = "");

/// Outcome of one call.
struct call_result {
  bool ok = true;              // no Scierror was raised
  std::string error;           // every Scierror text of the call, as formatted, in order
  std::string printed;         // everything sciprint and printError wrote during the call
  std::vector<value> outputs;  // the variables named by LhsVar(1..Lhs), those set
  std::vector<int> lhsvar;     // the LhsVar entries as the function left them
  int error_code = 0;          // the code given to Scierror (77 for argument counts)
  std::vector<std::string> api_errors;  // every API error the host returned during the call
};

/// The toolbox's gateway entry, as a loaded toolbox exposes it.
using entry_fn = int (*)();
void set_entry(entry_fn f);

/// The function number of a toolbox function name in its gateway table (1-based),
/// or 0 when the name is not a toolbox function.
int function_number(const std::string &name);
/// The 62 toolbox function names in table order.
const std::vector<std::string> &function_names();

/// Calls toolbox function `name` with `args` and `lhs` requested outputs.
/// A name outside the table gives ok = false and "Undefined function: NAME" without
/// calling the entry. Outputs are read from LhsVar(1), LhsVar(2), ... up to the
/// first entry that is 0 or names no variable, whether or not an error was raised.
/// The stack stays as the call left it until the next call or reset().
/// Throws std::invalid_argument when an argument is malformed (a test's mistake).
call_result call(const std::string &name, const std::vector<value> &args, int lhs = 1);
/// The same with the table number set directly (numbers outside 1..62 included).
call_result call_number(int fin, const std::vector<value> &args, int lhs = 1);
/// Both again, the arguments' arrays taken over by the stack instead of copied.
call_result call(const std::string &name, std::vector<value> &&args, int lhs = 1);
call_result call_number(int fin, std::vector<value> &&args, int lhs = 1);

// Direct access to the interpreter, for tests of code that reads or writes
// variables outside a call (conversions, gateways called by hand).
/// Clears the stack, Fin/Rhs/Lhs, the LhsVar entries, the error, the printed text
/// and the API error record. Heap blocks and pending failures are kept.
void reset();
/// Sets variable `pos` (1..VD_MAX_VARS, any position) to a copy of v and returns
/// its address. Throws std::invalid_argument for a bad position or value.
int *put_var(int pos, const value &v);
bool has_var(int pos);
/// The variable at `pos`; throws std::out_of_range when there is none.
value get_var(int pos);
/// State recorded since the last reset() or call().
bool error_raised();
std::string error_text();
std::string printed_text();
std::vector<std::string> api_errors();

/// Heap blocks of MyHeapAlloc not yet released (0 after every correct call). The
/// block that pvApiCtx points at, the toolbox's lasting API context, is not counted.
long heap_live_blocks();

/// Makes the `nth` next call (1 = the next one) of the API function `api_name`
/// (for example "getMatrixOfDouble" or "createList") fail with an API error.
/// Cleared by clear_failures() and after it has fired.
void fail_api_call(const std::string &api_name, int nth = 1);
void clear_failures();

} // namespace vdh

#endif
