// vm_mesh_get: queries about a mesh: points and convexes, edges, faces and normals,
// regions, files and a one-line description. Nothing here changes the mesh.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "slice/velmor_dx_export.h"
#include "slice/velmor_export.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_region_number.h"
#include "core/dal_hash_mix.h"
#include "slice/velmor_pos_export.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_export.h"
#include "interface/core/velmorint_id_tables.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using bgeot::base_node;
using bgeot::short_type;
using bgeot::size_type;
using velmor::mesh;

// Answers named queries on a const mesh. The table turns the first argument into the mesh and
// calls a free function, which pops its inputs and writes its results. Points and convexes may
// have holes in their numbering, so queries walk index sets or test membership before reading.
// Numbers are shifted by base() at the edges, except region numbers, and write_pairs gives lists
// of convexes and faces one common form. Most of the work lies in outer_faces, which compares
// faces by their points without a table over the whole mesh.
typedef object_command_table<const mesh &> table_type;

// Added to each point, convex or face number on output and subtracted on input: with a base of 1,
// internal point 0 is the caller's 1.
int base() { return current_interface_config().base_index; }

// Refuses a mesh whose dimension is not set, marked by 0 or 255, before a query relies on it for
// sizes or coordinates.
void check_mesh_dim(const mesh &m) {
  const size_type d = m.dim();
  if (d == 0 || d == 255) VELMORINT_THROW_PLAIN_ERROR("mesh object has an invalid dimension");
}

// Size of an array indexed by the members of b, holes included: {0, 2, 5} gives 6 and an empty set
// gives 0, without asking it for a last element.
size_type last_plus_one(const dal::bit_vector &b) { return b.card() ? b.last_true() + 1 : 0; }

// The convexes named by the next argument (restricted to the mesh's), or all of them.
dal::bit_vector convex_selection(mexargs_in &in, const mesh &m) {
  // A string in front is left unread for the caller, so an option may come first: faces_from_cvid
  // accepts 'merge' without a list of convexes.
  if (in.remaining() && !in.front().is_string()) return in.pop().to_bit_vector(&m.convex_index(), -base());
  return m.convex_index();
}

void dim(mexargs_in &, mexargs_out &out, const mesh &m) { out.pop().from_integer(int(m.dim())); }
void nbpts(mexargs_in &, mexargs_out &out, const mesh &m) { out.pop().from_integer(int(m.nb_points())); }
void nbcvs(mexargs_in &, mexargs_out &out, const mesh &m) { out.pop().from_integer(int(m.nb_convex())); }

// With a list, returns one column per point named, in increasing order and without repetition, and
// an absent point is an error. Without one, column j belongs to point j, holes included.
void pts(mexargs_in &in, mexargs_out &out, const mesh &m) {
  const unsigned d = unsigned(m.dim());
  if (in.remaining()) {
    dal::bit_vector pids = in.pop().to_bit_vector(nullptr, -base());
    darray w = out.pop().create_darray(d, pids.card());
    unsigned j = 0;
    for (size_type i : pids) {
      if (!m.points_index().is_in(i)) VELMORINT_THROW_PLAIN_ERROR("point " << i + base() << " is not part of the mesh");
      for (unsigned k = 0; k < d; ++k) w(k, j) = m.points()[i][k];
      ++j;
    }
    return;
  }
  const size_type n = last_plus_one(m.points_index());
  darray w = out.pop().create_darray(d, n);
  // A hole is filled with 1e308 so that later points keep their column. With points 0 and 2
  // present and 1 absent, there are three columns and the middle one is filler. pid_from_coords
  // recognises this value.
  for (size_type j = 0; j < n; ++j)
    for (unsigned k = 0; k < d; ++k) w(k, j) = m.points_index().is_in(j) ? m.points()[j][k] : 1e308;
}

void pid(mexargs_in &, mexargs_out &out, const mesh &m) { out.pop().from_bit_vector(m.points_index(), base()); }

void add_points_of(const mesh &m, size_type cv, dal::bit_vector &b) {
  for (size_type p : m.ind_points_of_convex(cv)) b.add(p);
}

void add_points_of_face(const mesh &m, size_type cv, short_type f, dal::bit_vector &b) {
  for (size_type p : m.ind_points_of_face_of_convex(cv, f)) b.add(p);
}

// Takes a 2-row array of convex and face numbers and returns the union of their points. Absent
// convexes and faces beyond the last are skipped without an error.
void pid_in_faces(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  iarray v = in.pop().to_iarray(2, -1);
  dal::bit_vector b;
  const unsigned cols = v.size() / 2;
  for (unsigned j = 0; j < cols; ++j) {
    // Kept signed until the test below, so that a number under the base is skipped instead of
    // wrapping to a large one.
    const long cv = long(v(0, j)) - base();
    if (cv < 0 || !m.convex_index().is_in(size_type(cv))) continue;
    const int face = v(1, j) - base();
    // Face numbers are 16-bit: a larger one would wrap onto a real face.
    if (face > 65535)
      VELMORINT_THROW_BADARG("Argument 3: face number " << face + base() << " at column " << j + base()
                                                       << " is above 65535");
    const std::uint16_t f = std::uint16_t(face);
    // -1 becomes 65535 in 16 bits and means the whole convex. With a base of 1 the caller writes
    // face 0 for this, the same mark that write_pairs produces, so the output of region can be
    // used here.
    if (f == 65535)
      add_points_of(m, size_type(cv), b);
    else if (f < m.structure_of_convex(size_type(cv))->nb_faces())
      add_points_of_face(m, size_type(cv), f, b);
  }
  out.pop().from_bit_vector(b, base());
}

// Points of the listed convexes, each once even when convexes share it; numbers that are not in
// the mesh are ignored.
void pid_in_cvids(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  dal::bit_vector cvs = in.pop().to_bit_vector(nullptr, -base()), b;
  for (size_type cv : cvs)
    if (m.convex_index().is_in(cv)) add_points_of(m, cv, b);
  out.pop().from_bit_vector(b, base());
}

// Region numbers, in increasing order without repetition: each from 0 to the bound
// that setting a region has too.
std::vector<size_type> region_numbers(const mexarg_in &a) {
  const iarray v = a.to_iarray();
  std::vector<size_type> r;
  for (int x : v) {
    if (x < 0 || size_type(x) > velmor::max_region_number)
      VELMORINT_THROW_BADARG("Argument " << a.argnum << " should only contain region numbers from 0 to "
                                         << velmor::max_region_number << " (found " << x << ")");
    r.push_back(size_type(x));
  }
  // unique removes neighbours only, so the sort has to come first: 5, 2, 5 becomes 2, 5, 5 and
  // then 2, 5.
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  return r;
}

void pid_in_regions(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  dal::bit_vector b;
  for (size_type r : region_numbers(in.pop())) {
    // An unknown region contributes nothing, so the result may be empty, but it is not an error.
    if (!m.has_region(r)) continue;
    for (velmor::mesh_region_visitor v(m.region(r)); !v.finished(); ++v) {
      if (!m.convex_index().is_in(v.cv())) continue;
      if (v.is_face())
        add_points_of_face(m, v.cv(), short_type(v.f()), b);
      else
        add_points_of(m, v.cv(), b);
    }
  }
  out.pop().from_bit_vector(b, base());
}

// Finds the mesh point at each given position, within the given radius (0 by default). There is
// one result per column, in input order.
void pid_from_coords(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  const unsigned d = unsigned(m.dim());
  darray P = in.pop().to_darray(int(d), -1);
  double radius = 0;
  if (in.remaining()) radius = in.pop().to_scalar(0, 1e300);
  // A plain vector is taken as the coordinates of a single point.
  const unsigned n = P.ndim() < 2 ? 1 : P.getn();
  iarray w = out.pop().create_iarray_h(n);
  for (unsigned j = 0; j < n; ++j) {
    base_node p = P.col_to_small_vector(j);
    // Filler columns from pts, or NaN, give -1 without a search, so the output of pts can be
    // passed here directly, holes included.
    if (p[0] == 1e308 || std::isnan(p[0])) {
      w[j] = -1;
      continue;
    }
    const size_type i = bgeot::node_tab_search(m.points(), p, radius);
    // -1 is written without the base shift, so it stays distinct from a real number with a base of
    // 0 or 1.
    w[j] = i == size_type(-1) ? -1 : int(i) + base();
  }
}

// One walk for two queries: COORDS returns the coordinates of the points, otherwise their numbers.
// A point shared by two convexes is repeated for each, as the index relies on convex after convex.
template <bool COORDS> void from_cvid(mexargs_in &in, mexargs_out &out, const mesh &m) {
  if (COORDS) check_mesh_dim(m);
  dal::bit_vector cvs;
  if (in.remaining())
    cvs = in.pop().to_bit_vector(nullptr, -base());
  else
    cvs.add_range(0, last_plus_one(m.convex_index()));
  std::vector<size_type> pts;
  std::vector<int> idx;
  for (size_type cv : cvs) {
    // With a base of 1, a triangle followed by a quadrilateral gives 1, 4, 8: the quadrilateral's
    // points are at positions 4 to 7. An absent convex repeats the current position and so has an
    // empty range.
    idx.push_back(base() + int(pts.size()));
    if (m.convex_index().is_in(cv))
      for (size_type p : m.ind_points_of_convex(cv)) pts.push_back(p);
  }
  idx.push_back(base() + int(pts.size()));
  if (COORDS) {
    const unsigned d = unsigned(m.dim());
    darray w = out.pop().create_darray(d, unsigned(pts.size()));
    for (unsigned j = 0; j < pts.size(); ++j)
      for (unsigned k = 0; k < d; ++k) w(k, j) = m.points()[pts[j]][k];
  } else {
    iarray w = out.pop().create_iarray_h(unsigned(pts.size()));
    for (unsigned j = 0; j < pts.size(); ++j) w[j] = int(pts[j]) + base();
  }
  if (out.remaining()) {
    iarray w = out.pop().create_iarray_h(unsigned(idx.size()));
    for (unsigned j = 0; j < idx.size(); ++j) w[j] = idx[j];
  }
}

void cvid(mexargs_in &, mexargs_out &out, const mesh &m) { out.pop().from_bit_vector(m.convex_index(), base()); }

void max_pid(mexargs_in &, mexargs_out &out, const mesh &m) {
  // Largest point number in the caller's numbering. If the last internal point is 9 and the base
  // 1, this is 10 + 1 - 1 = 10; a mesh without points gives base - 1, one below the first valid
  // number.
  out.pop().from_integer(int(last_plus_one(m.points_index())) + base() - 1);
}
void max_cvid(mexargs_in &, mexargs_out &out, const mesh &m) {
  out.pop().from_integer(int(last_plus_one(m.convex_index())) + base() - 1);
}

// Each column holds the two end points of an edge. The optional second output gives the convex
// recorded for it by build_edge_list.
void edges(mexargs_in &in, mexargs_out &out, const mesh &m) {
  edge_list el;
  build_edge_list(m, el, in);
  iarray E = out.pop().create_iarray(2, unsigned(el.edges.size()));
  for (unsigned j = 0; j < el.edges.size(); ++j) {
    E(0, j) = int(el.edges[j].i) + base();
    E(1, j) = int(el.edges[j].j) + base();
  }
  if (out.remaining()) {
    iarray C = out.pop().create_iarray_h(unsigned(el.edges.size()));
    for (unsigned j = 0; j < el.edges.size(); ++j) C[j] = int(el.edges[j].cv) + base();
  }
}

// Samples each edge at N points through the geometric transformation, so edges of curved convexes
// follow their real shape. The result is a d x N x edges array, running from end point i to end
// point j.
void curved_edges(mexargs_in &in, mexargs_out &out, const mesh &m) {
  // At least 2, since the spacing below divides by N - 1.
  const unsigned N = unsigned(in.pop().to_integer(2, 10000));
  edge_list el;
  build_edge_list(m, el, in);
  const unsigned d = unsigned(m.dim());
  darray E = out.pop().create_darray(d, N, unsigned(el.edges.size()));
  bgeot::base_matrix G;
  for (unsigned e = 0; e < el.edges.size(); ++e) {
    const bgeot::edge_record &r = el.edges[e];
    // A merged edge carries convex 0: evaluate it in a convex that holds it.
    size_type cv = r.cv;
    // The recorded convex is kept if it holds both end points. Otherwise the convexes around the
    // first end point are tried and the first that also holds the second is taken.
    if (!m.convex_index().is_in(cv) || !m.convex_contains_points(cv, 1, &r.i) || !m.convex_contains_points(cv, 1, &r.j))
      for (size_type c : m.convex_to_point(r.i))
        if (m.convex_contains_points(c, 1, &r.j)) {
          cv = c;
          break;
        }
    bgeot::pgeometric_trans pgt = m.trans_of_convex(cv);
    // Local numbers of the end points give their places on the reference convex; they must differ
    // and be valid nodes, or there is no segment to follow.
    const short_type f = m.ind_in_convex_of_point(cv, r.i), g = m.ind_in_convex_of_point(cv, r.j);
    if (f >= pgt->nb_points() || g >= pgt->nb_points() || f == g) VELMORINT_INTERNAL_ERROR;
    const base_node &A = pgt->geometric_nodes()[f], &B = pgt->geometric_nodes()[g];
    m.points_of_convex_matrix(cv, G);
    for (unsigned k = 0; k < N; ++k) {
      // Goes from 0 to 1 with both ends included: N = 3 gives 0, 0.5 and 1.
      const double t = double(k) / double(N - 1);
      base_node P(A), D(B);
      // P = A + t (B - A) on the reference convex. The straight step is made there and then mapped
      // by G, the real points of the convex; interpolating between real points would lose the
      // curve.
      D -= A;
      D *= t;
      P += D;
      base_node x = pgt->transform(P, G);
      for (unsigned c = 0; c < d; ++c) E(c, k, e) = x[c];
    }
  }
  if (out.remaining()) {
    // Reports the recorded convex, not the one found above for evaluation.
    iarray C = out.pop().create_iarray_h(unsigned(el.edges.size()));
    for (unsigned j = 0; j < el.edges.size(); ++j) C[j] = int(el.edges[j].cv) + base();
  }
}

void orphaned_pid(mexargs_in &, mexargs_out &out, const mesh &m) {
  // Works on a copy of the point set and strikes out the points used by each convex, which leaves
  // those that belong to none.
  dal::bit_vector b = m.points_index();
  for (size_type cv : m.convex_index())
    for (size_type p : m.ind_points_of_convex(cv)) b.sup(p);
  out.pop().from_bit_vector(b, base());
}

// Finds convexes through the points around which they lie. By default a convex needs all its
// points in the list; with share set, one is enough. A convex on points 2, 5 and 7 is found from
// the list 2, 5 only with share.
void cvid_from_pid(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  dal::bit_vector pids = in.pop().to_bit_vector(&m.points_index(), -base());
  bool share = false;
  if (in.remaining() && in.front().is_bool()) share = in.pop().to_bool();
  dal::bit_vector seen;
  std::vector<size_type> found;
  for (size_type p : pids)
    for (size_type cv : m.convex_to_point(p)) {
      // A convex is met once for each of its listed points, so seen prevents repeated tests and
      // results. The output follows the order of discovery, not convex numbers.
      if (seen.is_in(cv)) continue;
      seen.add(cv);
      bool all = true;
      if (!share)
        for (size_type q : m.ind_points_of_convex(cv))
          if (!pids.is_in(q)) all = false;
      if (share || all) found.push_back(cv);
    }
  iarray w = out.pop().create_iarray_h(unsigned(found.size()));
  for (unsigned j = 0; j < found.size(); ++j) w[j] = int(found[j]) + base();
}

// Common form of convex and face lists: one column per pair, both rows shifted. A face of -1
// stands for the whole convex. With a base of 1, (4, 2) becomes (5, 3) and (4, -1) becomes (5, 0).
void write_pairs(mexargs_out &out, const std::vector<std::pair<size_type, long>> &pairs) {
  iarray w = out.pop().create_iarray(2, unsigned(pairs.size()));
  for (unsigned j = 0; j < pairs.size(); ++j) {
    w(0, j) = int(pairs[j].first) + base();
    w(1, j) = int(pairs[j].second) + base();
  }
}

// Tests the faces of the convexes touching a listed point, and keeps a face when all its points
// are listed. A face shared by two convexes is returned for both, since each has its own face
// number.
void faces_from_pid(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  dal::bit_vector pids = in.pop().to_bit_vector(&m.points_index(), -base()), seen;
  std::vector<std::pair<size_type, long>> pairs;
  for (size_type p : pids)
    for (size_type cv : m.convex_to_point(p)) {
      if (seen.is_in(cv)) continue;
      seen.add(cv);
      const bgeot::pconvex_structure cs = m.structure_of_convex(cv);
      for (short_type f = 0; f < cs->nb_faces(); ++f) {
        bool all = true;
        for (size_type q : m.ind_points_of_face_of_convex(cv, f))
          if (!pids.is_in(q)) all = false;
        if (all) pairs.emplace_back(cv, long(f));
      }
    }
  write_pairs(out, pairs);
}

// Take two triangles on points 1, 2, 3 and 2, 3, 4. The group of point 2 holds {2, 3} twice and
// {2, 4} once, so both copies of {2, 3} are shared and the other four edges are outer. Comparisons
// stay within the selection: a face whose other side is not selected is outer too.
void outer_faces(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  dal::bit_vector cvs = convex_selection(in, m);
  const size_type N = m.dim();
  // The entries are the faces of the full-dimensional convexes and the lower-dimensional
  // convexes whole; an entry is outer when no other entry holds the same points (compared
  // sorted). Entries holding the same points have the same smallest point p, and their
  // convexes are all in the list of p: the entries whose smallest point is p are compared
  // among themselves, once, when the first of them is met, and those of later convexes
  // keep the verdict until their turn. No table over every face; the output follows the
  // order of the entries. The verdicts: entry e of convex cv at cv * room + e.
  const bool every_convex = cvs == m.convex_index();
  // Starts at 1 because a lower-dimensional convex, entered whole, needs one place even when no
  // full-dimensional convex is selected.
  size_type room = 1;
  const bgeot::convex_structure *seen = nullptr;
  for (size_type cv : cvs) {
    const bgeot::convex_structure &cs = *m.structure_ref_of_convex(cv);
    // Consecutive convexes often have the same structure, so the previous one is skipped cheaply;
    // meeting it again later does no harm to a maximum.
    if (&cs == seen) continue;
    seen = &cs;
    if (cs.dim() == N) room = std::max(room, size_type(cs.nb_faces()));
  }
  // With triangles room is 3, so face 2 of convex 5 has its verdict at 5 * 3 + 2 = 17.
  std::vector<bool> shared(std::size_t(last_plus_one(cvs)) * room), met(m.nb_max_points());
  // The entries of one smallest point p, by their other points: the second and third in
  // one number, the others, if any, in rest[at ...].
  struct entry {
    std::uint64_t second_third;
    size_type n, at; // points, where the fourth on lies
    std::size_t index; // the verdict's place
  };
  std::vector<entry> group;
  std::vector<size_type> rest, sorted, twice, slots;
  // Expects sorted points s, whose first is the group's common point and so is not stored. For {4,
  // 7, 9} the key is 7 * 2^32 + 9. For this, point numbers must fit in 32 bits.
  auto add = [&](std::size_t index, const size_type *s, std::size_t n) {
    entry e{0, size_type(n), size_type(rest.size()), index};
    if (n > 1) e.second_third = std::uint64_t(s[1]) << 32;
    if (n > 2) e.second_third |= s[2];
    // The place of the tail was noted in e before this insertion. It is an offset rather than a
    // pointer, because rest may move when it grows.
    if (n > 3) rest.insert(rest.end(), s + 3, s + n);
    group.push_back(e);
  };
  // The smallest of the points of an entry: pts[F[k]] (pts[k] when F is null).
  auto smallest = [](const bgeot::index_view &pts, const bgeot::convex_ind_ct *F) {
    const std::size_t n = F ? F->size() : pts.size();
    if (n == 0) VELMORINT_INTERNAL_ERROR;
    size_type s = pts[F ? (*F)[0] : 0];
    for (std::size_t k = 1; k < n; ++k) s = std::min(s, pts[F ? (*F)[k] : k]);
    return s;
  };
  // Sorting is done only for entries that belong to p's group, since most faces around p have a
  // smaller point and are dropped after one scan.
  auto add_if_smallest = [&](size_type p, std::size_t index, const bgeot::index_view &pts,
                             const bgeot::convex_ind_ct *F) {
    if (smallest(pts, F) != p) return;
    const std::size_t n = F ? F->size() : pts.size();
    sorted.resize(n);
    for (std::size_t k = 0; k < n; ++k) sorted[k] = pts[F ? (*F)[k] : k];
    std::sort(sorted.begin(), sorted.end());
    add(index, sorted.data(), n);
  };
  // A degree-one simplex of the mesh's dimension, up to 3: face g holds every point but
  // one, without_[l] the face without local point l. With distinct points, its faces of
  // smallest point p are read from its points sorted: all but one of the faces through
  // the smallest point, or the face without it when p is second.
  const bgeot::convex_structure *last_structure = nullptr;
  bool last_plain = false;
  short_type without_[4];
  // Remembers the last structure tested, together with without_, which is valid for that structure
  // alone. Callers must therefore test a convex with plain before they read without_ for it.
  auto plain = [&](const bgeot::convex_structure &s) {
    if (&s != last_structure) {
      last_structure = &s;
      last_plain = N <= 3 && s.dim() == N && s.nb_points() == N + 1 && s.nb_faces() == N + 1;
      for (short_type g = 0; last_plain && g < s.nb_faces(); ++g) {
        const bgeot::convex_ind_ct &F = s.ind_points_of_face(g);
        last_plain = F.size() == N;
        size_type sum = 0;
        for (size_type k = 0; last_plain && k < N; ++k) {
          last_plain = F[k] <= N && std::count(F.begin(), F.end(), F[k]) == 1;
          sum += F[k];
        }
        // The local numbers 0 to N add up to N (N + 1) / 2, so the sum of a face's points tells
        // which one is absent. For a triangle the total is 3, and face {0, 2} with sum 2 lacks
        // point 1.
        if (last_plain) without_[N * (N + 1) / 2 - sum] = g;
      }
    }
    return last_plain;
  };
  // The points of a plain simplex sorted, with their local numbers; false when two are
  // the same.
  size_type spt[4], sloc[4];
  auto sort_points = [&](const bgeot::index_view &pts) {
    // Point and local number in one word, sorted by a network of exchanges.
    std::uint64_t w[4] = {0, 0, 0, 0};
    // Point 7 at local place 2 becomes 7 * 256 + 2 = 1794; shifting by 8 bits gives back 7 and the
    // low byte gives 2. Comparing words thus orders by point first.
    for (size_type k = 0; k <= N; ++k) w[k] = std::uint64_t(pts[k]) << 8 | k;
    auto order = [&w](int a, int b) {
      const std::uint64_t lo = std::min(w[a], w[b]), hi = std::max(w[a], w[b]);
      w[a] = lo;
      w[b] = hi;
    };
    if (N == 1) {
      order(0, 1);
    } else if (N == 2) {
      order(0, 1);
      order(1, 2);
      order(0, 1);
    } else {
      order(0, 1);
      order(2, 3);
      order(0, 2);
      order(1, 3);
      order(1, 2);
    }
    for (size_type k = 0; k <= N; ++k) {
      spt[k] = size_type(w[k] >> 8);
      sloc[k] = size_type(w[k] & 255);
    }
    // After sorting, equal points are neighbours. The shortcuts for faces assume distinct points,
    // so such a convex goes through the general path.
    for (size_type k = 0; k < N; ++k)
      if (spt[k] == spt[k + 1]) return false;
    return true;
  };
  // Gathers the entries whose smallest point is p from the convexes around p, then marks those
  // that occur more than once. It reuses the buffers group, rest and twice, and overwrites spt and
  // sloc.
  auto judge = [&](size_type p) {
    group.clear();
    rest.clear();
    twice.clear();
    for (size_type q : m.convex_to_point(p)) {
      if (!every_convex && !cvs.is_in(q)) continue;
      const bgeot::index_view qp = m.ind_points_of_convex(q);
      const bgeot::convex_structure &qs = *m.structure_ref_of_convex(q);
      if (plain(qs)) {
        // Every face holds one of two points below p: none of them is p's.
        size_type below = 0;
        for (size_type k = 0; k <= N; ++k) below += qp[k] < p;
        if (below >= 2) continue;
        if (sort_points(qp)) {
          // p is the smallest point, so the faces through it are those that omit one of the
          // others. For sorted points 3, 5, 8 and p = 3, j = 1 omits 5 and gives {3, 8}, and j = 2
          // gives {3, 5}.
          if (below == 0) {
            for (size_type j = 1; j <= N; ++j) {
              size_type key[3] = {p, 0, 0};
              for (size_type k = 1, l = 1; k <= N; ++k)
                if (k != j) key[l++] = spt[k];
              add(std::size_t(q) * room + without_[sloc[j]], key, N);
            }
          } else {
            // Exactly one point lies below p, so the face that omits it is the single one with p
            // as its smallest point. For 3, 5, 8 and p = 5 this is {5, 8}.
            add(std::size_t(q) * room + without_[sloc[0]], spt + 1, N);
          }
          continue;
        }
      }
      // A convex holding p more than once is listed as often: its entries count once.
      if (std::count(qp.begin(), qp.end(), p) > 1) {
        if (std::find(twice.begin(), twice.end(), q) != twice.end()) continue;
        twice.push_back(q);
      }
      if (qs.dim() == N) {
        for (short_type g = 0; g < qs.nb_faces(); ++g) add_if_smallest(p, std::size_t(q) * room + g, qp, &qs.ind_points_of_face(g));
      } else {
        // A convex of lower dimension is one entry made of all its points, so it can match a face
        // of a full-dimensional convex and make it inner.
        add_if_smallest(p, std::size_t(q) * room, qp, nullptr);
      }
    }
    // Equal entries found through a table twice the group's size: the ones met again and
    // the first of them are not outer.
    auto tail = [&](const entry &e) { return rest.begin() + e.at; };
    // A power of two lets the mask replace a division, and a table at most half full ensures that
    // probing meets an empty slot. A group of 20 entries needs at least 40 slots and gets 64.
    std::size_t cap = 16;
    while (cap < 2 * group.size()) cap *= 2;
    slots.assign(cap, size_type(-1));
    for (size_type i = 0; i < size_type(group.size()); ++i) {
      const entry &e = group[i];
      for (std::size_t h = dal::hash_mix(e.second_third, e.n) & (cap - 1);; h = (h + 1) & (cap - 1)) {
        if (slots[h] == size_type(-1)) {
          slots[h] = i;
          break;
        }
        const entry &o = group[slots[h]];
        // The smallest point is the group's and need not be compared. With up to three points, the
        // count and the packed key settle it; the fourth point on is compared in rest.
        if (o.n == e.n && o.second_third == e.second_third && (e.n <= 3 || std::equal(tail(e), tail(e) + (e.n - 3), tail(o)))) {
          // The slot keeps the first entry of its kind, so a third equal one is matched with it
          // and marked as well.
          shared[o.index] = shared[e.index] = true;
          break;
        }
      }
    }
  };
  auto judged = [&](size_type p) {
    if (!met[p]) {
      // Each smallest point is judged once, and its verdicts cover later convexes too; judging
      // again would repeat the work with the same result.
      met[p] = true;
      judge(p);
    }
  };
  std::vector<std::pair<size_type, long>> pairs;
  for (size_type cv : cvs) {
    const bgeot::convex_structure &cs = *m.structure_ref_of_convex(cv);
    const bgeot::index_view pts = m.ind_points_of_convex(cv);
    const bool faces = cs.dim() == N;
    const short_type ne = faces ? cs.nb_faces() : 1;
    // The faces of a plain simplex have one of its two lowest points as their smallest: the
    // lowest, or the second for the face without it. Two calls therefore settle all its faces.
    if (plain(cs) && sort_points(pts)) {
      const size_type second = spt[1]; // the judge sorts other convexes' points
      judged(spt[0]);
      judged(second);
    } else {
      for (short_type f = 0; f < ne; ++f) judged(smallest(pts, faces ? &cs.ind_points_of_face(f) : nullptr));
    }
    for (short_type f = 0; f < ne; ++f)
      if (!shared[std::size_t(cv) * room + f]) pairs.emplace_back(cv, faces ? long(f) : -1);
  }
  write_pairs(out, pairs);
}

// Lists the faces of the selected convexes as a region. With 'merge', a face that has a neighbour
// of lower number is dropped: a face between convexes 2 and 5 is kept as a face of 2.
void faces_from_cvid(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  dal::bit_vector cvs = convex_selection(in, m);
  bool merge = false;
  if (in.remaining() && in.front().is_string()) {
    const std::string w = in.pop().to_string();
    if (!cmd_strmatch(w, "merge")) bad_cmd(w);
    merge = true;
  }
  velmor::mesh_region r;
  bgeot::ind_cv_ct nb;
  for (size_type cv : cvs) {
    const bgeot::pconvex_structure cs = m.structure_of_convex(cv);
    for (short_type f = 0; f < cs->nb_faces(); ++f) {
      if (merge) {
        m.neighbours_of_convex(cv, f, nb);
        bool smaller = false;
        for (size_type o : nb)
          if (o < cv) smaller = true;
        if (smaller) continue;
      }
      r.add(cv, f);
    }
  }
  mexarg_out o = out.pop();
  from_mesh_region(o, r);
}

void triangulated_surface(mexargs_in &in, mexargs_out &out, const mesh &m) {
  // The refinement is popped first; what remains, if anything, is the list of faces to
  // triangulate.
  const unsigned N = unsigned(in.pop().to_integer(1, 1000));
  convex_face_list l;
  pop_convex_face_list(in, m, l);
  eval_on_triangulated_surface(m, N, l, out);
}

// Unit normal at one node of a face, with the numbers already internal. The three checks run
// before the mesh is asked, in the order convex, face, node, since each needs the one before.
base_node normal_of_face(const mesh &m, size_type cv, size_type f, size_type node) {
  if (!m.convex_index().is_in(cv)) VELMORINT_THROW_BADARG("convex " << cv + 1 << " not found in mesh");
  const bgeot::pconvex_structure cs = m.structure_of_convex(cv);
  if (f >= cs->nb_faces())
    VELMORINT_THROW_BADARG("convex " << cv + 1 << " has only " << cs->nb_faces() << ": can't find face " << f + 1);
  if (node >= cs->nb_points_of_face(short_type(f))) VELMORINT_THROW_BADARG("invalid node number: " << node);
  base_node n = m.normal_of_face_of_convex(cv, short_type(f), node);
  double s = 0;
  for (size_type k = 0; k < n.size(); ++k) s += n[k] * n[k];
  s = std::sqrt(s);
  for (size_type k = 0; k < n.size(); ++k) {
    n[k] /= s;
    // Clears rounding noise after scaling to length 1, so that a face along an axis gives exact
    // zeros.
    if (std::fabs(n[k]) < 1e-14) n[k] = 0;
  }
  return n;
}

void normal_of_face_(mexargs_in &in, mexargs_out &out, const mesh &m) {
  const size_type cv = to_convex_number(in.pop(), m);
  const int nbf = m.structure_of_convex(cv)->nb_faces();
  // The accepted range follows the convex: with 3 faces and a base of 1, faces 1 to 3 are valid
  // and become 0 to 2.
  const size_type f = size_type(in.pop().to_integer(base(), nbf + base() - 1) - base());
  size_type node = 0;
  if (in.remaining()) node = size_type(in.pop().to_integer(base(), 10000) - base());
  out.pop().from_small_vector(normal_of_face(m, cv, f, node));
}

void normal_of_faces(mexargs_in &in, mexargs_out &out, const mesh &m) {
  iarray v = in.pop().to_iarray(2, -1);
  const unsigned cols = v.size() / 2, d = unsigned(m.dim());
  darray w = out.pop().create_darray(d, cols);
  for (unsigned j = 0; j < cols; ++j) {
    const long cv = long(v(0, j)) - base(), f = long(v(1, j)) - base();
    // A number under the base wraps to a huge one in the cast and is refused in normal_of_face.
    // Node 0 is used for each face, so on a curved face this is the normal at its first node.
    base_node n = normal_of_face(m, size_type(cv), size_type(f), 0);
    for (unsigned k = 0; k < d; ++k) w(k, j) = n[k];
  }
}

// One estimate per convex, in increasing convex order, not in the order of the caller's list.
// MEASURE names the mesh method, so three queries share this loop.
template <double (mesh::*MEASURE)(size_type) const> void measure(mexargs_in &in, mexargs_out &out, const mesh &m) {
  dal::bit_vector cvs = in.remaining() ? in.pop().to_bit_vector(&m.convex_index(), -base()) : m.convex_index();
  darray w = out.pop().create_darray_h(cvs.card());
  unsigned j = 0;
  for (size_type cv : cvs) w[j++] = (m.*MEASURE)(cv);
}

template <id_type CLASS> void descriptors(mexargs_in &in, mexargs_out &out, const mesh &m) {
  dal::bit_vector cvs = in.remaining() ? in.pop().to_bit_vector(&m.convex_index(), -base()) : m.convex_index();
  std::vector<id_type> ids;
  // CLASS decides whether the convex's structure or its geometric transformation is looked up. The
  // list keeps one id per convex, repeats included, and must match the class passed to
  // return_object_ids.
  for (size_type cv : cvs)
    ids.push_back(CLASS == CVSTRUCT_CLASS_ID ? convex_structure_id_table().id_of(m.structure_of_convex(cv))
                                             : geotrans_id_table().id_of(m.trans_of_convex(cv)));
  out.return_object_ids(ids, CLASS);
}

// Region numbers are labels and go out with an offset of 0, as region_numbers reads them back
// without a shift.
void regions(mexargs_in &, mexargs_out &out, const mesh &m) { out.pop().from_bit_vector(m.regions_index(), 0); }

// Joins the contents of the given regions, in increasing region order; an entry present in two
// regions is listed twice, and unknown regions add nothing. A whole convex has face -1.
void region(mexargs_in &in, mexargs_out &out, const mesh &m) {
  check_mesh_dim(m);
  std::vector<std::pair<size_type, long>> pairs;
  for (size_type r : region_numbers(in.pop())) {
    if (!m.has_region(r)) continue;
    for (velmor::mesh_region_visitor v(m.region(r)); !v.finished(); ++v)
      pairs.emplace_back(v.cv(), v.is_face() ? long(v.f()) : -1L);
  }
  write_pairs(out, pairs);
}

void save(mexargs_in &in, mexargs_out &, const mesh &m) { m.write_to_file(in.pop().to_string()); }

void char_(mexargs_in &, mexargs_out &out, const mesh &m) {
  std::ostringstream s;
  m.write_body(s);
  out.pop().from_string(s.str());
}

// Options may come in either order. They are all read before the file object is created, so a
// wrong one stops the command first; quality data follows the structure.
void export_vtk(mexargs_in &in, mexargs_out &, const mesh &m) {
  const std::string fname = in.pop().to_string();
  bool ascii = false, quality = false;
  while (in.remaining() && in.front().is_string()) {
    const std::string s = in.pop().to_string();
    if (cmd_strmatch(s, "ascii"))
      ascii = true;
    else if (cmd_strmatch(s, "quality"))
      quality = true;
    else
      VELMORINT_THROW_BADARG("expecting 'ascii' or 'quality', got " << s);
  }
  velmor::vtk_export v(fname, ascii);
  v.export_mesh(m);
  v.write_structure();
  if (quality) v.write_mesh_quality(m);
  v.finish();
}

void export_pos(mexargs_in &in, mexargs_out &, const mesh &m) {
  const std::string fname = in.pop().to_string();
  const std::string name = in.remaining() ? in.pop().to_string() : "";
  velmor::pos_export p(fname);
  p.write_mesh_view(m, name);
  p.finish();
}

void export_dx(mexargs_in &in, mexargs_out &, const mesh &m) {
  const std::string fname = in.pop().to_string();
  const dx_options o = pop_dx_options(in, "expecting 'ascii' or 'append', 'serie', or 'as' got ", true);
  velmor::dx_export d(fname, o.ascii, o.append);
  d.export_mesh(m, o.as);
  d.write_mesh_field();
  if (o.edges) d.write_edges();
  // There is no dataset here, so the mesh itself joins the series under its active name, which
  // exists once export_mesh has run.
  if (!o.serie.empty()) d.add_to_series(o.serie, d.active_mesh_name());
  d.finish();
}

void memsize(mexargs_in &, mexargs_out &out, const mesh &m) { out.pop().from_integer(int(m.memsize())); }

void display(mexargs_in &, mexargs_out &, const mesh &m) { display_mesh_object("vmMesh", m); }

// Counts are the least and greatest number of inputs after the name, then of outputs. Template
// queries appear once per instance, and 'boundary' and 'boundaries' are second names that share
// the functions of 'region' and 'regions'.
void fill_table(table_type::map_type &t) {
  table_type::add<dim>(t, "dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<nbpts>(t, "nbpts", 0, 0, 0, 1, "- -> ?");
  table_type::add<nbcvs>(t, "nbcvs", 0, 0, 0, 1, "- -> ?");
  table_type::add<pts>(t, "pts", 0, 1, 0, 1, "[PIDS] -> ?");
  table_type::add<pid>(t, "pid", 0, 0, 0, 1, "- -> ?");
  table_type::add<pid_in_faces>(t, "pid in faces", 1, 1, 0, 1, "CVFIDS -> ?");
  table_type::add<pid_in_cvids>(t, "pid in cvids", 1, 1, 0, 1, "CVIDS -> ?");
  table_type::add<pid_in_regions>(t, "pid in regions", 1, 1, 0, 1, "RIDS -> ?");
  table_type::add<pid_from_coords>(t, "pid from coords", 1, 2, 0, 1, "PTS [RADIUS] -> ?");
  table_type::add<from_cvid<false>>(t, "pid from cvid", 0, 1, 0, 2, "[CVIDS] -> PIDS [IDX]");
  table_type::add<from_cvid<true>>(t, "pts from cvid", 0, 1, 0, 2, "[CVIDS] -> ?");
  table_type::add<cvid>(t, "cvid", 0, 0, 0, 1, "- -> ?");
  table_type::add<max_pid>(t, "max pid", 0, 0, 0, 1, "- -> ?");
  table_type::add<max_cvid>(t, "max cvid", 0, 0, 0, 1, "- -> ?");
  table_type::add<edges>(t, "edges", 0, 2, 0, 2, "[CVLIST] [OPTION] -> E [CV]");
  table_type::add<curved_edges>(t, "curved edges", 1, 2, 0, 2, "N [CVLIST] -> E [CV]");
  table_type::add<orphaned_pid>(t, "orphaned pid", 0, 0, 0, 1, "- -> ?");
  table_type::add<cvid_from_pid>(t, "cvid from pid", 1, 2, 0, 1, "PIDS [SHARE] -> ?");
  table_type::add<faces_from_pid>(t, "faces from pid", 1, 1, 0, 1, "PIDS -> ?");
  table_type::add<outer_faces>(t, "outer faces", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<faces_from_cvid>(t, "faces from cvid", 0, 2, 0, 1, "[CVIDS] [OPTION] -> ?");
  table_type::add<triangulated_surface>(t, "triangulated surface", 1, 2, 0, 1, "NREFINE [CVLIST] -> ?");
  table_type::add<normal_of_face_>(t, "normal of face", 2, 3, 0, 1, "CV F [NODE] -> ?");
  table_type::add<normal_of_faces>(t, "normal of faces", 1, 1, 0, 1, "CVFIDS -> ?");
  table_type::add<measure<&mesh::convex_quality_estimate>>(t, "quality", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<measure<&mesh::convex_area_estimate>>(t, "convex area", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<measure<&mesh::convex_radius_estimate>>(t, "convex radius", 0, 1, 0, 1, "[CVIDS] -> ?");
  table_type::add<descriptors<CVSTRUCT_CLASS_ID>>(t, "cvstruct", 0, 1, 0, 2, "[CVIDS] -> CVS [CV2S]");
  table_type::add<descriptors<GEOTRANS_CLASS_ID>>(t, "geotrans", 0, 1, 0, 2, "[CVIDS] -> CVS [CV2S]");
  table_type::add<regions>(t, "boundaries", 0, 0, 0, 1, "- -> ?");
  table_type::add<regions>(t, "regions", 0, 0, 0, 1, "- -> ?");
  table_type::add<region>(t, "boundary", 1, 1, 0, 1, "RIDS -> ?");
  table_type::add<region>(t, "region", 1, 1, 0, 1, "RIDS -> ?");
  table_type::add<save>(t, "save", 1, 1, 0, 0, "FILENAME -> -");
  table_type::add<char_>(t, "char", 0, 0, 0, 1, "- -> ?");
  table_type::add<export_vtk>(t, "export to vtk", 1, 3, 0, 1, "FILENAME ['ascii'] ['quality'] -> -");
  table_type::add<export_dx>(t, "export to dx", 1, 3, 0, 1, "FILENAME [OPTION [NAME]] -> -");
  table_type::add<export_pos>(t, "export to pos", 1, 2, 0, 0, "FILENAME [NAME] -> -");
  table_type::add<memsize>(t, "memsize", 0, 0, 0, 1, "- -> ?");
  table_type::add<display>(t, "display", 0, 0, 0, 0, "- -> -");
}
const table_listing listed("vm_mesh_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  // The return type of the lambda is spelt out because a deduced one would drop the reference and
  // return a copy of the mesh.
  table.dispatch(fill_table, [](const mexarg_in &a) -> const mesh & { return to_const_mesh(a); }, in, out);
}

} // namespace velmorint
