#include "lavo/velmor_superlu_ordering.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <metis.h>

// SuperLU's multiple minimum degree (1-based arrays; the adjacency is overwritten; invp
// receives the position of each node): in the library, not declared by its headers.
extern "C" int genmmd_(int *neqns, int *xadj, int *adjncy, int *invp, int *perm, int *delta, int *dhead, int *qsize,
                       int *llist, int *marker, int *maxint, int *nofsub);

namespace lavo {

namespace {

const size_type none = UINT32_MAX;

// A pseudo-peripheral node is looked for with at most these many searches.
const int peripheral_searches = 4;

// A node of more than this many times the median degree, and the median degree of its
// neighbours, is dense.
const size_type dense_degree_factor = 10;

// A part whose cut keeps more than this many times the square root of its size is ordered
// by METIS: the mesh of a plane is cut by about √n nodes, one of a volume by about n^(2/3)
// (over 4.8·√n on cubes from 32³ nodes on, at most 1.2·√n on squares and P2 squares).
const double wide_separator = 3.0;

class dissection {
public:
  dissection(size_type n, const size_type *jc, const size_type *ir)
      : n(n), jc(jc), ir(ir), nodes(n), owner(n, 0), level(n, -1), queue(n), mate(n, none), stamp(n, 0),
        is_multiplier(n, 0) {
    for (size_type i = 0; i < n; ++i) nodes[i] = i;
  }

  // Which multipliers are set aside, as dense ones are, beside the dense and the lone ones.
  enum class aside_rule { none, spread, all };

  // Orders the graph, the multipliers set aside by `rule`.
  size_type run(int *perm_c, const std::vector<size_type> &multipliers, bool dissect, aside_rule rule) {
    multipliers_aside = rule;
    spread_aside = 0;
    for (size_type v : multipliers) is_multiplier[v] = placed_multiplier;
    const size_type others = set_aside();
    multipliers_in_graph = std::find(is_multiplier.begin(), is_multiplier.end(), placed_multiplier) != is_multiplier.end();
    // None spread, or none joined: the order of another rule, not made again.
    if (rule == aside_rule::spread && (spread_aside == 0 || !multipliers_in_graph)) return 0;
    if (!dissect) {
      order_by_minimum_degree(0, others);
      place_multipliers();
      for (size_type k = 0; k < n; ++k) perm_c[nodes[k]] = int(k);
      return 0;
    }
    // A part is a range of `nodes`, which are its positions; its nodes' owner is the start
    // of the range. Separators take the end of their part's range and are placed for good.
    // A part made by a cut starts with a node of an end of its parent's search, close to a
    // pseudo-peripheral node: one more search from its far end is enough.
    struct part {
      size_type begin, end;
      bool peripheral_start;
    };
    std::vector<part> parts{{0, others, false}};
    while (!parts.empty()) {
      const part p = parts.back();
      parts.pop_back();
      split(p.begin, p.end, p.peripheral_start,
            [&](size_type b, size_type e, bool peripheral) { parts.push_back({b, e, peripheral}); });
    }
    place_multipliers();
    for (size_type k = 0; k < n; ++k) perm_c[nodes[k]] = int(k);
    return by_metis;
  }

  // The multipliers that the rule `spread` sets aside, in increasing order.
  std::vector<size_type> spread_of(const std::vector<size_type> &multipliers) {
    for (size_type v : multipliers) is_multiplier[v] = placed_multiplier;
    std::vector<size_type> spread;
    for (size_type v : multipliers)
      if (joined_to_unknown(v) && !couples_connected_unknowns(v)) spread.push_back(v);
    std::sort(spread.begin(), spread.end());
    return spread;
  }

  // Whether the last run left multipliers in the graph, and how many spread ones it set aside
  // (none: perm_c is not written by a run of the rule `spread`).
  bool multipliers_in_graph = false;
  size_type spread_aside = 0;

private:
  aside_rule multipliers_aside = aside_rule::none;
  const size_type n;
  const size_type *jc, *ir;
  std::vector<size_type> nodes, owner;
  std::vector<int> level;  // -1 outside the current search
  std::vector<size_type> queue, ends;  // the search's order; level k is queue[ends[k]..ends[k+1])
  std::vector<size_type> mate;
  std::vector<std::uint32_t> stamp;
  std::uint32_t current = 0;
  // Multipliers: placed behind their last unknown, or lone (joined to no other node, numbered
  // last); 0 for the other nodes.
  static constexpr unsigned char placed_multiplier = 1, lone_multiplier = 2;
  std::vector<unsigned char> is_multiplier;
  std::vector<size_type> xs, ys, best_xs, best_ys, sep, best_sep, scratch;
  struct frame {
    size_type node, edge, via;
  };
  std::vector<frame> frames;
  // METIS's index type is the int of SuperLU's minimum degree: one local graph serves both.
  static_assert(std::is_same<idx_t, int>::value, "METIS indexes with int");
  std::vector<int> local_xadj, local_adj, mmd_invp, mmd_perm, mmd_dhead, mmd_qsize, mmd_llist, mmd_marker;
  std::vector<idx_t> metis_perm, metis_iperm;
  size_type by_metis = 0;  // the nodes METIS ordered

  std::uint32_t new_stamp() {
    if (++current == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      current = 1;
    }
    return current;
  }

  template <typename F> void for_neighbours(size_type v, size_type part, F f) const {
    for (size_type q = jc[v]; q < jc[v + 1]; ++q) {
      const size_type w = ir[q];
      if (w != v && owner[w] == part) f(w);
    }
  }

  // Breadth-first search of the part from root: fills queue, ends and level; returns the
  // number of nodes reached.
  size_type search(size_type root, size_type part) {
    ends.assign(1, 0);
    size_type head = 0, tail = 0;
    queue[tail++] = root;
    level[root] = 0;
    while (head < tail) {
      ends.push_back(tail);
      const size_type level_end = tail;
      for (; head < level_end; ++head) {
        const size_type v = queue[head];
        const int next = level[v] + 1;
        for_neighbours(v, part, [&](size_type w) {
          if (level[w] < 0) {
            level[w] = next;
            queue[tail++] = w;
          }
        });
      }
    }
    return tail;
  }
  void clear_levels(size_type count) {
    for (size_type k = 0; k < count; ++k) level[queue[k]] = -1;
  }
  size_type degree(size_type v, size_type part) const {
    size_type d = 0;
    for_neighbours(v, part, [&](size_type) { ++d; });
    return d;
  }

  // Rows far denser than the others (a global unknown, a mean value, a rigid connector)
  // join the levels of any search from one step on and leave nothing but wide cuts: they
  // are set aside, whatever their number, and numbered after the rest, the densest last,
  // the multipliers among them after the others. So are the multipliers joined to no
  // other unknown, whose pivots can only come from the block at the end. The other
  // multipliers stay in the graph, to be moved behind their unknowns once it is ordered
  // (place_multipliers). Returns the number of nodes left to the dissection.
  size_type set_aside() {
    if (n == 0) return 0;
    std::vector<size_type> &deg = queue;  // free until the first search
    for (size_type v = 0; v < n; ++v) deg[v] = jc[v + 1] - jc[v] - has_diagonal(v);
    scratch.assign(deg.begin(), deg.begin() + n);
    std::nth_element(scratch.begin(), scratch.begin() + n / 2, scratch.end());
    const std::uint64_t dense = std::uint64_t(dense_degree_factor) * std::max<size_type>(scratch[n / 2], 1);
    // (kind, degree, node): the dense unknowns, the dense multipliers, the lone ones.
    std::vector<std::array<size_type, 3>> aside;
    for (size_type v = 0; v < n; ++v) {
      const bool multiplier = is_multiplier[v];
      if ((deg[v] > dense && denser_than_neighbours(v, deg)) || (multiplier && set_aside_by_rule(v)))
        aside.push_back({multiplier ? 1u : 0u, deg[v], v});
      else if (multiplier && !joined_to_unknown(v))
        aside.push_back({2, 0, v});
    }
    std::sort(aside.begin(), aside.end());
    for (const auto &rv : aside) {
      owner[rv[2]] = none;
      if (is_multiplier[rv[2]]) is_multiplier[rv[2]] = lone_multiplier;
    }
    size_type k = 0;
    for (size_type v = 0; v < n; ++v)
      if (owner[v] == 0) nodes[k++] = v;
    const size_type others = k;
    for (const auto &rv : aside) nodes[k++] = rv[2];
    return others;
  }
  bool has_diagonal(size_type v) const { return std::binary_search(ir + jc[v], ir + jc[v + 1], v); }
  // A node joined to ten times as many nodes as most of its neighbours: the nodes of a
  // region of denser elements (higher degrees, a finer coupling) are joined to as many as
  // their neighbours are, and stay in the graph.
  bool denser_than_neighbours(size_type v, const std::vector<size_type> &deg) {
    xs.clear();
    for (size_type q = jc[v]; q < jc[v + 1]; ++q)
      if (ir[q] != v) xs.push_back(deg[ir[q]]);
    std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
    return std::uint64_t(deg[v]) > std::uint64_t(dense_degree_factor) * std::max<size_type>(xs[xs.size() / 2], 1);
  }
  bool set_aside_by_rule(size_type v) {
    if (multipliers_aside == aside_rule::all) return true;
    if (multipliers_aside == aside_rule::none || couples_connected_unknowns(v)) return false;
    ++spread_aside;
    return true;
  }
  // Whether the unknowns the multiplier v couples are joined to one another without it (the
  // nodes of one face or cell, a boundary's segment), so that any cut keeps them together
  // but for a separator through them; spread ones (a mean over the whole mesh, a sum over
  // distant columns) join regions no cut of the graph separates.
  bool couples_connected_unknowns(size_type v) {
    // Both stamps taken before any is written: a wrap of the counter clears only unused marks.
    const std::uint32_t mine = new_stamp(), reached = new_stamp();
    size_type count = 0;
    for (size_type q = jc[v]; q < jc[v + 1]; ++q)
      if (ir[q] != v && !is_multiplier[ir[q]]) stamp[ir[q]] = mine, ++count;
    if (count <= 1) return true;
    ys.clear();
    for (size_type q = jc[v]; q < jc[v + 1] && ys.empty(); ++q)
      if (stamp[ir[q]] == mine) stamp[ir[q]] = reached, ys.push_back(ir[q]);
    for (size_type h = 0; h < size_type(ys.size()); ++h)
      for (size_type q = jc[ys[h]]; q < jc[ys[h] + 1]; ++q)
        if (stamp[ir[q]] == mine) stamp[ir[q]] = reached, ys.push_back(ir[q]);
    return size_type(ys.size()) == count;
  }
  bool joined_to_unknown(size_type v) const {
    for (size_type q = jc[v]; q < jc[v + 1]; ++q)
      if (!is_multiplier[ir[q]]) return true;
    return false;
  }

  // Moves each multiplier just behind the last of the unknowns it is joined to: its own pivot
  // then is its Schur complement, nonzero when the system is regular, and the pivots before
  // it are the unknowns' diagonals. Its row and column in the factors are the union of the
  // paths from its unknowns to it in the elimination tree, which the unknowns' own fill
  // already holds above them.
  void place_multipliers() {
    if (std::find(is_multiplier.begin(), is_multiplier.end(), placed_multiplier) == is_multiplier.end()) return;
    std::vector<size_type> &position = queue, &anchor = mate;
    for (size_type k = 0; k < n; ++k) position[nodes[k]] = k;
    // Counting sort of the multipliers by the position they are to follow.
    std::vector<size_type> &start = ends, &placed = scratch;
    start.assign(n + 1, 0);
    size_type count = 0;
    for (size_type v = 0; v < n; ++v) {
      anchor[v] = none;
      if (is_multiplier[v] != placed_multiplier) continue;
      size_type last = position[v];
      for (size_type q = jc[v]; q < jc[v + 1]; ++q)
        if (!is_multiplier[ir[q]]) last = std::max(last, position[ir[q]]);
      anchor[v] = last;
      ++start[last + 1];
      ++count;
    }
    for (size_type k = 0; k < n; ++k) start[k + 1] += start[k];
    placed.assign(count, 0);
    for (size_type k = 0; k < n; ++k)
      if (anchor[nodes[k]] != none) placed[start[anchor[nodes[k]]]++] = nodes[k];
    // start[k] is now the end of the multipliers following position k, which come from
    // later positions: the order is written anew.
    std::vector<size_type> order;
    order.reserve(n);
    size_type next = 0;
    for (size_type k = 0; k < n; ++k) {
      const size_type v = nodes[k];
      if (anchor[v] == none) order.push_back(v);
      for (; next < start[k]; ++next) order.push_back(placed[next]);
    }
    nodes.swap(order);
  }

  template <typename Push> void split(size_type b, size_type e, bool peripheral_start, Push push) {
    const size_type size = e - b;
    if (size <= nested_dissection_leaf) return order_by_minimum_degree(b, e);
    size_type count = search(nodes[b], b);
    if (count < size) return split_components(b, e, count, push);
    // George and Liu's pseudo-peripheral node: restart from a node of least degree of the
    // last level while the height grows. A search from the last level is never lower.
    for (int k = 1; k < (peripheral_start ? 2 : peripheral_searches); ++k) {
      const size_type height = size_type(ends.size());
      size_type root = queue[ends[ends.size() - 2]], least = none;
      for (size_type q = ends[ends.size() - 2]; q < count; ++q) {
        const size_type d = degree(queue[q], b);
        if (d < least) least = d, root = queue[q];
      }
      clear_levels(count);
      search(root, b);
      if (size_type(ends.size()) <= height) break;
    }
    const size_type levels = size_type(ends.size()) - 1;
    if (levels < 3) {
      clear_levels(count);
      return order_by_minimum_degree(b, e);
    }
    cut(b, levels, size);
    if (double(best_sep.size()) > wide_separator * std::sqrt(double(size)) && order_by_metis(b, e)) {
      clear_levels(count);
      return;
    }
    // A cut that leaves more than 90 % on one side (no balanced cut on this graph) would
    // let the dissection go as deep as the part is large: minimum degree orders it.
    size_type sep_above = 0;
    for (size_type v : best_sep) sep_above += level[v] <= int(cut_level);
    const size_type above = ends[cut_level + 1] - sep_above;
    const size_type below = count - ends[cut_level + 1] - (size_type(best_sep.size()) - sep_above);
    if (std::max(above, below) > size - size / 10) {
      clear_levels(count);
      return order_by_minimum_degree(b, e);
    }
    // The root's side keeps the order of search, the other side takes it backwards (so
    // that each starts with an end of the search); the separator goes last.
    const std::uint32_t in_sep = new_stamp();
    for (size_type v : best_sep) stamp[v] = in_sep;
    const size_type side_end = ends[cut_level + 1];
    size_type k = b;
    for (size_type q = 0; q < side_end; ++q)
      if (stamp[queue[q]] != in_sep) nodes[k++] = queue[q];
    const size_type second = k;
    for (size_type q = count; q-- > side_end;)
      if (stamp[queue[q]] != in_sep) owner[nodes[k++] = queue[q]] = second;
    for (size_type v : best_sep) owner[nodes[k++] = v] = none;
    clear_levels(count);
    if (second > b) push(b, second, true);
    if (e - size_type(best_sep.size()) > second) push(second, e - size_type(best_sep.size()), true);
  }

  // The part is not connected: its components, each found by a search from its first node
  // not yet reached, take consecutive ranges, in one pass whatever their number.
  template <typename Push> void split_components(size_type b, size_type e, size_type count, Push push) {
    scratch.assign(nodes.begin() + b, nodes.begin() + e);
    size_type k = b;
    auto place = [&](size_type c) {
      // The first component keeps the part's owner: its levels keep the next searches out.
      for (size_type q = 0; q < c; ++q) owner[nodes[k + q] = queue[q]] = k;
      push(k, k + c, false);
      k += c;
    };
    place(count);
    for (size_type v : scratch)
      if (level[v] < 0) place(search(v, b));
    for (size_type v : scratch) level[v] = -1;
  }

  size_type cut_level = 0;

  // Chooses cut_level and best_sep: among the cuts after a level that leave 30 to 70 % of
  // the part on the root's side (the median one if none does), the one whose smaller
  // crossing level side, min(|X|, |Y|), is the smallest gets the smallest cover.
  void cut(size_type part, size_type levels, size_type size) {
    size_type median = 1;
    while (median + 2 < levels && ends[median + 1] <= size / 2) ++median;
    size_type best_bound = none;
    for (size_type m = 1; m + 1 < levels; ++m) {
      const double side = double(ends[m + 1]) / double(size);
      if (m != median && (side < 0.3 || side > 0.7)) continue;
      crossing(part, m);
      const size_type bound = size_type(std::min(xs.size(), ys.size()));
      if (bound < best_bound) {
        best_bound = bound, cut_level = m;
        best_xs.swap(xs);
        best_ys.swap(ys);
      }
    }
    xs.swap(best_xs);
    ys.swap(best_ys);
    cover(part, cut_level);
    best_sep.swap(sep);
  }

  // X: the nodes of level m with a neighbour in level m+1; Y: those of m+1 with one in m.
  void crossing(size_type part, size_type m) {
    xs.clear();
    ys.clear();
    for (size_type q = ends[m]; q < ends[m + 2]; ++q) {
      const size_type v = queue[q];
      const int other = level[v] == int(m) ? int(m) + 1 : int(m);
      bool touches = false;
      for_neighbours(v, part, [&](size_type w) { touches = touches || level[w] == other; });
      if (touches) (level[v] == int(m) ? xs : ys).push_back(v);
    }
  }

  // The smallest set of nodes covering every edge between levels m and m+1 (König: from a
  // maximum matching), in sep, xs and ys being those levels' crossing nodes. Such a set
  // separates the levels above from those below.
  void cover(size_type part, size_type m) {
    sep.clear();
    const int below = int(m) + 1;
    for (size_type v : xs) mate[v] = none;
    for (size_type v : ys) mate[v] = none;
    std::uint64_t edges = 0;
    for (size_type x : xs) {
      edges += jc[x + 1] - jc[x];
      for (size_type q = jc[x]; q < jc[x + 1]; ++q) {
        const size_type y = ir[q];
        if (y != x && owner[y] == part && level[y] == below && mate[y] == none) {
          mate[x] = y;
          mate[y] = x;
          break;
        }
      }
    }
    // Augmenting paths by depth-first search; past the budget the whole smaller level is
    // the cover (still a separator, only larger).
    std::uint64_t work = 0;
    const std::uint64_t budget = 16 * edges + 1024;
    for (size_type x0 : xs) {
      if (mate[x0] != none) continue;
      const std::uint32_t visit = new_stamp();
      frames.assign(1, {x0, jc[x0], none});
      while (!frames.empty()) {
        frame &f = frames.back();
        size_type y = none;
        for (; f.edge < jc[f.node + 1]; ++f.edge) {
          const size_type w = ir[f.edge];
          if (w != f.node && owner[w] == part && level[w] == below && stamp[w] != visit) {
            y = w;
            ++f.edge;
            break;
          }
        }
        if (y == none) {
          frames.pop_back();
          continue;
        }
        stamp[y] = visit;
        if (++work > budget) return smaller_level();
        if (mate[y] == none) {
          // Flip the path: each node of the stack takes the next one's way in.
          for (size_type k = size_type(frames.size()); k-- > 0;) {
            const size_type u = frames[k].node, next = y;
            y = frames[k].via;
            mate[u] = next;
            mate[next] = u;
          }
          break;
        }
        frames.push_back({mate[y], jc[mate[y]], y});
      }
    }
    // Z: what alternating paths reach from the unmatched nodes of X; the cover is X \ Z
    // with Y ∩ Z.
    const std::uint32_t reached = new_stamp();
    scratch.clear();
    for (size_type x : xs)
      if (mate[x] == none) {
        stamp[x] = reached;
        scratch.push_back(x);
      }
    for (size_type h = 0; h < size_type(scratch.size()); ++h) {
      const size_type x = scratch[h];
      for_neighbours(x, part, [&](size_type y) {
        if (level[y] != below || stamp[y] == reached) return;
        stamp[y] = reached;
        const size_type x2 = mate[y];
        if (x2 != none && stamp[x2] != reached) {
          stamp[x2] = reached;
          scratch.push_back(x2);
        }
      });
    }
    for (size_type x : xs)
      if (stamp[x] != reached) sep.push_back(x);
    for (size_type y : ys)
      if (stamp[y] == reached) sep.push_back(y);
  }
  void smaller_level() { sep = xs.size() <= ys.size() ? xs : ys; }

  // The part's own graph in local numbers from `base` (kept in mate, unused outside a
  // cover), without its diagonal, in local_xadj and local_adj.
  void local_graph(size_type b, size_type e, int base) {
    for (size_type k = b; k < e; ++k) mate[nodes[k]] = k - b + size_type(base);
    local_xadj.assign(1, base);
    local_adj.clear();
    for (size_type k = b; k < e; ++k) {
      for_neighbours(nodes[k], b, [&](size_type w) { local_adj.push_back(int(mate[w])); });
      local_xadj.push_back(int(local_adj.size()) + base);
    }
  }

  // SuperLU's minimum degree on the part's own graph.
  void order_by_minimum_degree(size_type b, size_type e) {
    const size_type size = e - b;
    local_graph(b, e, 1);
    for (size_type k = b; k < e; ++k) owner[nodes[k]] = none;
    if (local_adj.empty()) return;
    for (auto *v : {&mmd_invp, &mmd_perm, &mmd_dhead, &mmd_qsize, &mmd_llist, &mmd_marker}) v->assign(size + 1, 0);
    int neqns = int(size), delta = 0, maxint = INT_MAX, nofsub = 0;
    genmmd_(&neqns, local_xadj.data(), local_adj.data(), mmd_invp.data(), mmd_perm.data(), &delta, mmd_dhead.data(),
            mmd_qsize.data(), mmd_llist.data(), mmd_marker.data(), &maxint, &nofsub);
    scratch.assign(nodes.begin() + b, nodes.begin() + e);
    for (size_type k = 0; k < size; ++k) nodes[b + size_type(mmd_invp[k]) - 1] = scratch[k];
  }

  // METIS's nested dissection of the part's own graph; false, the part as it was, when
  // METIS fails (out of memory).
  bool order_by_metis(size_type b, size_type e) {
    const size_type size = e - b;
    local_graph(b, e, 0);
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    idx_t count = idx_t(size);
    metis_perm.resize(size);
    metis_iperm.resize(size);
    if (METIS_NodeND(&count, local_xadj.data(), local_adj.data(), nullptr, options, metis_perm.data(),
                     metis_iperm.data()) != METIS_OK)
      return false;
    // metis_perm[k]: the node at local position k.
    scratch.assign(nodes.begin() + b, nodes.begin() + e);
    for (size_type k = 0; k < size; ++k) owner[nodes[b + k] = scratch[size_type(metis_perm[k])]] = none;
    by_metis += size;
    return true;
  }
};

} // namespace

std::vector<size_type> spread_multipliers(size_type n, const size_type *jc, const size_type *ir,
                                         const std::vector<size_type> &multipliers) {
  if (multipliers.empty()) return {};
  dissection d(n, jc, ir);
  return d.spread_of(multipliers);
}

cholesky_count cholesky_factor_count(size_type n, const size_type *jc, const size_type *ir, const int *perm_c,
                                     double work_limit) {
  std::vector<size_type> node(n), parent(n, none), ancestor(n, none), mark(n, none);
  std::vector<double> column(n, 1.0);
  for (size_type j = 0; j < n; ++j) node[size_type(perm_c[j])] = j;
  cholesky_count c{double(n), double(n)};
  for (size_type k = 0; k < n; ++k) {
    const size_type v = node[k];
    // The elimination tree, by path compression over the ancestors seen so far.
    for (size_type q = jc[v]; q < jc[v + 1]; ++q) {
      size_type i = size_type(perm_c[ir[q]]);
      if (i >= k) continue;
      while (ancestor[i] != none && ancestor[i] != k) {
        const size_type next = ancestor[i];
        ancestor[i] = k;
        i = next;
      }
      if (ancestor[i] == none) ancestor[i] = parent[i] = k;
    }
    // Row k of L: the subtree of its entries, each column met once.
    mark[k] = k;
    for (size_type q = jc[v]; q < jc[v + 1]; ++q)
      for (size_type i = size_type(perm_c[ir[q]]); i < k && mark[i] != k; i = parent[i]) {
        mark[i] = k;
        c.work += 2 * column[i] + 1;
        ++column[i];
        ++c.entries;
      }
    if (c.work > work_limit) return c;
  }
  return c;
}

size_type nested_dissection(size_type n, const size_type *jc, const size_type *ir, int *perm_c,
                            const std::vector<size_type> &multipliers, bool dissect) {
  using rule = dissection::aside_rule;
  bool in_graph = false;
  size_type by_metis = 0;
  {
    dissection d(n, jc, ir);
    by_metis = d.run(perm_c, multipliers, dissect, rule::none);
    in_graph = d.multipliers_in_graph;
  }
  if (!in_graph) return by_metis;
  // Multipliers left in the graph join what they couple, which the cuts can use (a
  // boundary's, whose unknowns are joined to one another) or must cut across (means over the
  // mesh), and which of the orders fills least depends on the mix. The graph is ordered each
  // way the multipliers make distinct, and the order of least factorisation work (half
  // SuperLU's count of operations, to 1 %, when its pivots stay on the diagonal) is kept.
  double least = cholesky_factor_count(n, jc, ir, perm_c).work;
  std::vector<int> other(n);
  for (rule r : {rule::spread, rule::all}) {
    dissection d(n, jc, ir);
    const size_type other_by_metis = d.run(other.data(), multipliers, dissect, r);
    if (r == rule::spread && (d.spread_aside == 0 || !d.multipliers_in_graph)) continue;
    const double work = cholesky_factor_count(n, jc, ir, other.data(), least).work;
    if (work >= least) continue;
    least = work;
    std::copy(other.begin(), other.end(), perm_c);
    by_metis = other_by_metis;
  }
  return by_metis;
}

} // namespace lavo
