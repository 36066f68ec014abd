// Delaunay triangulation through Qhull's reentrant library: one Qhull state per call,
// released on every path.
#include "mesher/velmor_delaunay.h"

#include <cstdio>
#include <iostream>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "core/core_error.h"

namespace velmor {

namespace {

// Owns one Qhull state and frees all its memory when it goes, whatever happened.
class qhull_state {
public:
  qhull_state() { qh_zero(&qh_, stderr); }
  ~qhull_state() {
    // With !qh_ALL this releases the long memory only; qh_memfreeshort must follow to release the
    // short blocks and count leftovers.
    qh_freeqhull(&qh_, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(&qh_, &curlong, &totlong);
    if (curlong || totlong)
      std::cerr << "qhull internal warning (main): did not free " << totlong << " bytes of long memory ("
                << curlong << " pieces)" << std::endl;
  }
  // A copy would free the same Qhull memory twice.
  qhull_state(const qhull_state &) = delete;
  qhull_state &operator=(const qhull_state &) = delete;
  qhT *get() { return &qh_; }

private:
  qhT qh_;
};

} // namespace

void delaunay(const std::vector<bgeot::base_node> &pts, simplex_table_type &t) {
  const std::size_t n = pts.size();
  const unsigned N = n ? pts[0].size() : 0;
  // An empty list has N = 0, so it ends here with a 1 x 0 table.
  if (n <= N) {
    t.resize(N + 1, 0);
    return;
  }
  if (n == N + 1) {
    t.resize(N + 1, 1);
    for (unsigned k = 0; k <= N; ++k) t(k, 0) = k;
    return;
  }
  // Qhull reads one contiguous array, point by point: in 2-D, point 3 starts at index 6.
  std::vector<coordT> coords(n * N);
  for (std::size_t i = 0; i < n; ++i) {
    if (pts[i].size() != N) LAVO_THROW_ERROR("dimensions mismatch");
    const double *p = pts[i].base();
    for (unsigned k = 0; k < N; ++k) coords[i * N + k] = p[k];
  }
  qhull_state state;
  // The name matters: Qhull's FORALLfacets macro expands to code that uses a variable called qh.
  qhT *qh = state.get();
  // QJ joggles the input so that facets come out simplicial; d asks for the Delaunay
  // triangulation.
  char options[] = "qhull QJ d Qbb Pp T0";
  // False leaves coords owned by the vector, which must outlive the facet walks below.
  const int code = qh_new_qhull(qh, int(N), int(n), coords.data(), False, options, nullptr, stderr);
  if (code != 0) {
    t.resize(N + 1, 0);
    LAVO_WARNING(2, "Delaunay triangulation failed, qhull exit code " << code);
    return;
  }
  facetT *facet;
  vertexT *vertex, **vertexp;
  std::size_t count = 0;
  // Upper Delaunay facets close the lifted hull and are no simplices of the triangulation;
  // counting the others first sizes t once.
  FORALLfacets {
    if (!facet->upperdelaunay) ++count;
  }
  t.resize(N + 1, lavo::size_type(count));
  std::size_t c = 0;
  FORALLfacets {
    if (facet->upperdelaunay) continue;
    unsigned s = 0;
    FOREACHvertex_(facet->vertices) {
      // A facet with more than N + 1 vertices would write past the column.
      if (s >= N + 1) LAVO_THROW_PLAIN(lavo::internal_error, "delaunay: s < (unsigned)(dim+1)");
      t(s++, lavo::size_type(c)) = std::uint32_t(qh_pointid(qh, vertex->point));
    }
    ++c;
  }
}

} // namespace velmor
