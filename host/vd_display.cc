// The shell's display of Vudavo values. Doubles use 17 significant digits so that
// a displayed result reads back exactly; matrices show one row per line.
#include "vd_state.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace vdh {

namespace {

// The checks for NaN and infinity come first because the text printf gives them varies between
// platforms. The longest 17-digit result, such as -1.7976931348623157e+308, has 24 characters, so
// it fits buf. A value like 0.1 appears as 0.10000000000000001.
std::string num(double x) {
  if (std::isnan(x)) return "Nan";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// The sign comes from the sign bit and the magnitude from fabs, so a negative zero imaginary part
// still shows: (1, -0.0) gives "1-0i", where a test for im < 0 would print a plus.
std::string complex_num(double re, double im) {
  std::string s = num(re);
  s += std::signbit(im) ? "-" : "+";
  return s + num(std::fabs(im)) + "i";
}

std::string size_text(int rows, int cols) {
  return std::to_string(rows) + "x" + std::to_string(cols);
}

// Column-major cells laid out as right-aligned columns, one line per row.
std::vector<std::string> grid(int rows, int cols, const std::vector<std::string> &cells) {
  // First pass: each column gets the width of its own widest cell. cells must hold rows * cols
  // texts; with 2 rows, the cell at row 1, column 2 (from 0) is number 2 * 2 + 1 = 5.
  std::vector<size_t> width(cols, 0);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i)
      width[j] = std::max(width[j], cells[static_cast<size_t>(j) * rows + i].size());
  std::vector<std::string> lines;
  for (int i = 0; i < rows; ++i) {
    std::string line;
    for (int j = 0; j < cols; ++j) {
      const std::string &c = cells[static_cast<size_t>(j) * rows + i];
      if (j) line += "  ";
      line += std::string(width[j] - c.size(), ' ') + c;
    }
    lines.push_back(line);
  }
  return lines;
}

// Quoted as the shell reads strings: an inner double quote is doubled.
std::string quoted(const std::string &s) {
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string int_type_name(int precision) {
  switch (precision) {
  case VD_INT8: return "int8";
  case VD_INT16: return "int16";
  case VD_INT32: return "int32";
  case VD_UINT8: return "uint8";
  case VD_UINT16: return "uint16";
  case VD_UINT32: return "uint32";
  }
  return "int?";
}

// An mlist's type name and field names, from its first item when that is strings.
std::vector<std::string> field_names(const value &v) {
  // The first string is the type name and the later ones name the fields, so names[i] labels
  // items[i] directly, without an offset.
  if (!v.items.empty() && v.items[0].type == VD_STRINGS) return v.items[0].strs;
  return {};
}

// Accepting rows <= 1 lets an empty 0x0 matrix through as well as a row vector; row_text then
// prints it as "[]".
bool is_real_row(const value &v) { return v.type == VD_DOUBLE && !v.complex && v.rows <= 1; }

std::string row_text(const value &v) {
  if (v.re.size() == 1) return num(v.re[0]);
  std::string s = "[";
  for (size_t k = 0; k < v.re.size(); ++k) s += (k ? " " : "") + num(v.re[k]);
  return s + "]";
}

// Declared early because show, show_list and show_hypermat call each other for nested values.
void show(const value &v, const std::string &label, int indent, std::string &out);

// With a label and no head the first line ends in " =", and with neither there is no first line at
// all. Body lines are indented two spaces beyond it.
void emit(const std::string &label, int indent, const std::string &head,
          const std::vector<std::string> &body, std::string &out) {
  std::string pad(indent, ' ');
  if (!label.empty())
    out += pad + label + (head.empty() ? " =" : " = " + head) + "\n";
  else if (!head.empty())
    out += pad + head + "\n";
  for (const std::string &line : body) out += pad + "  " + line + "\n";
}

// Entries [from, from + rows * cols) of a dense matrix, as a rows x cols matrix of its kind.
value slice(const value &m, size_t from, int rows, int cols) {
  // Copying the whole value keeps its type, precision and complex flag, so show prints the page as
  // it would any matrix of that kind.
  value s = m;
  s.rows = rows;
  s.cols = cols;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  auto cut = [&](auto &part) {
    // Only the vectors that the kind of matrix uses hold data; the others are empty and have no
    // range to cut.
    if (part.empty()) return;
    using T = typename std::decay_t<decltype(part)>::value_type;
    // The cut goes into a new vector first, since a vector may not be assigned from iterators into
    // itself.
    part = std::vector<T>(part.begin() + static_cast<std::ptrdiff_t>(from),
                          part.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  cut(s.re);
  cut(s.im);
  cut(s.bools);
  cut(s.ints);
  cut(s.strs);
  return s;
}

// An N-d array as its size, then each of its matrices G(:, :, k, ...) in column order.
void show_hypermat(const value &v, const std::vector<size_t> &dims, const std::string &label, int indent,
                   std::string &out) {
  const value &entries = v.items[2];
  const size_t count = static_cast<size_t>(entries.rows) * static_cast<size_t>(entries.cols);
  if (count == 0) {
    emit(label, indent, "[](" + dims_text(dims) + ")", {}, out);
    return;
  }
  emit(label, indent, dims_text(dims) + " array", {}, out);
  const int rows = static_cast<int>(dims[0]), cols = dims.size() > 1 ? static_cast<int>(dims[1]) : 1;
  const size_t page = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // Counted from 0, and shown with 1 added in the page label.
  std::vector<size_t> at(dims.size(), 0);  // the page's indices past the first two
  for (size_t from = 0; from < count; from += page) {
    std::string name = "(:,:";
    for (size_t k = 2; k < dims.size(); ++k) name += "," + std::to_string(at[k] + 1);
    show(slice(entries, from, rows, cols), name + ")", indent + 2, out);
    // Steps the indices like an odometer: an index that reaches its size returns to 0 and carries
    // into the next, otherwise the loop stops. For 2x2x2x3 the labels run (:,:,1,1), (:,:,2,1),
    // (:,:,1,2) and so on.
    for (size_t k = 2; k < dims.size() && ++at[k] == dims[k]; ++k) at[k] = 0;
  }
}

void show_list(const value &v, const std::string &label, int indent, std::string &out) {
  std::vector<size_t> dims;
  // Tried before the generic listing, which would otherwise show the array as a list with separate
  // dims and entries items.
  if (hypermat_dims(v, dims)) {
    show_hypermat(v, dims, label, indent, out);
    return;
  }
  std::vector<std::string> names;
  std::string head;
  size_t first = 0;
  if (v.type == VD_LIST) {
    head = "list of " + std::to_string(v.items.size());
  } else {
    names = field_names(v);
    std::string kind = v.type == VD_MLIST ? "mlist" : "tlist";
    // An object handle fits on one line, such as objid(id=3, cid=7). If the item count or either
    // id item differs from this shape, the value is listed field by field below.
    if (!names.empty() && names[0] == "objid" && v.items.size() == 3 && is_real_row(v.items[1]) &&
        is_real_row(v.items[2])) {
      emit(label, indent,
           "objid(id=" + row_text(v.items[1]) + ", cid=" + row_text(v.items[2]) + ")", {}, out);
      return;
    }
    head = names.empty() ? kind : kind + " " + quoted(names[0]);
    // The names item is skipped because the head and the labels already show it. Without names,
    // item 0 is listed like the rest.
    first = names.empty() ? 0 : 1;
  }
  emit(label, indent, head, {}, out);
  for (size_t i = first; i < v.items.size(); ++i) {
    // Items with no name, or an empty one, are labelled by position from 1, as are those of a
    // plain list.
    std::string item_label =
        i < names.size() && !names[i].empty() ? names[i] : "(" + std::to_string(i + 1) + ")";
    show(v.items[i], item_label, indent + 2, out);
  }
}

void show(const value &v, const std::string &label, int indent, std::string &out) {
  size_t count = static_cast<size_t>(v.rows) * static_cast<size_t>(v.cols);
  std::vector<std::string> cells;
  switch (v.type) {
  case 0: emit(label, indent, "(unfilled)", {}, out); return;
  case VD_DOUBLE:
    if (count == 0) {
      // An empty matrix with one nonzero dimension keeps its size: 0x3 shows as "[](0x3)", 0x0 as
      // "[]".
      emit(label, indent, v.rows == 0 && v.cols == 0 ? "[]" : "[](" + size_text(v.rows, v.cols) + ")", {}, out);
      return;
    }
    for (size_t k = 0; k < count; ++k)
      cells.push_back(v.complex ? complex_num(v.re[k], v.im[k]) : num(v.re[k]));
    if (count == 1) emit(label, indent, cells[0], {}, out);
    else emit(label, indent, "", grid(v.rows, v.cols, cells), out);
    return;
  case VD_BOOLEAN:
    if (count == 0) { emit(label, indent, "boolean []", {}, out); return; }
    for (int b : v.bools) cells.push_back(b ? "T" : "F");
    if (count == 1) emit(label, indent, cells[0], {}, out);
    else emit(label, indent, "", grid(v.rows, v.cols, cells), out);
    return;
  case VD_INTEGER: {
    std::string t = int_type_name(v.precision);
    for (int64_t x : v.ints) cells.push_back(std::to_string(x));
    if (count == 0) emit(label, indent, t + "([])", {}, out);
    else if (count == 1) emit(label, indent, t + "(" + cells[0] + ")", {}, out);
    else emit(label, indent, t, grid(v.rows, v.cols, cells), out);
    return;
  }
  case VD_STRINGS:
    for (const std::string &s : v.strs) cells.push_back(quoted(s));
    if (count == 0) emit(label, indent, "strings []", {}, out);
    else if (count == 1) emit(label, indent, cells[0], {}, out);
    else emit(label, indent, "", grid(v.rows, v.cols, cells), out);
    return;
  case VD_SPARSE: {
    std::vector<std::string> body;
    // entry_rows, col_pos and the values run in parallel, one element per stored entry, so each
    // line reads "(row,column) value" in stored order.
    for (size_t k = 0; k < v.col_pos.size(); ++k)
      body.push_back("(" + std::to_string(v.entry_rows[k]) + "," + std::to_string(v.col_pos[k]) + ") " +
                     (v.complex ? complex_num(v.re[k], v.im[k]) : num(v.re[k])));
    emit(label, indent, std::string(v.complex ? "complex " : "") + "sparse " + size_text(v.rows, v.cols), body, out);
    return;
  }
  case VD_POLY: {
    std::string c;
    for (size_t k = 0; k < v.re.size(); ++k) c += (k ? " " : "") + num(v.re[k]);
    emit(label, indent, "polynomial in " + v.poly_var + " [" + c + "]", {}, out);
    return;
  }
  case VD_LIST:
  case VD_TLIST:
  case VD_MLIST: show_list(v, label, indent, out); return;
  }
  // Reached only by type numbers without a case above, since each case returns.
  emit(label, indent, "(value of type " + std::to_string(v.type) + ")", {}, out);
}

} // namespace

std::string display(const value &v, const std::string &name) {
  std::string out;
  show(v, name, 0, out);
  return out;
}

} // namespace vdh
