/*
 * Reads gmsh, GiD, noboite, am_fmt and emc2 text files into a mesh, or builds a structured mesh
 * from a description string. import_mesh empties the mesh, opens the file and calls
 * import_mesh_stream, which picks the reader by format name, ignoring case. The readers pull
 * numbers through read_value, which turns stream errors into import_stream_failure; import_mesh
 * adds the file name to these and leaves the mesh empty. File node numbers are translated to mesh
 * point numbers, and element nodes are reordered where a table says so.
 */
#include "mesh/velmor_import.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "core/core_error.h"
#include "core/bgeot_ftool.h"
#include "lavo/lavo_text_line.h"
#include "mesh/velmor_region_number.h"
#include "mesh/velmor_regular_meshes.h"

namespace velmor {

namespace {

// The readers' own failure for a file that ends early or holds a word where a number is
// expected; import_mesh reports it with the file's name.
class import_stream_failure : public std::runtime_error {
public:
  explicit import_stream_failure(const std::string &what) : std::runtime_error(what) {}
};

const char *const short_file_text = "a number or a word could not be read, or the file ends too early";

[[noreturn]] void stream_failure(const std::string &what) { throw import_stream_failure(what); }

// Reads one value; a failure (of a stream with or without exceptions) is a stream failure.
template <class T> T read_value(std::istream &f) {
  T v{};
  try {
    // The exception thrown here is not an ios_base::failure, so it passes the handler below
    // untouched.
    if (!(f >> v)) stream_failure(short_file_text);
  } catch (const std::ios_base::failure &) {
    stream_failure(short_file_text);
  }
  return v;
}

// Skips white space without touching the stream's state; true at the end of the data.
bool at_end(std::istream &f) {
  // Peeking through the buffer sets no eofbit or failbit, so a stream with exceptions on does not
  // throw. The white space passed over is consumed.
  std::streambuf *b = f.rdbuf();
  for (int c = b->sgetc(); c != EOF; c = b->snextc())
    if (!std::isspace(c)) return false;
  return true;
}

// skip_to_word on a stream that may raise exceptions: reaching the end is an answer.
bool find_word(std::istream &f, const char *word) {
  const std::ios_base::iostate ex = f.exceptions();
  f.exceptions(std::ios_base::goodbit);
  const bool found = bgeot::skip_to_word(f, word);
  // failbit has to go before the mask is restored, because exceptions(ex) throws at once if a
  // masked bit is still set.
  if (!found) f.clear(f.rdstate() & ~std::ios_base::failbit);
  f.exceptions(ex);
  return found;
}

bool getline_quiet(std::istream &f, std::string &line) {
  // getline at the end of the data would set failbit and might throw, so the end is detected
  // first. A last line without a newline is still returned.
  if (f.rdbuf()->sgetc() == EOF) return false;
  std::getline(f, line);
  return true;
}

std::vector<std::string> words_of(const std::string &line) {
  std::istringstream s(line);
  std::vector<std::string> w;
  std::string x;
  while (s >> x) w.push_back(x);
  return w;
}

// True for a line of exactly two words, END and the given one in any case, such as "End
// Coordinates".
bool is_end_line(const std::vector<std::string> &w, const char *second) {
  return w.size() == 2 && bgeot::compare_nocase(w[0], "END") == 0 && bgeot::compare_nocase(w[1], second) == 0;
}

bool format_is(const std::string &f, const char *name) { return bgeot::compare_nocase(f, name) == 0; }

bool known_format(const std::string &f) {
  // Must list the same names as the chain in import_mesh_stream: import_mesh refuses a format
  // missing here before the chain is reached.
  for (const char *n : {"gmsh", "gmshv2", "gid", "noboite", "am_fmt", "emc2_mesh"})
    if (format_is(f, n)) return true;
  return false;
}

} // namespace

// Scales |x| into [0.1, 1], rounds to six decimals there and scales back. For 123.4567891, m
// becomes 0.1234567891 and t 1000; the rounding gives 0.123457 and the result is 123.457. Zero
// returns early because the second loop would never end on it.
double to_six_significant_digits(double x) {
  if (x == 0) return 0;
  const double s = x < 0 ? -1 : 1;
  double m = std::fabs(x), t = 1;
  while (m > 1) {
    m *= 0.1;
    t *= 10;
  }
  while (m < 0.1) {
    m *= 10;
    t *= 0.1;
  }
  return s * t * std::floor(1e6 * m + 0.5) / 1e6;
}

// The test goes one way only: the face may have more points than the n given, so two end nodes
// also match a quadratic side holding a middle node.
bool face_contains_nodes(const mesh &m, size_type cv, short_type f, size_type n, const size_type *nodes) {
  const bgeot::ind_pt_ct fp = m.ind_points_of_face_of_convex(cv, f);
  for (size_type k = 0; k < n; ++k)
    if (std::find(fp.begin(), fp.end(), nodes[k]) == fp.end()) return false;
  return true;
}

void drop_flat_last_coordinate(mesh &m) {
  const size_type d = m.dim();
  if (d == 0 || m.nb_points() == 0) return;
  // The coordinate must be exactly 0 at every point; a single other value keeps the dimension.
  for (size_type i : m.points_index())
    if (m.points()[i][d - 1] != 0.0) return;
  // M is the identity without its last row, so for d = 3 it sends (x, y, z) to (x, y). Only one
  // coordinate goes, even if the one before it is zero everywhere too.
  base_matrix M(d - 1, d);
  for (size_type k = 0; k + 1 < d; ++k) M(k, k) = 1.0;
  m.points().transformation(M);
}

void import_mesh(const std::string &filename, const std::string &format, mesh &m) {
  m.clear();
  // Here filename is not a path but the description of the mesh, and no file is opened.
  if (format_is(format, "structured")) {
    regular_mesh_from_string(filename, m);
    return;
  }
  lavo::text_limits limits;
  // These formats give one node or element a line; the others may run a list on.
  for (const char *n : {"gmsh", "gmshv2", "gid", "emc2_mesh"})
    if (format_is(format, n)) limits.max_line = std::size_t(1) << 20;
  lavo::bounded_text_file f(filename, limits);
  if (!f.is_open()) LAVO_THROW_ERROR("can't open file " << filename);
  // Switched on only after the open test, since a stream that failed to open would throw here
  // instead of giving the message above.
  f.exceptions(std::ios_base::failbit | std::ios_base::badbit);
  // Does not return: it empties the mesh and throws the cause with the format and file name.
  auto wrapped = [&](const std::string &cause) {
    m.clear();
    LAVO_THROW_ERROR("error while importing " << format << " mesh file \"" << filename << "\" : " << cause);
  };
  // Checked before reading so that the message carries the file name; import_mesh_stream has its
  // own check for direct callers.
  if (!known_format(format)) wrapped("cannot import " + format + " mesh type : unknown mesh type");
  try {
    import_mesh_stream(f, format, m);
  } catch (const import_stream_failure &e) {
    wrapped(e.what());
  } catch (const std::ios_base::failure &) {
    wrapped(short_file_text);
  } catch (const lavo::failure_error &) {
    // This error keeps its own message, but the partly filled mesh is emptied first.
    m.clear();
    throw;
  }
}

// Neither clears m nor adds a file name to errors; import_mesh does both. "gmshv2" differs from
// "gmsh" only by a version argument that triggers a deprecation message, because the reader takes
// the layout from the file itself.
void import_mesh_stream(std::istream &f, const std::string &format, mesh &m) {
  if (format_is(format, "gmsh"))
    import_gmsh_msh_file(f, m);
  else if (format_is(format, "gmshv2"))
    import_gmsh_msh_file(f, m, 2);
  else if (format_is(format, "gid"))
    import_gid_mesh_file(f, m);
  else if (format_is(format, "noboite"))
    import_noboite_mesh_file(f, m);
  else if (format_is(format, "am_fmt"))
    import_am_fmt_mesh_file(f, m);
  else if (format_is(format, "emc2_mesh"))
    import_emc2_mesh_file(f, m);
  else
    LAVO_THROW_ERROR("cannot import " << format << " mesh type : unknown mesh type");
}

// ---------------------------------------------------------------------------------------
// Gmsh

namespace {

// One element as read: id is the file's number minus 1, and nodes holds mesh point numbers, in
// file order until gmsh_element_transformation permutes them.
struct gmsh_element {
  size_type id, type, region;
  pgeometric_trans pgt;
  std::vector<size_type> nodes;
};

// Node count in layout 2; 0 for a pyramid, -1 for an unknown type.
int gmsh_node_count(size_type type) {
  switch (type) {
  case 1: return 2;
  case 2: return 3;
  case 3: return 4;
  case 4: return 4;
  case 5: return 8;
  case 6: return 6;
  case 7: return 0;
  case 8: return 3;
  case 9: return 6;
  case 11: return 10;
  case 15: return 1;
  default: return -1;
  }
}

// Finds the transformation for the element type and puts the nodes in its order. Entry k of a
// table is the file position of the node that becomes local node k: a quadrangle read as a, b, c,
// d becomes a, b, d, c.
void gmsh_element_transformation(gmsh_element &e, int layout) {
  static const std::vector<size_type> quad = {0, 1, 3, 2}, hexa = {0, 1, 3, 2, 4, 5, 7, 6}, line3 = {0, 2, 1},
                                      tri6 = {0, 3, 1, 5, 4, 2}, tet10 = {0, 4, 1, 6, 5, 2, 7, 9, 8, 3};
  const std::vector<size_type> *order = nullptr;
  const char *name = nullptr;
  switch (e.type) {
  case 1: name = "GT_PK(1,1)"; break;
  case 2: name = "GT_PK(2,1)"; break;
  case 3: name = "GT_QK(2,1)", order = &quad; break;
  case 4: name = "GT_PK(3,1)"; break;
  case 5: name = "GT_QK(3,1)", order = &hexa; break;
  case 6: name = "GT_PRISM(3,1)"; break;
  case 7:
    if (layout == 1) LAVO_THROW_ERROR("sorry pyramidal elements not yet supported.");
    LAVO_THROW_ERROR("sorry pyramidal convexes not done for the moment..");
  case 8: name = "GT_PK(1,2)", order = &line3; break;
  case 9: name = "GT_PK(2,2)", order = &tri6; break;
  case 11: name = "GT_PK(3,2)", order = &tet10; break;
  default: LAVO_THROW_ERROR("the gmsh element type " << e.type << "is unknown..");
  }
  e.pgt = bgeot::geotrans_from_name(name);
  // Must come before the permutation, which indexes e.nodes by table entries; in layout 1 the
  // count comes from the file and may be anything.
  if (e.nodes.size() != e.pgt->nb_points())
    LAVO_THROW_ERROR("gmsh element " << e.id + 1 << " of type " << e.type << " has " << e.nodes.size()
                                     << " nodes instead of " << e.pgt->nb_points());
  if (order) {
    std::vector<size_type> r(order->size());
    for (size_type k = 0; k < r.size(); ++k) r[k] = e.nodes[(*order)[k]];
    e.nodes.swap(r);
  }
}

// The physical group of an element, which names its region. Read signed: a minus sign
// must not wrap to a region of billions.
size_type gmsh_region(std::istream &f, size_type element) {
  const long long r = read_value<long long>(f);
  if (!is_region_number(r)) region_number_error(r, "gmsh element " + std::to_string(element) + ": ");
  return size_type(r);
}

const char *const gmsh_conversion_hint = "save it again in format 2 with: gmsh FILE -save -format msh2 -o NEWFILE";

// Names of physical groups by (dimension, number).
typedef std::map<std::pair<size_type, size_type>, std::string> gmsh_group_names;

// skip_to_word(f, "$Nodes") that keeps the start of what it passes over, where a
// $PhysicalNames section lies; false at the end of the stream.
bool find_nodes_keeping(std::istream &f, std::string &passed) {
  static const std::string word = "$NODES";
  const std::size_t keep = std::size_t(1) << 20;
  std::string tail; // the last characters read, upper case
  std::streambuf *b = f.rdbuf();
  for (int c = b->sbumpc(); c != EOF; c = b->sbumpc()) {
    // Only the first 2^20 characters are kept, but the search goes on to the end, so a long header
    // costs no more memory.
    if (passed.size() < keep) passed.push_back(char(c));
    tail.push_back(char(std::toupper(c)));
    // tail is a sliding window as long as the word. "$EndNodes" does not match, because the dollar
    // sign must stand right before "Nodes".
    if (tail.size() > word.size()) tail.erase(0, 1);
    if (tail == word) return true;
  }
  // Reading through the buffer leaves the stream's state alone, so the end has to be recorded by
  // hand.
  f.setstate(std::ios_base::eofbit);
  return false;
}

// The $PhysicalNames section of a layout-2 header: a count, then one group a line as
// dimension, number and quoted name. The names only serve the warnings, so what cannot be
// read is left out.
gmsh_group_names gmsh_names_in(const std::string &header) {
  gmsh_group_names names;
  // The upper-case copy serves only to find the section; names are cut from the original and keep
  // their case.
  std::string up(header);
  for (char &c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::size_t at = up.find("$PHYSICALNAMES");
  if (at == std::string::npos) return names;
  // 14 is the length of "$PHYSICALNAMES".
  std::istringstream s(header.substr(at + 14));
  std::size_t n = 0;
  if (!(s >> n)) return names;
  std::string line;
  // Drops the rest of the count line, so the loop starts on the first group.
  std::getline(s, line);
  for (std::size_t k = 0; k < n && std::getline(s, line); ++k) {
    std::istringstream l(line);
    size_type dim, number;
    if (!(l >> dim >> number)) break;
    const std::size_t q0 = line.find('"'), q1 = q0 == std::string::npos ? q0 : line.find('"', q0 + 1);
    if (q1 != std::string::npos) names[{dim, number}] = line.substr(q0 + 1, q1 - q0 - 1);
  }
  return names;
}

// What went into one region: convexes of the element dimension D, faces of D - 1.
struct gmsh_region_use {
  size_type convexes = 0, faces = 0;
};

std::string gmsh_group_label(const gmsh_group_names &names, size_type dim, size_type number) {
  const auto it = names.find({dim, number});
  return "the group of dimension " + std::to_string(dim) + (it == names.end() ? "" : " \"" + it->second + "\"");
}

// gmsh numbers physical groups per dimension, so a boundary and its domain often share a
// number; the mesh has one region of each number and merges them. Said once per region.
void warn_shared_group_numbers(const std::map<size_type, gmsh_region_use> &uses, size_type D,
                               const gmsh_group_names &names) {
  for (const auto &u : uses) {
    // Regions filled from one dimension only are no conflict.
    if (u.second.convexes == 0 || u.second.faces == 0) continue;
    LAVO_WARNING(2, "gmsh physical groups of dimensions " << D << " and " << D - 1 << " share the number "
                                                           << u.first << " (" << gmsh_group_label(names, D, u.first)
                                                           << " and " << gmsh_group_label(names, D - 1, u.first)
                                                           << "): region " << u.first << " holds both, "
                                                           << u.second.convexes << " convexes and " << u.second.faces
                                                           << " faces; give the groups different numbers in the"
                                                              " file to have them as two regions");
  }
}

} // namespace

void import_gmsh_msh_file(std::istream &f, mesh &m, int version) {
  standard_locale guard(f);
  LAVO_WARNING(3, "  All regions must have different number!");
  if (version >= 0)
    LAVO_WARNING(4, "  deprecate: \n  static void\n  import_gmsh_msh_file(std::ifstream& f, mesh& m, int version)\n"
                    "  replace with:\n  static void\n  import_gmsh_msh_file(std::ifstream& f, mesh& m)");
  const std::string first = read_value<std::string>(f);
  int layout;
  gmsh_group_names names;
  if (bgeot::compare_nocase(first, "$MeshFormat") == 0) {
    const std::string ver = read_value<std::string>(f);
    // Layouts 2.0 to 2.2 only: later layouts number and group their sections otherwise.
    if (ver.size() < 1 || ver[0] != '2' || (ver.size() > 1 && ver[1] != '.'))
      LAVO_THROW_ERROR("Gmsh mesh file format " << ver << " is not supported (formats 1 and 2 only); "
                                                << gmsh_conversion_hint);
    const int file_type = read_value<int>(f);
    if (file_type != 0)
      LAVO_THROW_ERROR("binary Gmsh mesh files are not supported (ASCII only); " << gmsh_conversion_hint);
    layout = 2;
    std::string header;
    const std::ios_base::iostate ex = f.exceptions();
    // Exceptions are off during the search, so the end of the file can be reported as a missing
    // section. As in find_word, failbit is cleared before the mask returns.
    f.exceptions(std::ios_base::goodbit);
    const bool found = find_nodes_keeping(f, header);
    f.clear(f.rdstate() & ~std::ios_base::failbit);
    f.exceptions(ex);
    if (!found) stream_failure("section $Nodes not found");
    names = gmsh_names_in(header);
  } else if (bgeot::compare_nocase(first, "$NOD") == 0) {
    layout = 1;
  } else {
    LAVO_THROW_ERROR("can't read Gmsh format: " << first);
  }

  // Node numbers in the file may have gaps or come in any order. Nodes the point table merges map
  // to the same point.
  std::map<size_type, size_type> node_map;
  const size_type nb_nodes = read_value<size_type>(f);
  for (size_type i = 0; i < nb_nodes; ++i) {
    const size_type num = read_value<size_type>(f);
    base_node p(3);
    p[0] = read_value<double>(f);
    p[1] = read_value<double>(f);
    p[2] = read_value<double>(f);
    node_map[num] = m.points().add_node(p);
  }
  const char *end_nodes = layout == 2 ? "$EndNodes" : "$ENDNOD";
  const char *elements = layout == 2 ? "$Elements" : "$ELM";
  // The searches only move forward, so the elements must come after the nodes in the file.
  if (!find_word(f, end_nodes)) stream_failure(std::string("section ") + end_nodes + " not found");
  if (!find_word(f, elements)) stream_failure(std::string("section ") + elements + " not found");

  // The count is a hint only: records grow with what the file holds.
  const size_type nb_elements = read_value<size_type>(f);
  std::vector<gmsh_element> records;
  for (size_type i = 0; i < nb_elements; ++i) {
    gmsh_element e;
    const size_type written = read_value<size_type>(f);
    e.id = written - 1;
    e.type = read_value<size_type>(f);
    int count;
    if (layout == 2) {
      const size_type ntags = read_value<size_type>(f);
      if (ntags == 0 || ntags > 3) LAVO_THROW_ERROR("Number of tags " << ntags << " is not managed.");
      e.region = gmsh_region(f, written);
      for (size_type t = 1; t < ntags; ++t) read_value<size_type>(f);
      count = gmsh_node_count(e.type);
      if (count == 0) LAVO_THROW_ERROR("sorry pyramidal convexes not done for the moment..");
      if (count < 0) LAVO_THROW_ERROR("the gmsh element type " << e.type << "is unknown..");
    } else {
      // Layout 1 has a fixed form: region, one number that is dropped, then the node count.
      e.region = gmsh_region(f, written);
      read_value<size_type>(f);
      count = int(read_value<size_type>(f));
    }
    if (e.type == 15) {
      // Point elements make no record, but their nodes must be consumed for the next element to be
      // read from the right place.
      for (int k = 0; k < count; ++k) read_value<size_type>(f);
      continue;
    }
    for (int k = 0; k < count; ++k) {
      const size_type num = read_value<size_type>(f);
      auto it = node_map.find(num);
      if (it == node_map.end()) LAVO_THROW_ERROR("Invalid node ID " << num << " in gmsh convex " << written);
      e.nodes.push_back(it->second);
    }
    gmsh_element_transformation(e, layout);
    records.push_back(std::move(e));
  }

  // Highest dimension first: the convexes must be in the mesh before lower elements are looked up
  // among their faces. The stable sort keeps the file's order within a dimension.
  std::stable_sort(records.begin(), records.end(),
                   [](const gmsh_element &a, const gmsh_element &b) { return a.pgt->dim() > b.pgt->dim(); });
  if (!records.empty()) {
    const size_type D = records.front().pgt->dim();
    std::map<size_type, gmsh_region_use> uses;
    for (const gmsh_element &e : records) {
      const size_type d = e.pgt->dim();
      if (d == D) {
        const size_type cv = m.add_convex(e.pgt, e.nodes.begin());
        m.region(e.region).add(cv);
        ++uses[e.region].convexes;
        continue;
      }
      bool found = false;
      if (d + 1 == D) {
        // A face holding all the nodes holds the first one, so only the convexes around that node
        // need a look.
        const bgeot::ind_cv_ct around = m.convex_to_point(e.nodes[0]).to_vector();
        for (size_type cv : around) {
          const pconvex_structure cs = m.structure_of_convex(cv);
          for (short_type fc = 0; fc < cs->nb_faces(); ++fc)
            if (face_contains_nodes(m, cv, fc, size_type(e.nodes.size()), e.nodes.data())) {
              // There is no break: a face shared by two convexes enters the region once from each
              // side.
              m.region(e.region).add(cv, fc);
              found = true;
            }
        }
        if (found) ++uses[e.region].faces;
        if (!found) LAVO_WARNING(2, "face not found ... \n");
      }
      // Reached by elements of dimension D - 1 that match no face, and by those of dimension D - 2
      // or less, which are never looked up.
      if (!found) LAVO_WARNING(2, "gmsh import ignored a convex of type " << bgeot::geotrans_name(e.pgt));
    }
    warn_shared_group_numbers(uses, D, names);
  }
  // Points are read with three coordinates, so a plane mesh drawn at z = 0 becomes two-dimensional
  // here.
  drop_flat_last_coordinate(m);
}

// ---------------------------------------------------------------------------------------
// GiD

namespace {

// One supported element: the type word and node count together select it, and order gives for each
// local node its position in the file's line.
struct gid_kind {
  const char *word;
  size_type nnode;
  const char *gt;
  std::vector<size_type> order; // empty: as read
};

const std::vector<gid_kind> &gid_kinds() {
  static const std::vector<gid_kind> k = {
      {"linear", 2, "GT_PK(1,1)", {}},
      {"linear", 3, "GT_PK(1,2)", {0, 2, 1}},
      {"triangle", 3, "GT_PK(2,1)", {}},
      {"triangle", 6, "GT_PK(2,2)", {0, 3, 1, 5, 4, 2}},
      // GiD numbers the corners around the faces; the mesh wants them lexicographic.
      {"quadrilateral", 4, "GT_QK(2,1)", {0, 1, 3, 2}},
      {"quadrilateral", 9, "GT_QK(2,2)", {0, 4, 1, 7, 8, 5, 3, 6, 2}},
      {"tetrahedra", 4, "GT_PK(3,1)", {}},
      {"tetrahedra", 10, "GT_PK(3,2)", {0, 4, 1, 7, 8, 3, 6, 5, 9, 2}},
      {"prisma", 6, "GT_PRISM(3,1)", {}},
      {"hexahedra", 8, "GT_QK(3,1)", {0, 1, 3, 2, 4, 5, 7, 6}},
      {"hexahedra", 27, "GT_QK(3,2)", {0, 8, 1, 12, 21, 13, 4, 16, 5, 11, 20, 9, 22, 26, 24, 19, 25, 17, 3, 10, 2, 15, 23, 14, 7, 18, 6}},
  };
  return k;
}

// Points of one block given as (number, coordinates): the first three coordinates that
// do not vary (within 1e-13) are dropped, and the points enter the mesh.
void add_block_points(mesh &m, const std::map<size_type, std::vector<double>> &nodes,
                      std::map<size_type, size_type> &node_map) {
  const std::vector<double> &ref = nodes.begin()->second;
  const size_type d = size_type(ref.size());
  std::vector<bool> keep(d, true);
  for (size_type k = 0; k < d && k < 3; ++k) {
    bool flat = true;
    for (const auto &n : nodes)
      if (std::fabs(n.second[k] - ref[k]) > 1e-13) flat = false;
    keep[k] = !flat;
  }
  const size_type kept = size_type(std::count(keep.begin(), keep.end(), true));
  for (const auto &n : nodes) {
    base_node p(kept);
    size_type j = 0;
    for (size_type k = 0; k < d; ++k)
      if (keep[k]) p[j++] = n.second[k];
    node_map[n.first] = m.points().add_node(p);
  }
}

} // namespace

void import_gid_mesh_file(std::istream &f, mesh &m) {
  standard_locale guard(f);
  // Shared by all blocks: elements may name nodes of an earlier block, and a number given again
  // then refers to the newer point.
  std::map<size_type, size_type> node_map;
  std::string line;
  for (bool first = true;; first = false) {
    // An empty file, or one without a block, is no mesh: only the end after a block is.
    if (at_end(f) || !find_word(f, "MESH")) {
      if (first) stream_failure("the file holds no MESH block");
      return;
    }
    bgeot::expect_word(f, "DIMENSION");
    // Read signed: a minus sign must not wrap to a dimension of billions.
    const long long dimension = read_value<long long>(f);
    if (dimension < 1 || dimension > 3) LAVO_THROW_ERROR("GiD mesh dimension " << dimension << " is not 1, 2 or 3");
    const size_type d = size_type(dimension);
    bgeot::expect_word(f, "ELEMTYPE");
    const std::string kind = read_value<std::string>(f);
    bgeot::expect_word(f, "NNODE");
    const size_type nnode = read_value<size_type>(f);
    const gid_kind *k = nullptr;
    bool known_word = false;
    for (const gid_kind &g : gid_kinds())
      if (bgeot::compare_nocase(kind, g.word) == 0) {
        known_word = true;
        // A known word with an unsupported node count leaves k null; that error is raised after
        // the coordinates are read.
        if (g.nnode == nnode) k = &g;
      }
    if (!known_word) LAVO_THROW_ERROR("unknown element type '" << kind << "'");
    if (at_end(f)) LAVO_THROW_ERROR("File ended before coordinates");
    bgeot::expect_word(f, "COORDINATES");
    std::map<size_type, std::vector<double>> nodes;
    for (;;) {
      if (!getline_quiet(f, line)) stream_failure("end coordinates not found");
      const std::vector<std::string> w = words_of(line);
      // Also skips the empty remainder of the COORDINATES line itself.
      if (w.empty()) continue;
      if (is_end_line(w, "COORDINATES")) break;
      // Each line gets its own stream, so a missing coordinate fails here instead of being taken
      // from the next line, and extra words are ignored.
      std::istringstream s(line);
      size_type num = read_value<size_type>(s);
      std::vector<double> x(d);
      for (double &c : x) c = read_value<double>(s);
      nodes[num] = x;
    }
    if (nodes.empty()) LAVO_THROW_ERROR("no nodes in the mesh!");
    add_block_points(m, nodes, node_map);
    if (!k) LAVO_THROW_ERROR("unknown element type " << kind << " with " << nnode << "nodes");
    pgeometric_trans pgt = bgeot::geotrans_from_name(k->gt);
    if (!find_word(f, "ELEMENTS")) stream_failure("section ELEMENTS not found");
    // k is not null from here on, so nnode is one of the counts in the table and not an arbitrary
    // number from the file.
    std::vector<size_type> read(nnode), ind(nnode);
    for (;;) {
      if (!getline_quiet(f, line)) stream_failure("end elements not found");
      const std::vector<std::string> w = words_of(line);
      if (w.empty()) continue;
      if (is_end_line(w, "ELEMENTS")) break;
      std::istringstream s(line);
      const size_type num = read_value<size_type>(s);
      // Whatever follows the nnode nodes on the line is ignored.
      for (size_type j = 0; j < nnode; ++j) {
        const size_type nd = read_value<size_type>(s);
        auto it = node_map.find(nd);
        if (it == node_map.end()) LAVO_THROW_ERROR("Invalid node ID " << nd << " in GiD convex " << num);
        read[j] = it->second;
      }
      // Local node j takes the node at file position order[j]: a quadrilateral read as a, b, c, d
      // is stored as a, b, d, c.
      for (size_type j = 0; j < nnode; ++j) ind[j] = read[k->order.empty() ? j : k->order[j]];
      m.add_convex(pgt, ind.begin());
    }
    if (at_end(f)) return;
  }
}

// ---------------------------------------------------------------------------------------
// noboite, am_fmt, emc2

namespace {

void skip_line(std::istream &f) {
  std::string rest;
  if (!getline_quiet(f, rest)) stream_failure(short_file_text);
}

// A node number of the file (counted from 1), checked against the number of points.
size_type checked_node(size_type num, size_type count, const char *format) {
  if (num < 1 || num > count)
    LAVO_THROW_ERROR(format << " mesh file: node number " << num << " is outside 1.." << count);
  return num - 1;
}

} // namespace

void import_noboite_mesh_file(std::istream &f, mesh &m) {
  standard_locale guard(f);
  const size_type ne = read_value<size_type>(f), np = read_value<size_type>(f);
  // The first call ends the line with the counts; the next two pass over a whole line each.
  skip_line(f);
  skip_line(f);
  skip_line(f);
  std::vector<size_type> el;
  // The tetrahedra precede the coordinates, so their node numbers wait here until the points
  // exist. The list grows as numbers are read, so a count too large for the file ends in a read
  // failure, not in one huge allocation.
  for (std::size_t i = 0; i < 4 * std::size_t(ne); ++i) el.push_back(read_value<size_type>(f));
  std::map<size_type, std::vector<double>> nodes;
  for (size_type i = 1; i <= np; ++i) {
    std::vector<double> x(3);
    for (double &c : x) c = read_value<double>(f);
    nodes[i] = x;
  }
  if (nodes.empty()) LAVO_THROW_ERROR("no nodes in the mesh!");
  std::map<size_type, size_type> node_map;
  add_block_points(m, nodes, node_map);
  pgeometric_trans pgt = bgeot::simplex_geotrans(3, 1);
  size_type ind[4];
  for (size_type e = 0; e < ne; ++e) {
    // node_map is keyed from 1, hence the + 1 after the check. The check matters because
    // operator[] would quietly create an entry for an unknown number.
    for (size_type k = 0; k < 4; ++k) ind[k] = node_map[checked_node(el[4 * e + k], np, "noboite") + 1];
    m.add_convex(pgt, ind);
  }
}

void import_am_fmt_mesh_file(std::istream &f, mesh &m) {
  standard_locale guard(f);
  const size_type np = read_value<size_type>(f), nt = read_value<size_type>(f);
  skip_line(f);
  std::vector<size_type> tri;
  // As in noboite files, the elements come before the points and are kept until these are read.
  for (std::size_t i = 0; i < 3 * std::size_t(nt); ++i) tri.push_back(read_value<size_type>(f));
  for (size_type i = 0; i < np; ++i) {
    base_node p(2);
    p[0] = to_six_significant_digits(read_value<double>(f));
    p[1] = to_six_significant_digits(read_value<double>(f));
    // Triangles use file number minus 1 directly as the point number. A point merged with an
    // earlier one would shift all later numbers, so it is an error; m must also have no points at
    // the start.
    if (m.points().add_node(p) != i) LAVO_THROW_ERROR("ouch");
  }
  for (size_type t = 0; t < nt; ++t) {
    size_type ind[3];
    for (size_type k = 0; k < 3; ++k) ind[k] = checked_node(tri[3 * t + k], np, "am_fmt");
    m.add_simplex(2, ind);
  }
}

void import_emc2_mesh_file(std::istream &f, mesh &m) {
  standard_locale guard(f);
  if (!find_word(f, "Vertices")) stream_failure("section Vertices not found");
  const size_type nv = read_value<size_type>(f);
  for (size_type j = 0; j < nv; ++j) {
    base_node p(2);
    p[0] = read_value<double>(f);
    p[1] = read_value<double>(f);
    // Each vertex, triangle and quadrangle record ends with one more number, which is read and
    // dropped.
    read_value<size_type>(f);
    // The same rule as in am_fmt files: point j must get number j, because the elements below
    // refer to it without a map.
    if (m.points().add_node(p) != j) LAVO_THROW_ERROR("ouch");
  }
  std::string line;
  // Sections are recognised by a word anywhere in the line, with its exact case; other lines, such
  // as the remainder after a record, are passed over. The end of the file closes the loop as well
  // as an End line does.
  while (getline_quiet(f, line)) {
    if (line.find("Triangles") != std::string::npos) {
      const size_type nt = read_value<size_type>(f);
      for (size_type t = 0; t < nt; ++t) {
        size_type ind[3];
        for (size_type k = 0; k < 3; ++k) ind[k] = checked_node(read_value<size_type>(f), nv, "emc2");
        read_value<size_type>(f);
        m.add_simplex(2, ind);
      }
    } else if (line.find("Quadrangles") != std::string::npos) {
      const size_type nq = read_value<size_type>(f);
      pgeometric_trans pgt = bgeot::parallelepiped_geotrans(2, 1);
      for (size_type t = 0; t < nq; ++t) {
        size_type ind[4];
        for (size_type k = 0; k < 4; ++k) ind[k] = checked_node(read_value<size_type>(f), nv, "emc2");
        read_value<size_type>(f);
        m.add_convex(pgt, ind);
      }
    } else if (line.find("End") != std::string::npos) {
      return;
    }
  }
}

} // namespace velmor
