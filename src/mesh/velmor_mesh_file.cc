// The mesh text file: writer and token reader.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <unordered_set>
#include <sstream>

#include "core/core_error.h"
#include "core/bgeot_ftool.h"
#include "lavo/lavo_file_save.h"
#include "lavo/lavo_text_line.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_region_number.h"

namespace velmor {

void mesh::write_body(std::ostream &o) const {
  standard_locale guard(o);
  o.precision(16);
  o << "\nBEGIN POINTS LIST\n\n";
  for (size_type i : points_index()) {
    if (convex_to_point(i).empty()) continue;
    o << "  POINT  " << i;
    const base_node &x = points()[i];
    for (size_type k = 0; k < x.size(); ++k) o << "  " << x[k];
    o << '\n';
  }
  o << "\nEND POINTS LIST\n\n\n";
  o << "\nBEGIN MESH STRUCTURE DESCRIPTION\n\n";
  for (size_type ic : convex_index()) {
    o << "CONVEX " << ic << "    '" << bgeot::geotrans_name(trans_of_convex(ic)) << "'    ";
    for (size_type p : ind_points_of_convex(ic)) o << "  " << p;
    o << '\n';
  }
  o << "\nEND MESH STRUCTURE DESCRIPTION\n";
  for (size_type r : valid_region_ids_) {
    o << "BEGIN REGION " << r << "\n";
    region(r).print(o);
    o << "\n"
      << "END REGION " << r << "\n";
  }
}

void mesh::write_to_file(const std::string &name) const {
  const bool saved = lavo::save_whole_file(name, [&](std::ostream &o) {
    o << "% VELMOR MESH FILE \n";
    o << "% VELMOR VERSION " << "4.0" << "\n\n\n";
    write_body(o);
  });
  // A full disk or a vanished directory must not pass for a saved mesh.
  if (!saved) LAVO_THROW_ERROR("impossible to write to file '" << name << "'");
}

void mesh::read_from_file(const std::string &name) {
  lavo::bounded_text_file f(name);
  if (!f.is_open()) LAVO_THROW_ERROR("Mesh file '" << name << "' does not exist");
  read_from_stream(f);
}

namespace {

// The line of a position of the stream, counted from the reading's start; for messages.
long long line_at(std::istream &ist, std::streampos start, std::streamoff at) {
  ist.clear();
  ist.seekg(start);
  long long line = 1;
  std::streambuf *b = ist.rdbuf();
  for (std::streamoff k = std::streamoff(start); at < 0 || k < at; ++k) { // at < 0: the end
    const int c = b->sbumpc();
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  return line;
}

// The value of a whole number token (an optional sign, then decimal digits); false for
// any other token. Values beyond every table number are held at 2^32.
bool whole_number(const std::string &tok, long long &v) {
  std::size_t i = tok.size() > 1 && (tok[0] == '-' || tok[0] == '+') ? 1 : 0;
  if (i == tok.size()) return false;
  v = 0;
  for (std::size_t k = i; k < tok.size(); ++k) {
    if (tok[k] < '0' || tok[k] > '9') return false;
    if (v < (1LL << 32)) v = v * 10 + (tok[k] - '0');
  }
  if (v > (1LL << 32)) v = 1LL << 32;
  if (tok[0] == '-') v = -v;
  return true;
}

bool is_coordinate(const std::string &tok) {
  if (tok.empty()) return false;
  char c = tok[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

struct convex_entry {
  size_type ic;
  pgeometric_trans pgt;
  size_type first, count; // the point numbers in the shared list
  long long line;          // of its section, where it starts: for messages
};

struct point_entry {
  size_type id;
  size_type first, count; // the coordinates in the shared list
  long long line;
};

// Numbers of a file index tables sized by the largest: the file can hold numbers far
// beyond its count of entries (holes left by deletions) but not without limit, or a
// few bytes of text would ask for gigabytes.
size_type numbering_limit(std::size_t entries) { return size_type(std::min<std::size_t>(16 * entries + 65536, 2147483647u)); }

} // namespace

void mesh::read_from_stream(std::istream &ist) {
  standard_locale guard(ist);
  clear();
  ist.clear();
  const std::streampos start = ist.tellg();
  std::string tok;
  auto position = [&]() { return (long long)(std::streamoff)ist.tellg(); };
  // Lines are counted by the tokenizer from the start of each section (found by a
  // search, which does not count them), whose own line is looked for on errors only.
  long long lines = 0;
  std::streamoff section = 0;
  auto token = [&](bool to_up = true) {
    int n = 0;
    const int kind = bgeot::read_token(ist, tok, true, to_up, true, &n);
    lines += n;
    return kind;
  };
  auto line_of = [&](long long lines_in_section) { return line_at(ist, start, section) + lines_in_section; };
  // A number token of the text; what is not one is an error naming its line.
  auto number = [&](const char *what) {
    long long v = 0;
    if (!whole_number(tok, v))
      LAVO_THROW_ERROR("line " << line_of(lines) << " of the mesh text: '" << tok << "' is not " << what);
    return v;
  };
  // Read as unsigned 32-bit values, a minus sign wrapping as the numbered tables of the
  // library see it; numbers they cannot hold end the reading.
  auto table_index = [&](const char *what) {
    const size_type u = size_type(number(what));
    if (u > 2147483646u) LAVO_THROW_ERROR("out of range");
    return u;
  };
  auto absolute_index = [&](const char *what) {
    long long v = number(what);
    if (v < 0) v = -v;
    if (v > 2147483646LL) LAVO_THROW_ERROR("out of range");
    return size_type(v);
  };

  if (!bgeot::skip_to_word(ist, "BEGIN POINTS LIST")) LAVO_THROW_ERROR("Unexpected end of stream while reading mesh");
  section = position();
  // The entries first, the table after: it is sized by the numbers, which are checked
  // against the count of entries before.
  std::vector<point_entry> points_read;
  std::unordered_set<size_type> point_numbers;
  std::vector<double> coordinates;
  bool pending = false;
  for (;;) {
    if (!pending) token();
    pending = false;
    if (tok == "END") break;
    if (tok != "POINT") {
      if (!tok.empty()) LAVO_THROW_ERROR("Syntax error in file, at token '" << tok << "', pos=" << position());
      if (ist.eof()) LAVO_THROW_ERROR("Unexpected end of stream while reading mesh");
      continue;
    }
    token();
    const size_type id = table_index("a point number");
    if (!point_numbers.insert(id).second) LAVO_THROW_ERROR("Two points with the same index. loading aborted.");
    point_entry e{id, size_type(coordinates.size()), 0, lines};
    for (;;) {
      token();
      if (!is_coordinate(tok) || e.count >= 255) break;
      coordinates.push_back(std::strtod(tok.c_str(), nullptr));
      ++e.count;
    }
    pending = true;
    points_read.push_back(e);
  }
  const size_type point_limit = numbering_limit(points_read.size());
  for (const point_entry &e : points_read)
    if (e.id >= point_limit)
      LAVO_THROW_ERROR("line " << line_of(e.line) << " of the mesh text: point number " << e.id << " is far beyond the "
                               << points_read.size() << " points given (numbers below " << point_limit
                               << " are accepted)");
  std::unordered_set<size_type>().swap(point_numbers);
  dal::bit_vector read_points;
  for (const point_entry &e : points_read) {
    read_points.add(e.id);
    base_node P(e.count);
    for (size_type k = 0; k < e.count; ++k) P[k] = coordinates[e.first + k];
    const size_type w = add_point(P);
    if (w != e.id) {
      if (read_points.is_in(w))
        LAVO_THROW_ERROR("Two points [#" << e.id << " and #" << w << "] with the same coords " << P
                                         << ". loading aborted.");
      points().swap_points(w, e.id);
      swap_points(w, e.id);
    }
  }
  std::vector<point_entry>().swap(points_read);
  std::vector<double>().swap(coordinates);

  ist.clear();
  ist.seekg(start);
  if (!bgeot::skip_to_word(ist, "BEGIN MESH STRUCTURE DESCRIPTION")) LAVO_THROW_ERROR("This seems not to be a mesh file");
  section = position();
  lines = 0;
  // Entries in file order, their point numbers in one list: a file of millions of
  // convexes makes no allocation per convex.
  std::vector<convex_entry> convexes;
  std::vector<size_type> convex_points;
  std::map<std::string, pgeometric_trans> transformations;
  std::unordered_set<size_type> convex_numbers;
  for (;;) {
    token();
    if (tok == "END") break;
    if (tok == "CONVEX") {
      token();
      const long long at = lines;
      const size_type ic = absolute_index("a convex number");
      if (!convex_numbers.insert(ic).second) LAVO_THROW_ERROR("Negative or repeated index, loading aborted.");
      int kind = token(false);
      std::string name = tok;
      if (kind != bgeot::TOKEN_STRING) // an unquoted name runs to the next blank
        for (int c = ist.peek(); c != EOF && !std::isspace(c); c = ist.peek()) name.push_back(char(ist.get()));
      convexes.push_back(convex_entry{ic, pgeometric_trans(), size_type(convex_points.size()), 0, at});
      convex_entry &e = convexes.back();
      // Files name one or a few transformations many times: look each name up once.
      auto known = transformations.find(name);
      if (known == transformations.end()) known = transformations.emplace(name, bgeot::geotrans_from_name(name)).first;
      e.pgt = known->second;
      const size_type n = e.pgt->nb_points();
      for (size_type k = 0; k < n && !ist.eof(); ++k) {
        token();
        if (tok.empty()) break;
        const size_type p = absolute_index("a point number");
        // A convex on a point the file does not give would leave the mesh inconsistent.
        if (!read_points.is_in(p))
          LAVO_THROW_ERROR("convex " << ic << " uses point " << p << ", which the file does not define");
        convex_points.push_back(p);
        ++e.count;
      }
      if (e.count < n) {
        if (ist.eof()) break;
      }
      continue;
    }
    if (!tok.empty())
      LAVO_THROW_ERROR("Syntax error reading a mesh file  at pos " << position() << "(expecting 'CONVEX' or 'END', found '"
                                                                 << tok << "')");
    if (ist.eof()) LAVO_THROW_ERROR("Unexpected end of stream " << "(missing BEGIN MESH/END MESH ?)");
  }
  bgeot::expect_word(ist, "MESH STRUCTURE DESCRIPTION");

  std::stable_sort(convexes.begin(), convexes.end(),
                   [](const convex_entry &a, const convex_entry &b) { return a.ic < b.ic; });
  const size_type convex_limit = numbering_limit(convexes.size());
  if (!convexes.empty() && convexes.back().ic >= convex_limit) {
    const convex_entry &e = convexes.back();
    LAVO_THROW_ERROR("line " << line_of(e.line) << " of the mesh text: convex number " << e.ic << " is far beyond the "
                             << convexes.size() << " convexes given (numbers below " << convex_limit
                             << " are accepted)");
  }
  for (const convex_entry &e : convexes) {
    if (e.count < e.pgt->nb_points())
      LAVO_THROW_ERROR("Unexpected end of stream " << "(missing BEGIN MESH/END MESH ?)");
    const size_type w = add_convex(e.pgt, convex_points.begin() + e.first);
    if (w != e.ic) swap_convex(e.ic, w);
  }

  // Region blocks; a block of another kind (an embedding file's next section) is left
  // unread for its own reader.
  for (;;) {
    ist.clear();
    const std::streampos before = ist.tellg();
    token();
    const long long begin_at = lines;
    if (tok != "BEGIN") {
      ist.clear();
      ist.seekg(before);
      break;
    }
    token();
    if (tok != "REGION" && tok != "BOUNDARY") {
      ist.clear();
      ist.seekg(before);
      break;
    }
    token();
    const long long number_read = number("a region number");
    if (!is_region_number(number_read))
      region_number_error(number_read, "line " + std::to_string(line_of(lines)) + " of the mesh text: ");
    const size_type r = size_type(number_read);
    bool have = false;
    for (;;) {
      if (!have) token();
      have = false;
      if (tok == "END") {
        token();
        token();
        break;
      }
      if (tok.empty()) {
        // A block cut short would load with part of its region.
        if (ist.eof())
          LAVO_THROW_ERROR("line " << line_of(begin_at) << " of the mesh text: region " << r
                                   << " has no END before the end of the text");
        continue;
      }
      const size_type cv = table_index("a convex number");
      token();
      if (tok == "/") {
        token();
        region(r).add(cv, table_index("a face number"));
      } else {
        region(r).add(cv);
        have = true;
      }
    }
    if (ist.eof()) break;
  }
}

} // namespace velmor
