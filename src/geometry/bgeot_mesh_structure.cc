#include "geometry/bgeot_mesh_structure.h"

#include "core/dal_large_blocks.h"
#include "core/core_error.h"

#include <algorithm>

namespace bgeot {

// ---------------------------------------------------------------- pool

namespace {
// Exact classes for the short runs (convexes, points of usual meshes), powers of two above.
constexpr size_type pool_exact = 64;
unsigned pool_class(size_type &cap) {
  if (cap <= pool_exact) return cap;
  unsigned b = 0;
  while ((size_type(1) << b) < cap) ++b;
  cap = size_type(1) << b;
  return pool_exact + b;
}
constexpr std::size_t pool_chunk_max = std::size_t(1) << 16;
} // namespace

size_type *index_pool::take(size_type &cap) {
  if (cap == 0) return nullptr;
  const unsigned c = pool_class(cap);
  if (c < free_.size() && !free_[c].empty()) {
    size_type *p = free_[c].back();
    free_[c].pop_back();
    return p;
  }
  if (cap > pool_chunk_max / 4) { // a long run gets a chunk of its own
    chunks_.emplace_back(new size_type[cap]);
    held_ += cap;
    return chunks_.back().get();
  }
  if (left_ < cap) {
    // Chunks double up to a bound: small structures stay small, large ones take few.
    const std::size_t n = std::max<std::size_t>(next_, cap);
    next_ = std::min(2 * next_, pool_chunk_max);
    chunks_.emplace_back(new size_type[n]);
    held_ += n;
    cur_ = chunks_.back().get();
    // Runs are cut from the chunk front to back until it is used up: its pages mapped at
    // once rather than faulted one by one.
    if (n == pool_chunk_max) dal::populate_block(cur_, n * sizeof(size_type));
    left_ = n;
  }
  size_type *p = cur_;
  cur_ += cap;
  left_ -= cap;
  return p;
}

void index_pool::give(size_type *p, size_type cap) {
  if (!p || cap == 0) return;
  const unsigned c = pool_class(cap);
  if (free_.size() <= c) free_.resize(c + 1);
  free_[c].push_back(p);
}

void index_pool::clear() {
  chunks_.clear();
  free_.clear();
  cur_ = nullptr;
  left_ = 0;
  next_ = 64;
  held_ = 0;
}

void index_pool::swap(index_pool &o) noexcept {
  chunks_.swap(o.chunks_);
  free_.swap(o.free_);
  std::swap(cur_, o.cur_);
  std::swap(left_, o.left_);
  std::swap(next_, o.next_);
  std::swap(held_, o.held_);
}

// ---------------------------------------------------------------- structure

mesh_structure::mesh_structure(const mesh_structure &o) : cstruct_(o.cstruct_) { copy_from_(o); }

mesh_structure &mesh_structure::operator=(const mesh_structure &o) {
  if (this != &o) {
    mesh_structure t(o);
    *this = std::move(t);
  }
  return *this;
}

mesh_structure::mesh_structure(mesh_structure &&o) noexcept {
  convex_tab_.swap(o.convex_tab_);
  cstruct_.swap(o.cstruct_);
  points_tab_.swap(o.points_tab_);
  pool_.swap(o.pool_);
}

mesh_structure &mesh_structure::operator=(mesh_structure &&o) noexcept {
  convex_tab_.swap(o.convex_tab_);
  cstruct_.swap(o.cstruct_);
  points_tab_.swap(o.points_tab_);
  pool_.swap(o.pool_);
  return *this;
}

// Every slot is copied, the freed ones too (their records stay readable), each list
// into a run of the pool of its own length. The structures came with the handle table.
void mesh_structure::copy_from_(const mesh_structure &o) {
  const size_type C = o.convex_tab_.size(), P = o.points_tab_.size();
  for (size_type ic = 0; ic < C; ++ic) {
    const convex_record &src = o.convex_tab_[ic];
    convex_record &dst = convex_tab_.add_at(ic);
    if (!o.is_convex_valid(ic)) convex_tab_.sup(ic);
    make_room_(dst, src.size());
    std::copy(src.data(), src.data() + src.size(), dst.data());
    dst.set_size(src.size());
  }
  for (size_type ip = 0; ip < P; ++ip) {
    const index_run &src = o.points_tab_[ip];
    index_run &dst = points_tab_[ip];
    dst.cap = src.n;
    dst.p = pool_.take(dst.cap);
    dst.n = src.n;
    std::copy(src.p, src.p + src.n, dst.p);
  }
}

size_type mesh_structure::convex_index_bound() const {
  size_type l = convex_index().last_true();
  return l == none ? 0 : l + 1;
}

ind_pt_ct mesh_structure::ind_points_of_face_of_convex(size_type ic, short_type f) const {
  const convex_ind_ct &F = cstruct_[ic]->ind_points_of_face(f);
  const size_type *pts = convex_tab_[ic].data();
  ind_pt_ct r(F.size());
  for (size_type k = 0; k < r.size(); ++k) r[k] = pts[F[k]];
  return r;
}

void mesh_structure::append_(index_run &r, size_type v, size_type room) {
  if (r.n == r.cap) {
    size_type cap = r.cap ? 2 * r.cap : room;
    size_type *p = pool_.take(cap);
    std::copy(r.p, r.p + r.n, p);
    pool_.give(r.p, r.cap);
    r.p = p;
    r.cap = cap;
  }
  r.p[r.n++] = v;
}

size_type mesh_structure::add_convex_(const pconvex_structure &cs, const size_type *pts, size_type n, size_type slot) {
  if (slot == none) slot = convex_index().first_false();
  else sup_convex(slot);
  store_record_(cs, pts, n, slot);
  // Room at once for the convexes that share an inner vertex of a structured mesh (d 2^d
  // simplices, 2^d cells) saves the moves of growing each list one by one.
  const std::size_t d = cs->dim();
  const size_type room = size_type(std::max<std::size_t>(1, n == d + 1 && d < 8 ? d << d : n));
  for (size_type k = 0; k < n; ++k) append_(points_tab_[pts[k]], slot, room);
  return slot;
}

size_type mesh_structure::add_convexes(const pconvex_structure &cs, size_type count, const size_type *pts) {
  const size_type first = convex_index().first_false(), n = cs->nb_points();
  if (count == 0) return first;
  // One by one, each addition takes the first free slot: the run from `first` on when no
  // slot past it is in use. Otherwise the holes are filled as add_convex fills them.
  if (convex_index_bound() > first) {
    for (size_type c = 0; c < count; ++c) add_convex_(cs, pts + std::size_t(c) * n, n, none);
    return first;
  }
  const std::size_t total = std::size_t(count) * n;
  size_type P = 0;
  for (std::size_t k = 0; k < total; ++k) P = std::max(P, pts[k] + 1);
  std::vector<size_type> extra(P, 0);
  for (std::size_t k = 0; k < total; ++k) ++extra[pts[k]];
  store_records_(cs, first, count, pts);
  for (size_type ip = 0; ip < P; ++ip) {
    if (!extra[ip]) continue;
    index_run &r = points_tab_[ip];
    if (r.n + extra[ip] > r.cap) {
      size_type cap = r.n + extra[ip];
      size_type *p = pool_.take(cap);
      std::copy(r.p, r.p + r.n, p);
      pool_.give(r.p, r.cap);
      r.p = p;
      r.cap = cap;
    }
  }
  for (size_type c = 0; c < count; ++c)
    for (size_type k = 0; k < n; ++k) {
      index_run &r = points_tab_[pts[std::size_t(c) * n + k]];
      r.p[r.n++] = first + c;
    }
  return first;
}

void mesh_structure::store_records_(const pconvex_structure &cs, size_type first, size_type count,
                                    const size_type *pts) {
  const size_type n = cs->nb_points();
  cstruct_.assign_range(first, count, cs);
  auto &records = static_cast<decltype(convex_tab_)::base_type &>(convex_tab_);
  for (size_type c = 0; c < count; ++c) {
    convex_record &rec = records[first + c];
    make_room_(rec, n);
    std::copy(pts + std::size_t(c) * n, pts + std::size_t(c + 1) * n, rec.data());
    rec.set_size(n);
  }
  convex_tab_.add_range(first, count);
}

void mesh_structure::add_convexes_unlinked(const pconvex_structure &cs, size_type first, size_type count,
                                           const size_type *pts) {
  if (count == 0) return;
  if (convex_index_bound() > first) LAVO_THROW_ERROR("slots from " << first << " on are already in use");
  store_records_(cs, first, count, pts);
}

size_type mesh_structure::add_convex_unlinked(const pconvex_structure &cs, const size_type *pts, size_type n,
                                              size_type slot) {
  if (is_convex_valid(slot)) LAVO_THROW_ERROR("slot " << slot << " is already in use");
  store_record_(cs, pts, n, slot);
  return slot;
}

void mesh_structure::reserve_points(size_type slot, size_type n) {
  if (is_convex_valid(slot)) LAVO_THROW_ERROR("slot " << slot << " is already in use");
  // A free slot's record stays in place: store_record_ then finds its run large enough.
  convex_record &rec = static_cast<decltype(convex_tab_)::base_type &>(convex_tab_)[slot];
  make_room_(rec, n);
  rec.set_size(0);
}

void mesh_structure::make_room_(convex_record &r, size_type n) {
  if (n <= convex_record::inline_room) {
    if (!r.is_inline()) {
      pool_.give(r.run(), r.room());
      r.set_inline();
    }
    return;
  }
  if (r.is_inline() || r.room() < n) { // a freed slot keeps its run for a convex that fits in it
    if (!r.is_inline()) pool_.give(r.run(), r.room());
    size_type cap = n;
    size_type *p = pool_.take(cap);
    r.set_run(p, cap);
  }
}

void mesh_structure::reserve_convexes_of_point(size_type ip, size_type n) {
  if (n == 0 || (ip < points_tab_.size() && points_tab_[ip].cap != 0)) return;
  index_run &r = points_tab_[ip];
  size_type cap = n;
  r.p = pool_.take(cap);
  r.cap = cap;
}

void mesh_structure::store_record_(const pconvex_structure &cs, const size_type *pts, size_type n, size_type slot) {
  cstruct_.set(slot, cs);
  convex_record &rec = convex_tab_.add_at(slot);
  make_room_(rec, n);
  std::copy(pts, pts + n, rec.data());
  rec.set_size(n);
}

void mesh_structure::relink_points(const std::vector<size_type> &order) {
  size_type P = 0;
  for (size_type ic : convex_index())
    for (size_type p : convex_tab_[ic].view()) P = std::max(P, p + 1);
  std::vector<size_type> count(P, 0);
  for (size_type ic : convex_index())
    for (size_type p : convex_tab_[ic].view()) ++count[p];
  for (size_type ip = P; ip < points_tab_.size(); ++ip) points_tab_[ip].n = 0;
  for (size_type ip = 0; ip < P; ++ip) {
    index_run &r = points_tab_[ip];
    if (r.cap < count[ip]) {
      pool_.give(r.p, r.cap);
      size_type cap = count[ip];
      r.p = pool_.take(cap);
      r.cap = cap;
    }
    r.n = 0;
  }
  for (size_type ic : order) {
    if (!is_convex_valid(ic)) continue;
    for (size_type p : convex_tab_[ic].view()) {
      index_run &r = points_tab_[p];
      if (r.n == r.cap) LAVO_THROW_ERROR("convex " << ic << " listed twice");
      r.p[r.n++] = ic;
    }
  }
}

size_type mesh_structure::find_or_add_convex_(const pconvex_structure &cs, const size_type *pts, size_type n,
                                              bool *present) {
  if (present) *present = false;
  if (n) {
    for (size_type q : convex_to_point(pts[0]))
      if (cstruct_[q] == cs && convex_contains_points(q, short_type(n), pts)) {
        if (present) *present = true;
        return q;
      }
  }
  return add_convex_(cs, pts, n, none);
}

size_type mesh_structure::add_segment_between(size_type a, size_type b) {
  static const pconvex_structure segment = simplex_structure(1);
  size_type pts[2] = {a, b};
  return find_or_add_convex(segment, pts);
}

void mesh_structure::sup_convex(size_type ic) {
  if (!is_convex_valid(ic)) return;
  for (size_type p : convex_tab_[ic].view()) {
    index_run &l = points_tab_[p];
    size_type *it = std::find(l.p, l.p + l.n, ic); // one entry per occurrence of the point
    if (it != l.p + l.n) {
      std::copy(it + 1, l.p + l.n, it);
      --l.n;
    }
  }
  convex_tab_.sup(ic);
}

void mesh_structure::swap_points(size_type i, size_type j) {
  if (i == j) return;
  // A convex holding a point twice is listed twice: each convex is rewritten once.
  std::vector<size_type> seen, handled;
  for (size_type q : points_tab_[i].view().to_vector()) {
    if (std::find(seen.begin(), seen.end(), q) != seen.end()) continue;
    seen.push_back(q);
    convex_record &c = convex_tab_[q];
    for (size_type *p = c.data(); p != c.data() + c.size(); ++p) {
      if (*p == i) *p = j;
      else if (*p == j) {
        *p = i;
        handled.push_back(q);
      }
    }
  }
  for (size_type q : points_tab_[j].view().to_vector()) {
    if (std::find(handled.begin(), handled.end(), q) != handled.end()) continue;
    handled.push_back(q);
    convex_record &c = convex_tab_[q];
    for (size_type *p = c.data(); p != c.data() + c.size(); ++p)
      if (*p == j) *p = i;
  }
  std::swap(points_tab_[i], points_tab_[j]);
}

void mesh_structure::swap_convex_indices(size_type i, size_type j) {
  if (i == j) return;
  const bool vi = is_convex_valid(i), vj = is_convex_valid(j);
  // A point listed twice in a convex is rewritten once.
  std::vector<size_type> handled;
  if (vi)
    for (size_type p : ind_points_of_convex(i)) {
      if (std::find(handled.begin(), handled.end(), p) != handled.end()) continue;
      index_run &l = points_tab_[p];
      for (size_type *c = l.p; c != l.p + l.n; ++c) {
        if (*c == i) *c = j;
        else if (*c == j) *c = i;
      }
      handled.push_back(p);
    }
  if (vj)
    for (size_type p : ind_points_of_convex(j)) {
      if (std::find(handled.begin(), handled.end(), p) != handled.end()) continue;
      index_run &l = points_tab_[p];
      for (size_type *c = l.p; c != l.p + l.n; ++c)
        if (*c == j) *c = i;
      handled.push_back(p);
    }
  if (vi || vj) {
    cstruct_.swap_entries(i, j);
    convex_tab_.swap(i, j);
  }
}

void mesh_structure::insert_faces_of_convex(size_type ic) {
  pconvex_structure cs = structure_of_convex(ic);
  for (short_type f = 0; f < cs->nb_faces(); ++f) {
    ind_pt_ct pts = ind_points_of_face_of_convex(ic, f);
    find_or_add_convex(cs->face_structure(f), pts.begin());
  }
}

void mesh_structure::split_into_faces(dim_type n) {
  dal::bit_vector nn = convex_index();
  for (size_type q : nn)
    if (structure_of_convex(q)->dim() == n) {
      insert_faces_of_convex(q);
      sup_convex(q);
    }
}

void mesh_structure::split_down_to_edges() {
  dim_type d = 0;
  for (size_type q : convex_index()) d = std::max(d, structure_of_convex(q)->dim());
  for (; d > 1; --d) split_into_faces(d);
}

void mesh_structure::points_around_point(size_type ip, ind_pt_ct &out) const {
  out.clear();
  for (size_type q : convex_to_point(ip))
    for (size_type r : ind_points_of_convex(q))
      if (r != ip && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
}

short_type mesh_structure::ind_in_convex_of_point(size_type ic, size_type ip) const {
  const index_view pts = ind_points_of_convex(ic);
  for (size_type k = 0; k < pts.size(); ++k)
    if (pts[k] == ip) return short_type(k);
  LAVO_THROW_ERROR("This point does not exist on this convex.");
}

bool mesh_structure::face_of_convex_in(size_type q, size_type ic, short_type f) const {
  if (q == ic || structure_of_convex(q)->dim() != structure_of_convex(ic)->dim()) return false;
  const convex_ind_ct &F = cstruct_[ic]->ind_points_of_face(f);
  const size_type *pts = convex_tab_[ic].data();
  for (short_type k : F) {
    size_type p = pts[k];
    if (!convex_contains_points(q, 1, &p)) return false;
  }
  return true;
}

void mesh_structure::convexes_across_face(size_type ic, short_type f, ind_cv_ct &out) const {
  out.clear();
  const convex_ind_ct &F = cstruct_[ic]->ind_points_of_face(f);
  if (F.empty()) return;
  for (size_type q : convex_to_point(convex_tab_[ic].data()[F[0]]))
    if (face_of_convex_in(q, ic, f)) out.push_back(q);
}

size_type mesh_structure::neighbour_of_convex(size_type ic, short_type f) const {
  const convex_ind_ct &F = cstruct_[ic]->ind_points_of_face(f);
  if (F.empty()) return none;
  for (size_type q : convex_to_point(convex_tab_[ic].data()[F[0]]))
    if (face_of_convex_in(q, ic, f)) return q;
  return none;
}

std::size_t mesh_structure::memsize() const {
  std::size_t s = 240;
  s += 4 * (std::size_t(1) << convex_tab_.table_bits());
  s += 4 * (std::size_t(1) << points_tab_.table_bits());
  s += 4 * (std::size_t(1) << 3); // block table of the valid bits
  s += sizeof(convex_record) * std::size_t(convex_tab_.allocated_count());
  s += cstruct_.memsize();
  s += sizeof(index_run) * std::size_t(points_tab_.allocated_count());
  s += 4 * ((convex_index().extent() + 31) / 32);
  return s + pool_.memsize();
}

void mesh_structure::clear() {
  convex_tab_.clear();
  cstruct_.clear();
  points_tab_.clear();
  pool_.clear();
}

// ---------------------------------------------------------------- edges

void mesh_edge_list_convex(const pconvex_structure &cs, index_view pts, size_type cv, sorted_edge_list &el,
                           bool merge) {
  const size_type x = merge ? 0 : cv;
  auto edge = [&](size_type a, size_type b) { el.add(edge_record(std::min(a, b), std::max(a, b), x)); };
  const unsigned d = cs->dim(), n = cs->nb_points();
  if (n == d + 1 && cs == simplex_structure(dim_type(d))) {
    for (unsigned j = 0; j < d; ++j)
      for (unsigned k = j + 1; k <= d; ++k) edge(pts[j], pts[k]);
  } else if (d < 32 && n == (1u << d) && cs == parallelepiped_structure(dim_type(d))) {
    for (unsigned m = 0; m < n; ++m)
      for (unsigned b = 0; b < d; ++b)
        if (!(m & (1u << b))) edge(pts[m], pts[m + (1u << b)]);
  } else if (d >= 2 && n == 2 * d && cs == prism_structure(dim_type(d))) {
    for (unsigned j = 0; j + 1 < d; ++j)
      for (unsigned k = j + 1; k < d; ++k) {
        edge(pts[k], pts[j]);
        edge(pts[d + k], pts[d + j]);
      }
    for (unsigned i = 0; i < d; ++i) edge(pts[i], pts[d + i]);
  } else {
    std::vector<std::pair<pconvex_structure, ind_pt_ct>> stack;
    stack.emplace_back(cs, pts.to_vector());
    while (!stack.empty()) {
      auto top = std::move(stack.back());
      stack.pop_back();
      const pconvex_structure &s = top.first;
      const ind_pt_ct &Q = top.second;
      if (s->dim() == 1) {
        for (unsigned k = 1; k < s->nb_points(); ++k) edge(Q[k - 1], Q[k]);
        continue;
      }
      for (short_type f = 0; f < s->nb_faces(); ++f) {
        const convex_ind_ct &F = s->ind_points_of_face(f);
        ind_pt_ct fp(F.size());
        for (size_type k = 0; k < fp.size(); ++k) fp[k] = Q[F[k]];
        stack.emplace_back(s->face_structure(f), std::move(fp));
      }
    }
  }
}

void mesh_edge_list(const mesh_structure &ms, sorted_edge_list &el, bool merge) {
  for (size_type cv : ms.convex_index())
    mesh_edge_list_convex(ms.structure_of_convex(cv), ms.ind_points_of_convex(cv), cv, el, merge);
}

namespace {

// The convexes sharing a point with j, j included, each counted once: the sort of a short
// list, for the few convexes whose count is asked one by one.
size_type convexes_around(const mesh_structure &ms, size_type j, std::vector<size_type> &buf) {
  buf.clear();
  for (size_type p : ms.ind_points_of_convex(j)) {
    const index_view l = ms.convex_to_point(p);
    buf.insert(buf.end(), l.begin(), l.end());
  }
  std::sort(buf.begin(), buf.end());
  return size_type(std::unique(buf.begin(), buf.end()) - buf.begin());
}

// ceil(a / n) for n > 0, by a constant for the usual counts of points.
std::size_t ceil_div_small(std::size_t a, std::size_t n) {
  switch (n) {
  case 2: return (a + 1) / 2;
  case 3: return (a + 2) / 3;
  case 4: return (a + 3) / 4;
  case 6: return (a + 5) / 6;
  case 8: return (a + 7) / 8;
  default: return (a + n - 1) / n;
  }
}

} // namespace

// Breadth first from the least connected convex (fewest convexes sharing a point with it,
// the lowest number on ties), through shared points in the order of each point's list;
// again from the least connected convex left when a component is done. Convexes without
// points are left out.
//
// The start is found without counting every convex. When no convex repeats a point (so
// that no list holds a convex twice), a convex of n points shares a point with at least as
// many others as the longest list of its points holds, less one, and as the lengths of its
// lists add up to, less n, over n (it is in each of them, any other in at most n of them);
// only the convexes whose bound does not exceed the best count found need counting, in a
// mesh those near its boundary. A second component asks the least connected convex of the
// rest: then every convex left is counted.
void cuthill_mckee_on_convexes(const mesh_structure &ms, std::vector<size_type> &order) {
  order.clear();
  const size_type nb = ms.nb_convex();
  if (nb == 0) return;
  // The work arrays run to megabytes on large meshes, each written once from scratch:
  // huge pages spare most of their first-touch faults.
  order.reserve(nb);
  dal::advise_large_block(order.data(), order.capacity() * sizeof(size_type));
  const size_type none = size_type(-1), L = ms.convex_index().last_true() + 1;
  // One byte per convex, fresh memory being dear: done (ordered, queued, or never to be:
  // no points, or not valid), or else the convex's bound, clamped below done (it stays a
  // bound).
  constexpr unsigned char done = 0xFF, clamp = done - 1;
  dal::large_vector<unsigned char> state;
  dal::assign_large(state, L, done);
  bool bounds_hold = true;
  unsigned char lowest = clamp;
  size_type eligible = 0;
  const size_type point_bound = ms.nb_max_points();
  // The lengths of the points' lists, read in point order into a byte each (clamped, which
  // only lowers the bounds): the pass over the convexes then reads these bytes instead of
  // every point's list record.
  dal::large_vector<unsigned char> length;
  dal::assign_large(length, point_bound, (unsigned char)0);
  for (size_type p = 0; p < point_bound; ++p)
    length[p] = (unsigned char)(std::min<std::size_t>(ms.convex_to_point(p).size(), 0xFF));
  for (size_type j : ms.convex_index()) {
    const index_view pts = ms.ind_points_of_convex(j);
    if (pts.empty()) continue;
    ++eligible;
    std::size_t longest = 0, total = 0;
    for (std::size_t a = 0; a < pts.size(); ++a) {
      const std::size_t l = length[pts[a]];
      longest = std::max(longest, l);
      total += l;
      for (std::size_t b = a + 1; b < pts.size() && bounds_hold; ++b)
        if (pts[a] == pts[b]) bounds_hold = false;
    }
    // j is in each of its n lists once, any other convex in at most n of them.
    const std::size_t n = pts.size(), spread = ceil_div_small(total - n, n);
    state[j] = (unsigned char)(std::min<std::size_t>(std::max(longest - 1, spread), clamp));
    lowest = std::min(lowest, state[j]);
  }
  if (eligible == 0) return; // only convexes without points
  std::vector<size_type> buf;
  size_type best = none, best_count = none;
  auto consider = [&](size_type j) {
    const size_type c = convexes_around(ms, j, buf) - 1;
    if (c < best_count || (c == best_count && j < best)) {
      best = j;
      best_count = c;
    }
  };
  if (bounds_hold) {
    // The lowest bound's convexes first: their counts bound the rest. One that meets the
    // lowest bound is the start: every convex after it counts at least as many.
    for (size_type j : ms.convex_index())
      if (state[j] == lowest) {
        consider(j);
        if (best_count == lowest) break;
      }
    for (size_type j : ms.convex_index())
      if (state[j] != done && state[j] != lowest && state[j] <= best_count) consider(j);
  } else {
    for (size_type j : ms.convex_index())
      if (state[j] != done) consider(j);
  }

  // Past the first component: every convex's count, and the convexes sorted once by count
  // (counting sort, stable), read through a cursor that skips the ones done.
  dal::large_vector<size_type> by_count;
  std::size_t cursor = 0;
  bool counted = false;
  auto least_connected = [&]() -> size_type {
    if (!counted) {
      counted = true;
      dal::large_vector<size_type> count, stamp;
      dal::assign_large(count, L, none);
      dal::assign_large(stamp, L, size_type(0));
      size_type top = 0;
      for (size_type j : ms.convex_index()) {
        if (state[j] == done) continue;
        size_type n = 0;
        for (size_type p : ms.ind_points_of_convex(j))
          for (size_type c : ms.convex_to_point(p))
            if (stamp[c] != j + 1) {
              stamp[c] = j + 1;
              ++n;
            }
        count[j] = n - 1;
        top = std::max(top, n);
      }
      std::vector<size_type> bucket(std::size_t(top) + 1, 0);
      for (size_type j = 0; j < L; ++j)
        if (count[j] != none) ++bucket[count[j] + 1];
      for (size_type v = 1; v <= top; ++v) bucket[v] += bucket[v - 1];
      dal::assign_large(by_count, bucket[top], size_type(0));
      for (size_type j = 0; j < L; ++j)
        if (count[j] != none) by_count[bucket[count[j]]++] = j;
    }
    while (cursor < by_count.size() && state[by_count[cursor]] == done) ++cursor;
    return cursor < by_count.size() ? by_count[cursor] : none;
  };
  // Breadth first with order itself as the queue: a convex is appended when met, and the
  // convexes from head on are those met but not yet visited. Once a point's list has been
  // walked every convex in it is done, so each list is walked once: a point is marked
  // then and skipped at its later visits.
  dal::large_vector<unsigned char> walked;
  dal::assign_large(walked, point_bound, (unsigned char)0);
  order.push_back(best);
  state[best] = done;
  for (std::size_t head = 0;; ++head) {
    if (head == order.size()) {
      if (order.size() == eligible) break;
      const size_type r = least_connected();
      if (r == none) break;
      state[r] = done;
      order.push_back(r);
    }
    // The lists of the points of the convex a few steps ahead in the queue are asked for
    // early: the walk is bound by the latency of reading records scattered over the mesh.
    // (Asking for the records of the convexes and points further ahead too measured slower
    // on a loaded machine.)
    if (head + 8 < order.size())
      for (size_type p : ms.ind_points_of_convex(order[head + 8]))
        if (!walked[p]) __builtin_prefetch(ms.convex_to_point(p).data());
    // A convex's record holds its structure's points: no look-up of the structure.
    for (size_type p : ms.ind_points_of_convex(order[head])) {
      if (walked[p]) continue;
      walked[p] = 1;
      for (size_type e : ms.convex_to_point(p))
        if (state[e] != done) {
          state[e] = done;
          order.push_back(e);
        }
    }
  }
}

} // namespace bgeot
