// Compressed-column matrix output of the assembly language.
#include "assembly/velmor_asm_compressed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <typeinfo>

#include "lavo/lavo_compressed.h"
#include "core/dal_large_blocks.h"
#include "core/core_error.h"
#include "assembly/velmor_asm_outputs_impl.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

/// A pattern over one run's statements and convexes, and its table of positions.
struct asm_compressed_matrix::pattern {
  struct statement {
    const mesh_fem *r, *c;
    std::uint64_t stamp_r, stamp_c;
    bool operator==(const statement &o) const {
      return r == o.r && c == o.c && stamp_r == o.stamp_r && stamp_c == o.stamp_c;
    }
  };
  size_type nr = 0, nc = 0;
  std::vector<statement> statements;
  convex_list convexes;
  // The columns (kept for a cached pattern only: a matrix lays its own copy out).
  std::vector<size_type> jc, ir;
  size_type ncv_slots = 0;
  std::vector<block> blocks;  // statement-major, one slot per convex number
  std::vector<size_type> positions;
  // A pattern met once is kept as its key only: the columns and the table are made (and
  // kept) when the same run comes again, so a single run pays for neither.
  bool complete = false;

  bool covers(size_type r, size_type c, const std::vector<statement> &s, const convex_list &cvs) const {
    return nr == r && nc == c && statements == s && convexes == cvs;
  }
};

std::uint64_t next_assembly_run_serial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

namespace {

/// Output node of M$n(#a,#b) += child into a compressed matrix: the cache of the child's
/// (cell, i, j) of the entry-by-entry node, each value added at the place the matrix's
/// table gives for (convex, i, j).
class ATN_compressed_output : public ATN {
public:
  ATN_compressed_output(ATN_tensor &child, const mesh_fem &r, const mesh_fem &c, asm_compressed_matrix &m)
      : mf_r(r), mf_c(c), m_(m) {
    add_child(child);
  }

  void begin_run(const convex_list &convexes, std::uint64_t serial) override {
    statement = m_.begin_run(convexes, serial, mf_r, mf_c);
    dofs_r.reset();
    dofs_c.reset();
  }

  void reinit_shape() override {
    if (by_entry) by_entry->reinit_shape();
    build_iterator(it, {&child(0)->tensor()}, true);
    cache.clear();
    checked_r = checked_c = size_type(-1);
  }

  void exec_convex(size_type cv, dim_type face) override {
    m_.prepare();
    if (m_.entry_by_entry()) {
      if (!by_entry) {
        by_entry.reset(
            new asm_detail::ATN_smatrix_output<asm_col_ws_matrix>(*child(0), mf_r, mf_c, m_.entry_storage()));
        by_entry->reinit_shape();
      }
      by_entry->exec_convex(cv, face);
      return;
    }
    by_entry.reset();
    size_type nr, nc;
    const size_type *pos = nullptr;
    const std::uint8_t *recorded = nullptr;  // with column_start, when the places were recorded
    if (m_.positions()) {
      const asm_compressed_matrix::block &b = m_.block_of(statement, cv);
      nr = b.nr;
      nc = b.nc;
      pos = m_.positions() + b.offset;
    } else if (m_.has_recorded_places()) {  // no table, but places recorded with the columns
      // Made at the first convex (the run's spaces are then up to date): the rows' counts
      // and places are in the record, only the column dofs are read.
      if (!dofs_c) dofs_c.reset(new convex_dofs_reader(mf_c));
      const dof_span dc = dofs_c->known(cv);
      nc = size_type(dc.size());
      recorded = m_.recorded_places(statement, cv, dc, column_start, nr);
    } else {  // no table: the places are searched for this convex
      if (!dofs_r) {  // made at the first convex: the run's spaces are then up to date
        dofs_r.reset(new convex_dofs_reader(mf_r));
        dofs_c.reset(new convex_dofs_reader(mf_c));
      }
      const dof_span dr = dofs_r->known(cv), dc = dofs_c->known(cv);
      nr = size_type(dr.size());
      nc = size_type(dc.size());
      located.resize(std::size_t(nr) * nc);
      m_.locate(dr, dc, located.data());
      pos = located.data();
    }
    // The child's shape changes only through reinit_shape: the dof counts are checked
    // against it when they change.
    if (nr != checked_r || nc != checked_c) {
      check_elementary_matrix(child(0)->ranges(), nr, nc, cv);
      checked_r = nr;
      checked_c = nc;
    }
    if (cache.empty()) {
      std::vector<matrix_entry_ref> refs;
      cache_matrix_entries(it, refs);
      cache.reserve(refs.size());
      for (const matrix_entry_ref &e : refs) cache.push_back(local_entry{e.cell, e.i * nc + e.j, e.j});
    }
    double *val = m_.values();
    // An exact 0 is no contribution at all, as on the entry-by-entry path.
    if (recorded) {
      for (const local_entry &e : cache) {
        const double x = *e.cell;
        if (x != 0) val[column_start[e.column] + recorded[e.local]] += x;
      }
    } else {
      for (const local_entry &e : cache) {
        const double x = *e.cell;
        if (x != 0) val[pos[e.local]] += x;
      }
    }
  }

private:
  struct local_entry {
    const double *cell;
    size_type local;   // i * nc + j in the convex's block
    size_type column;  // j
  };
  const mesh_fem &mf_r, &mf_c;
  asm_compressed_matrix &m_;
  size_type statement = size_type(-1), checked_r = size_type(-1), checked_c = size_type(-1);
  sparse_tensor_iterator it;
  std::vector<local_entry> cache;
  std::vector<size_type> located;  // the places of one convex when there is no table
  size_type column_start[255];      // of one convex's columns, when the places were recorded
  std::unique_ptr<convex_dofs_reader> dofs_r, dofs_c;  // for the run under way
  std::unique_ptr<asm_detail::ATN_smatrix_output<asm_col_ws_matrix>> by_entry;
};

/// The kept patterns, newest first.
struct pattern_cache {
  std::mutex lock;
  std::deque<std::shared_ptr<const asm_compressed_matrix::pattern>> entries;
  static constexpr std::size_t capacity = 4;
};
pattern_cache &patterns() {
  static pattern_cache c;
  return c;
}

} // namespace

asm_compressed_matrix::asm_compressed_matrix(size_type nr, size_type nc)
    : nr_(nr), nc_(nc), jc_(std::size_t(nc) + 1, 0) {}

asm_compressed_matrix::~asm_compressed_matrix() = default;

size_type asm_compressed_matrix::nnz() const { return by_entry_ ? ws_->nnz() : jc_[nc_]; }

void asm_compressed_matrix::missing_entry() {
  LAVO_THROW_ERROR("out of range (no pattern entry: the compressed output is filled by assemble only)");
}

size_type asm_compressed_matrix::begin_run(const convex_list &convexes, std::uint64_t serial,
                                           const mesh_fem &r, const mesh_fem &c) {
  if (serial != serial_) {
    serial_ = serial;
    sources_.clear();
    run_convexes_ = &convexes;
    ready_ = false;
  }
  // Statements on the same spaces share their table.
  for (size_type s = 0; s < sources_.size(); ++s)
    if (sources_[s].first == &r && sources_[s].second == &c) return s;
  sources_.emplace_back(&r, &c);
  return size_type(sources_.size() - 1);
}

void asm_compressed_matrix::forget_cached_patterns() {
  pattern_cache &pc = patterns();
  std::lock_guard<std::mutex> g(pc.lock);
  pc.entries.clear();
}

void asm_compressed_matrix::forget_pattern() {
  pattern_.reset();
  blocks_ = nullptr;
  positions_ = nullptr;
  nstatements_ = ncv_slots_ = 0;
  offsets_.clear();
  recorded_slots_ = recorded_stride_ = 0;
}

void asm_compressed_matrix::use_pattern(std::shared_ptr<const pattern> p) {
  pattern_ = std::move(p);
  blocks_ = pattern_->blocks.data();
  positions_ = pattern_->positions.empty() ? nullptr : pattern_->positions.data();
  nstatements_ = size_type(pattern_->statements.size());
  ncv_slots_ = pattern_->ncv_slots;
}

void asm_compressed_matrix::prepare_run() {
  ready_ = true;
  bool reduced = false;
  for (const auto &s : sources_) reduced = reduced || s.first->is_reduced() || s.second->is_reduced();
  if (reduced) {
    to_entry_storage();
    return;
  }
  from_entry_storage();
  const convex_list *convexes = run_convexes_;
  run_convexes_ = nullptr;
  if (!convexes) return;
  auto key = [&] {
    std::vector<pattern::statement> k;
    for (const auto &s : sources_)
      k.push_back(pattern::statement{s.first, s.second, s.first->version_stamp(), s.second->version_stamp()});
    return k;
  };
  std::vector<pattern::statement> statements = key();
  // The entries are laid out in a pattern whose table covers this run: nothing to build.
  if (pattern_ && pattern_->covers(nr_, nc_, statements, *convexes)) return;
  // A derived space may change its dofs without a new stamp: only plain spaces are kept.
  bool cacheable = true;
  for (const auto &s : sources_)
    cacheable = cacheable && typeid(*s.first) == typeid(mesh_fem) && typeid(*s.second) == typeid(mesh_fem);
  const bool empty = jc_[nc_] == 0;
  pattern_cache &pc = patterns();
  bool seen = false;  // the key is kept: this run comes again, its table pays off
  if (empty && cacheable) {
    std::shared_ptr<const pattern> hit;
    {
      std::lock_guard<std::mutex> g(pc.lock);
      for (auto it = pc.entries.begin(); it != pc.entries.end(); ++it)
        if ((*it)->covers(nr_, nc_, statements, *convexes)) {
          hit = *it;
          pc.entries.erase(it);
          if (hit->complete) pc.entries.push_front(hit);
          break;
        }
    }
    if (hit && hit->complete) {
      jc_ = hit->jc;
      ir_.assign(hit->ir.data(), hit->ir.data() + hit->ir.size());
      pr_.assign(ir_.size(), 0.0);
      use_pattern(std::move(hit));
      return;
    }
    seen = bool(hit);
  }
  forget_pattern();
  auto p = std::make_shared<pattern>();
  // A first run has no table: the places of its entries are recorded while the columns
  // are built. A matrix already holding entries, or a run met before, gets the table.
  build_columns(*convexes, !seen && empty && cacheable);
  p->nr = nr_;
  p->nc = nc_;
  p->convexes = *convexes;
  p->statements = key();  // read again: the walk over the dofs may have renumbered
  if (seen || !empty || !cacheable) build_table(*convexes, *p);
  if (empty && cacheable) {
    if (seen) {
      p->jc = jc_;
      p->ir.assign(ir_.begin(), ir_.end());
      p->complete = true;
    }
    std::lock_guard<std::mutex> g(pc.lock);
    pc.entries.push_front(p);
    if (pc.entries.size() > pattern_cache::capacity) pc.entries.pop_back();
  }
  use_pattern(std::move(p));
}

void asm_compressed_matrix::build_columns(const convex_list &convexes, bool record) {
  // Each column's rows: the rows of every (statement, convex) whose column dofs hold it,
  // found through a column -> (statement, convex) table, marked once, then sorted. The
  // row dofs are read from the spaces' own tables (no copy of them is made).
  //
  // The columns are walked in the order the run's convexes first hold them, not in their
  // own: consecutive columns then share most of their convexes, whose dofs and blocks of
  // places stay in cache, and the table is read straight through (a renumbering of the
  // dofs for a smaller profile puts neighbouring columns far apart). Each column's rows
  // are laid out in that order first, then moved to their place once every size is known.
  const size_type ns = size_type(sources_.size()), ncv = size_type(convexes.size());
  if (std::uint64_t(ns) * ncv >= size_type(-1)) LAVO_THROW_ERROR("out of range");
  // Every table is written once, then read: huge pages spare most of the first-touch
  // faults.
  std::vector<convex_dofs_reader> rows, cols;
  for (const auto &s : sources_) {
    rows.emplace_back(*s.first);
    cols.emplace_back(*s.second);
  }
  // count[c]: the (statement, convex) pairs holding column c; order: the walk's order.
  dal::large_vector<size_type> count, order;
  dal::assign_large(count, std::size_t(nc_), size_type(0));
  order.reserve(nc_);
  // At most every elementary entry and every entry held: the rows are written in one
  // walk into room of that size, of which only the part written is ever touched.
  std::size_t bound = jc_[nc_], largest = 0;
  for (size_type s = 0; s < ns; ++s)
    for (size_type k = 0; k < ncv; ++k) {
      const dof_span dr = rows[s].known(convexes[k]);
      for (size_type r : dr) LAVO_ASSERT_THROW(r < nr_, "out of range");
      const dof_span dc = cols[s].known(convexes[k]);
      for (size_type c : dc) {
        LAVO_ASSERT_THROW(c < nc_, "out of range");
        if (count[c]++ == 0) order.push_back(c);
      }
      bound += std::size_t(dr.size()) * dc.size();
      if (dr.size() > 255 || dc.size() > 255) record = false;
      largest = std::max(largest, std::size_t(dr.size()) * dc.size());
    }
  for (size_type c = 0; c < nc_; ++c)  // columns no convex holds (their entries held, if any)
    if (count[c] == 0) order.push_back(c);
  // Recorded places: a block of bytes per (statement, convex number), the same size for
  // all: the row and column counts, then each entry's distance to its column's start. A
  // user of a column (below) then carries the column's number in its convex in a byte.
  std::size_t slots = 0;
  for (size_type cv : convexes) slots = std::max(slots, std::size_t(cv) + 1);
  const std::size_t stride = 2 + largest, nblocks = ns * slots;
  // Convexes of very unequal sizes, or a region far sparser than the mesh, would make
  // the blocks take more room than a table of places (four bytes an entry).
  if (std::uint64_t(ns) * ncv >= (std::uint64_t(1) << 24) ||
      nblocks * stride > sizeof(size_type) * (bound - jc_[nc_] + 2 * std::size_t(ns) * ncv) ||
      nblocks * stride > std::size_t(std::uint32_t(-1)))
    record = false;
  const unsigned shift = record ? 8 : 0;
  if (record) {
    offsets_.assign(nblocks * stride, std::uint8_t(0));
    recorded_slots_ = size_type(slots);
    recorded_stride_ = size_type(stride);
  }
  // Past a gigabyte of such room, the columns are counted first and the blocks take their
  // exact size: reserving several times the matrix could fail where the matrix fits.
  const bool exact = bound > (std::size_t(1) << 30) / (sizeof(size_type) + sizeof(double));
  std::size_t nusers = 0;
  for (size_type c = 0; c < nc_; ++c) nusers += count[c];
  if (nusers > size_type(-1)) LAVO_THROW_ERROR("out of range (more than 2^32 - 1 matrix entries)");
  // users, mark, then (when recording) each row's place in the column being built.
  const std::size_t table_ints = nusers + std::size_t(nr_) * (record ? 2 : 1);
  const std::size_t table_doubles = (table_ints * sizeof(size_type) + sizeof(double) - 1) / sizeof(double);
  // The values' block lends its first pages to the walk's tables and to the rows laid
  // out in walk order (bound at most): they go before the values come, and the pages they
  // touched are not fresh ones the system must clear again for the values. Its size is
  // that of the most values there can be.
  c_block<double> pr;
  dal::large_vector<size_type> tables;
  c_block<size_type> walked;
  size_type *users;  // (statement, convex) numbers, by column in walk order
  if (exact) {
    dal::assign_large(tables, table_ints, size_type(0));
    users = tables.data();
  } else {
    pr.allocate(std::max(bound, table_doubles + (bound + 1) / 2));
    users = reinterpret_cast<size_type *>(pr.data());
  }
  size_type *const mark = users + nusers, *const place = mark + nr_;
  // The users of the columns one after another in walk order: count[c] becomes column c's
  // fill place, which leaves it at its end.
  {
    std::size_t u = 0;
    for (size_type c : order) {
      const size_type n = count[c];
      count[c] = size_type(u);
      u += n;
    }
  }
  for (size_type s = 0; s < ns; ++s)
    for (size_type k = 0; k < ncv; ++k) {
      const dof_span dc = cols[s].known(convexes[k]);
      for (size_type j = 0; j < dc.size(); ++j) users[count[dc[j]]++] = (s * ncv + k) << shift | (shift ? j : 0);
      if (record) offsets_[(std::size_t(s) * slots + convexes[k]) * stride + 1] = std::uint8_t(dc.size());
    }
  // The rows of column c not yet marked for it, each passed to put once. The column's
  // users are read from u on, which is left past its last.
  const bool held = jc_[nc_] != 0;
  auto walk_column = [&](size_type c, std::size_t &u, auto &&put) {
    if (held)
      for (size_type p = jc_[c]; p < jc_[c + 1]; ++p)  // entries already held
        if (mark[ir_[p]] != c) {
          mark[ir_[p]] = c;
          put(ir_[p]);
        }
    for (; u < count[c]; ++u) {
      const size_type su = users[u] >> shift;
      // One statement (the usual case) spares a division per user.
      const dof_span dr = rows[ns == 1 ? 0 : su / ncv].known(convexes[ns == 1 ? su : su % ncv]);
      for (size_type r : dr)
        if (mark[r] != c) {
          mark[r] = c;
          put(r);
        }
    }
  };
  if (exact) {
    std::fill_n(mark, nr_, size_type(-1));
    std::size_t total = 0, u = 0;
    for (size_type c : order) walk_column(c, u, [&](size_type) { ++total; });
    bound = total;
    walked.allocate(bound);
  }
  if (bound > size_type(-1)) LAVO_THROW_ERROR("out of range (more than 2^32 - 1 matrix entries)");
  size_type *const out = exact ? walked.data() : users + table_ints;
  // A matrix holding no entries takes the new column starts over its zeros: no second
  // array of them is touched.
  std::vector<size_type> fresh;
  if (held) dal::assign_large(fresh, std::size_t(nc_) + 1, size_type(0));
  std::vector<size_type> &jc = held ? fresh : jc_;
  // Should the walk fail part-way, the matrix is left empty, as it came.
  struct zeros_unless_done {
    std::vector<size_type> *starts;
    ~zeros_unless_done() {
      if (starts) std::fill(starts->begin(), starts->end(), size_type(0));
    }
  } on_failure{held ? nullptr : &jc_};
  std::size_t q = 0;
  if (record) {
    std::fill_n(mark, nr_, size_type(-1));
    std::size_t u = 0;
    for (size_type c : order) {
      const std::size_t first = q, first_user = u;
      walk_column(c, u, [&](size_type r) { out[q++] = r; });
      std::sort(out + first, out + q);
      jc[c + 1] = size_type(q - first);  // its size, for now
      if (q - first > 256) {  // the distances do not fit in a byte: the places will be searched
        record = false;
        break;
      }
      // Once the rows are sorted, the column's users again (their dofs still in cache):
      // each entry's place is its row's.
      for (std::size_t p = first; p < q; ++p) place[out[p]] = size_type(p - first);
      for (std::size_t v = first_user; v < u; ++v) {
        const size_type su = users[v] >> shift, j = users[v] & 255;
        const size_type s = ns == 1 ? 0 : su / ncv, cv = convexes[ns == 1 ? su : su % ncv];
        const dof_span dr = rows[s].known(cv);
        std::uint8_t *const b = offsets_.data() + (std::size_t(s) * slots + cv) * stride;
        const size_type nc = b[1];
        b[0] = std::uint8_t(dr.size());
        for (size_type i = 0; i < dr.size(); ++i) b[2 + i * nc + j] = std::uint8_t(place[dr[i]]);
      }
    }
    if (!record) {
      offsets_.clear();
      q = 0;
    }
  }
  if (!record) {
    std::fill_n(mark, nr_, size_type(-1));
    std::size_t u = 0;
    for (size_type c : order) {
      const std::size_t first = q;
      walk_column(c, u, [&](size_type r) { out[q++] = r; });
      std::sort(out + first, out + q);
      jc[c + 1] = size_type(q - first);
    }
  }
  for (size_type c = 0; c < nc_; ++c) jc[c + 1] += jc[c];
  c_block<size_type> ir;
  ir.allocate(q);
  {
    const size_type *from = out;
    for (size_type c : order) {
      const size_type n = jc[c + 1] - jc[c];
      std::copy(from, from + n, ir.begin() + jc[c]);
      from += n;
    }
  }
  if (exact) {
    walked.clear();
    dal::large_vector<size_type>().swap(tables);
    pr.allocate(q);
  }
  // The values start at 0 over the tables (written bytewise: the block held integers).
  std::memset(static_cast<void *>(pr.data()), 0, q * sizeof(double));
  pr.shrink(q);
  on_failure.starts = nullptr;
  if (held) {
    for (size_type c = 0; c < nc_; ++c) {
      // Values already held move to their new places.
      size_type t = jc[c];
      for (size_type p = jc_[c]; p < jc_[c + 1]; ++p) {
        while (ir[t] != ir_[p]) ++t;
        pr[t] = pr_[p];
      }
    }
    jc_.swap(jc);
  }
  ir_.swap(ir);
  pr_.swap(pr);
}

void asm_compressed_matrix::build_table(const convex_list &convexes, pattern &out) const {
  // The table: one block per (statement, convex), each entry's place found once by a
  // binary search of its column.
  const size_type ns = size_type(sources_.size());
  size_type slots = 0;
  for (size_type cv : convexes) slots = std::max(slots, size_type(cv + 1));
  out.ncv_slots = slots;
  out.blocks.assign(std::size_t(ns) * slots, block{std::size_t(-1), 0, 0});
  std::size_t total = 0;
  for (size_type s = 0; s < ns; ++s)
    for (size_type cv : convexes) {
      block &b = out.blocks[std::size_t(s) * slots + cv];
      if (b.offset != std::size_t(-1)) continue;  // a convex listed twice
      b.nr = size_type(sources_[s].first->dofs_of_convex(cv).size());
      b.nc = size_type(sources_[s].second->dofs_of_convex(cv).size());
      b.offset = total;
      total += std::size_t(b.nr) * b.nc;
    }
  out.positions.resize(total);
  for (size_type s = 0; s < ns; ++s)
    for (size_type cv = 0; cv < slots; ++cv) {
      const block &b = out.blocks[std::size_t(s) * slots + cv];
      if (b.offset == std::size_t(-1)) continue;
      const dof_span dr = sources_[s].first->dofs_of_convex(cv), dc = sources_[s].second->dofs_of_convex(cv);
      locate(dr, dc, out.positions.data() + b.offset);
    }
}

void asm_compressed_matrix::locate(const dof_span &dr, const dof_span &dc, size_type *pos) const {
  const size_type nr = size_type(dr.size()), nc = size_type(dc.size());
  // The convex's rows in increasing order (a few: sorted here by insertion), then each
  // column is read once, its places found by one forward scan.
  constexpr size_type few = 64;
  if (nr <= few) {
    size_type order[few];
    for (size_type i = 0; i < nr; ++i) {
      size_type k = i;
      for (; k > 0 && dr[order[k - 1]] > dr[i]; --k) order[k] = order[k - 1];
      order[k] = i;
    }
    for (size_type j = 0; j < nc; ++j) {
      const size_type *p = ir_.data() + jc_[dc[j]], *ce = ir_.data() + jc_[dc[j] + 1];
      for (size_type t = 0; t < nr; ++t) {
        const size_type i = order[t], x = dr[i];
        while (p != ce && *p < x) ++p;
        if (p == ce || *p != x) missing_entry();
        pos[i * nc + j] = size_type(p - ir_.data());
      }
    }
    return;
  }
  for (size_type j = 0; j < nc; ++j) {
    const size_type *cb = ir_.data() + jc_[dc[j]], *ce = ir_.data() + jc_[dc[j] + 1];
    for (size_type i = 0; i < nr; ++i) {
      const size_type *q = std::lower_bound(cb, ce, dr[i]);
      if (q == ce || *q != dr[i]) missing_entry();
      pos[i * nc + j] = size_type(q - ir_.data());
    }
  }
}

const std::uint8_t *asm_compressed_matrix::recorded_places(size_type s, size_type cv, const dof_span &dc,
                                                          size_type *column_start, size_type &nr) const {
  const std::size_t block = std::size_t(s) * recorded_slots_ + cv;
  if (cv >= recorded_slots_ || (block + 1) * recorded_stride_ > offsets_.size()) missing_entry();
  const std::uint8_t *b = offsets_.data() + block * recorded_stride_;
  const size_type nc = b[1];
  if (nc != dc.size()) missing_entry();  // a convex the run does not visit
  for (size_type j = 0; j < nc; ++j) column_start[j] = jc_[dc[j]];
  nr = b[0];
  return b + 2;
}

void asm_compressed_matrix::to_entry_storage() {
  if (by_entry_) return;
  forget_pattern();
  ws_.reset(new lavo::col_matrix<lavo::wsvector<double>>(nr_, nc_));
  for (size_type c = 0; c < nc_; ++c)
    for (size_type p = jc_[c]; p < jc_[c + 1]; ++p)
      if (pr_[p] != 0) ws_->col(c).w(ir_[p], pr_[p]);
  std::vector<size_type>(std::size_t(nc_) + 1, 0).swap(jc_);
  ir_.clear();
  pr_.clear();
  by_entry_ = true;
}

void asm_compressed_matrix::from_entry_storage() {
  if (!by_entry_) return;
  lavo::csc_matrix<double> a(*ws_);
  ws_.reset();
  by_entry_ = false;
  const size_type n = a.nnz();
  jc_.swap(a.jc);
  ir_.assign(a.ir.data(), a.ir.data() + n);
  pr_.assign(a.pr.data(), a.pr.data() + n);
}

void asm_compressed_matrix::drop_zeros() {
  from_entry_storage();
  forget_pattern();
  size_type q = 0;
  for (size_type c = 0; c < nc_; ++c) {
    const size_type b = jc_[c], e = jc_[c + 1];
    jc_[c] = q;
    for (size_type p = b; p < e; ++p)
      if (pr_[p] != 0) {
        ir_[q] = ir_[p];
        pr_[q++] = pr_[p];
      }
  }
  jc_[nc_] = q;
  ir_.shrink(q);
  pr_.shrink(q);
}

void asm_compressed_matrix::release_csc(lavo::csc_matrix<double> &out) {
  drop_zeros();
  lavo::csc_matrix<double> a(nr_, nc_);
  a.jc.swap(jc_);
  if (ir_.size()) {  // the compressed matrix keeps one spare element when empty
    a.ir.assign(ir_.begin(), ir_.end());
    a.pr.assign(pr_.begin(), pr_.end());
  }
  out.swap(a);
  forget_entries();
}

size_type asm_compressed_matrix::release_c_blocks(std::vector<size_type> &jc, size_type *&ir, double *&pr) {
  drop_zeros();
  const size_type nnz = jc_[nc_];
  if (!ir_.data()) {  // never filled: blocks of one element
    ir_.allocate(0);
    pr_.allocate(0);
  }
  jc.swap(jc_);
  ir = ir_.release();
  pr = pr_.release();
  forget_entries();
  return nnz;
}

void asm_compressed_matrix::forget_entries() {
  std::vector<size_type>(std::size_t(nc_) + 1, 0).swap(jc_);
  ir_.clear();
  pr_.clear();
}

void asm_compressed_matrix::release_csr(lavo::csr_matrix<double> &out) {
  lavo::csc_matrix<double> a;
  release_csc(a);
  lavo::csr_matrix<double> b(a);
  out.swap(b);
}

void asm_compressed_matrix::release_col_matrix(lavo::col_matrix<lavo::wsvector<double>> &out) {
  if (out.nrows() != nr_ || out.ncols() != nc_) {
    lavo::col_matrix<lavo::wsvector<double>> m(nr_, nc_);
    out.swap(m);
  } else {
    out.clear_columns();
  }
  release_add_to(out);
}

void asm_compressed_matrix::release_add_to(lavo::col_matrix<lavo::wsvector<double>> &out) {
  LAVO_ASSERT_THROW(out.nrows() == nr_ && out.ncols() == nc_, "dimensions mismatch");
  drop_zeros();
  lavo::add_sorted_columns(out, jc_.data(), ir_.data(), pr_.data(), [](double x) { return x; });
  forget_entries();
}

void asm_compressed_matrix::release_add_to(lavo::col_matrix<lavo::wsvector<std::complex<double>>> &out,
                                           bool imag) {
  LAVO_ASSERT_THROW(out.nrows() == nr_ && out.ncols() == nc_, "dimensions mismatch");
  drop_zeros();
  lavo::add_sorted_columns(out, jc_.data(), ir_.data(), pr_.data(), [imag](double x) {
    return imag ? std::complex<double>(0, x) : std::complex<double>(x, 0);
  });
  forget_entries();
}

ATN *asm_mat<asm_compressed_matrix>::create_output(ATN_tensor &child, const mesh_fem &rows, const mesh_fem &cols) {
  return new ATN_compressed_output(child, rows, cols, *m_);
}

base_asm_mat *mat_factory<asm_compressed_matrix>::create_matrix(size_type nr, size_type nc) {
  matrices.emplace_back(new asm_compressed_matrix(nr, nc));
  wrappers.emplace_back(*matrices.back());
  return &wrappers.back();
}

} // namespace velmor
