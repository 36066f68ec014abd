// The mesh text file: writer and token reader.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "core/lavo_error.h"
#include "core/bgeot_ftool.h"
#include "mesh/velmor_mesh.h"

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
  std::ofstream o(name.c_str());
  if (!o) LAVO_THROW_ERROR("impossible to write to file '" << name << "'");
  o << "% VELMOR MESH FILE \n";
  o << "% VELMOR VERSION " << "4.0" << "\n\n\n";
  write_body(o);
  o.close();
  // A full disk or a vanished directory must not pass for a saved mesh.
  if (!o) LAVO_THROW_ERROR("impossible to write to file '" << name << "'");
}

void mesh::read_from_file(const std::string &name) {
  std::ifstream f(name.c_str());
  if (!f) LAVO_THROW_ERROR("Mesh file '" << name << "' does not exist");
  read_from_stream(f);
}

namespace {

// Reads the numbers of the file as unsigned 32-bit values, a minus sign wrapping as the
// numbered tables of the library see it; numbers they cannot hold end the reading.
size_type table_index(const std::string &tok) {
  long long v = std::strtoll(tok.c_str(), nullptr, 10);
  const size_type u = size_type(v);
  if (u > 2147483646u) LAVO_THROW_ERROR("out of range");
  return u;
}

size_type absolute_index(const std::string &tok) {
  long long v = std::strtoll(tok.c_str(), nullptr, 10);
  if (v < 0) v = -v;
  if (v > 2147483646LL) LAVO_THROW_ERROR("out of range");
  return size_type(v);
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
};

} // namespace

void mesh::read_from_stream(std::istream &ist) {
  standard_locale guard(ist);
  clear();
  ist.clear();
  const std::streampos start = ist.tellg();
  std::string tok;
  auto position = [&]() { return (long long)(std::streamoff)ist.tellg(); };

  if (!bgeot::skip_to_word(ist, "BEGIN POINTS LIST")) LAVO_THROW_ERROR("Unexpected end of stream while reading mesh");
  dal::bit_vector read_points;
  bool pending = false;
  for (;;) {
    if (!pending) bgeot::read_token(ist, tok, true, true, true);
    pending = false;
    if (tok == "END") break;
    if (tok != "POINT") {
      if (!tok.empty()) LAVO_THROW_ERROR("Syntax error in file, at token '" << tok << "', pos=" << position());
      if (ist.eof()) LAVO_THROW_ERROR("Unexpected end of stream while reading mesh");
      continue;
    }
    bgeot::read_token(ist, tok, true, true, true);
    const size_type id = table_index(tok);
    if (read_points.is_in(id)) LAVO_THROW_ERROR("Two points with the same index. loading aborted.");
    read_points.add(id);
    std::vector<double> coords;
    for (;;) {
      bgeot::read_token(ist, tok, true, true, true);
      if (!is_coordinate(tok) || coords.size() >= 255) break;
      coords.push_back(std::strtod(tok.c_str(), nullptr));
    }
    pending = true;
    base_node P(size_type(coords.size()));
    for (size_type k = 0; k < coords.size(); ++k) P[k] = coords[k];
    const size_type w = add_point(P);
    if (w != id) {
      if (read_points.is_in(w))
        LAVO_THROW_ERROR("Two points [#" << id << " and #" << w << "] with the same coords " << P
                                         << ". loading aborted.");
      points().swap_points(w, id);
      swap_points(w, id);
    }
  }

  ist.clear();
  ist.seekg(start);
  if (!bgeot::skip_to_word(ist, "BEGIN MESH STRUCTURE DESCRIPTION")) LAVO_THROW_ERROR("This seems not to be a mesh file");
  // Entries in file order, their point numbers in one list: a file of millions of
  // convexes makes no allocation per convex.
  std::vector<convex_entry> convexes;
  std::vector<size_type> convex_points;
  dal::bit_vector read_convexes;
  std::map<std::string, pgeometric_trans> transformations;
  for (;;) {
    bgeot::read_token(ist, tok, true, true, true);
    if (tok == "END") break;
    if (tok == "CONVEX") {
      bgeot::read_token(ist, tok, true, true, true);
      const size_type ic = absolute_index(tok);
      if (read_convexes.is_in(ic)) LAVO_THROW_ERROR("Negative or repeated index, loading aborted.");
      read_convexes.add(ic);
      int kind = bgeot::read_token(ist, tok, true, false, true);
      std::string name = tok;
      if (kind != bgeot::TOKEN_STRING) // an unquoted name runs to the next blank
        for (int c = ist.peek(); c != EOF && !std::isspace(c); c = ist.peek()) name.push_back(char(ist.get()));
      convexes.push_back(convex_entry{ic, pgeometric_trans(), size_type(convex_points.size()), 0});
      convex_entry &e = convexes.back();
      // Files name one or a few transformations many times: look each name up once.
      auto known = transformations.find(name);
      if (known == transformations.end()) known = transformations.emplace(name, bgeot::geotrans_from_name(name)).first;
      e.pgt = known->second;
      const size_type n = e.pgt->nb_points();
      for (size_type k = 0; k < n && !ist.eof(); ++k) {
        bgeot::read_token(ist, tok, true, true, true);
        if (tok.empty()) break;
        const size_type p = absolute_index(tok);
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

  std::sort(convexes.begin(), convexes.end(), [](const convex_entry &a, const convex_entry &b) { return a.ic < b.ic; });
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
    bgeot::read_token(ist, tok, true, true, true);
    if (tok != "BEGIN") {
      ist.clear();
      ist.seekg(before);
      break;
    }
    bgeot::read_token(ist, tok, true, true, true);
    if (tok != "REGION" && tok != "BOUNDARY") {
      ist.clear();
      ist.seekg(before);
      break;
    }
    bgeot::read_token(ist, tok, true, true, true);
    const size_type r = absolute_index(tok);
    bool have = false;
    for (;;) {
      if (!have) bgeot::read_token(ist, tok, true, true, true);
      have = false;
      if (tok == "END") {
        bgeot::read_token(ist, tok, true, true, true);
        bgeot::read_token(ist, tok, true, true, true);
        break;
      }
      if (tok.empty()) {
        if (ist.eof()) break;
        continue;
      }
      const size_type cv = table_index(tok);
      bgeot::read_token(ist, tok, true, true, true);
      if (tok == "/") {
        bgeot::read_token(ist, tok, true, true, true);
        region(r).add(cv, table_index(tok));
      } else {
        region(r).add(cv);
        have = true;
      }
    }
    if (ist.eof()) break;
  }
}

} // namespace velmor
