// vm_mesh: creates a mesh object and fills it by one of the sub-commands: empty meshes,
// structured grids, meshes derived from others, point and connectivity arrays, files,
// texts and foreign formats.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include "core/core_error.h"
#include "mesh/velmor_import.h"
#include "mesh/velmor_mesh.h"
#include "mesher/velmor_mesher_record.h"
#include "mesh/velmor_random.h"
#include "mesh/velmor_regular_meshes.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/objects/velmorint_mesher_object.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using velmor::mesh;
using bgeot::base_node;
using bgeot::size_type;

typedef object_command_table<mesh &> table_type;

int base() { return current_interface_config().base_index; }

void empty(mexargs_in &in, mexargs_out &, mesh &m) {
  // 255 is the dimension byte of no usable dimension.
  const int dim = in.pop().to_integer(1, 254);
  const size_type i = m.add_point(base_node(size_type(dim)));
  m.points().sup_node(i);
}

// Grids of parallelepipeds: the points of the tensor grid, then one cell per box.
void cartesian_grid(mexargs_in &in, mesh &m, bool linear) {
  std::vector<darray> x;
  while (in.remaining()) x.push_back(in.pop().to_darray());
  const size_type N = size_type(x.size());
  std::vector<std::uint64_t> points, cells;
  for (const darray &xi : x) {
    // No coordinate along one direction: no point, no cell; refused rather than
    // read as a product of sizes that have no meaning.
    if (xi.size() == 0) throw velmorint_bad_arg("bad dimensions");
    check_finite_coordinates(xi);
    points.push_back(xi.size());
    cells.push_back(xi.size() - 1);
  }
  // Point numbers are 32-bit: a grid they cannot number is refused, not wrapped.
  if (velmor::grid_point_count(points) > velmor::max_mesh_points)
    throw velmorint_bad_arg("too many points for a mesh: the grid has more than 2^31 - 1");
  const size_type npts = size_type(velmor::grid_point_count(points)), ncells = size_type(velmor::grid_point_count(cells));
  bgeot::pgeometric_trans pgt =
      linear ? bgeot::parallelepiped_linear_geotrans(N) : bgeot::parallelepiped_geotrans(N, 1);
  base_node p(N);
  for (size_type q = 0; q < npts; ++q) {
    size_type k = q;
    for (size_type i = 0; i < N; ++i) {
      p[i] = x[i][k % x[i].size()];
      k /= x[i].size();
    }
    const size_type id = m.add_point(p);
    if (id != q) {
      std::stringstream s;
      s << "something has changed in velmor, you need to reconsider vm_mesh('cartesian')\nfor point " << q
        << ", the index is " << id << "\n";
      throw velmorint_error(s.str());
    }
  }
  if (ncells == 0) return;
  std::vector<base_node> corners(std::size_t(1) << N, base_node(N));
  std::vector<size_type> g(N);
  for (size_type q = 0; q < ncells; ++q) {
    size_type k = q;
    for (size_type i = 0; i < N; ++i) {
      g[i] = k % (x[i].size() - 1);
      k /= x[i].size() - 1;
    }
    for (size_type v = 0; v < corners.size(); ++v)
      for (size_type i = 0; i < N; ++i) corners[v][i] = x[i][g[i] + ((v >> i) & 1u)];
    m.add_convex_by_points(pgt, corners);
  }
}

void cartesian(mexargs_in &in, mexargs_out &, mesh &m) { cartesian_grid(in, m, true); }
void cartesian_q1(mexargs_in &in, mexargs_out &, mesh &m) { cartesian_grid(in, m, false); }

void triangles_grid(mexargs_in &in, mexargs_out &, mesh &m) {
  darray X = in.pop().to_darray(), Y = in.pop().to_darray();
  const size_type nx = X.size(), ny = Y.size();
  if (nx == 0 || ny == 0) throw velmorint_bad_arg("bad dimensions");
  check_finite_coordinates(X);
  check_finite_coordinates(Y);
  for (size_type j = 0; j < ny; ++j)
    for (size_type i = 0; i < nx; ++i) {
      base_node p(2);
      p[0] = X[i];
      p[1] = Y[j];
      const size_type id = m.add_point(p);
      // The triangles below number the points j nx + i: merged values would shift them.
      if (id != j * nx + i) {
        std::stringstream s;
        s << "something has changed in velmor, you need to reconsider vm_mesh('cartesian')\nfor point "
          << j * nx + i << ", the index is " << id << "\n";
        throw velmorint_error(s.str());
      }
    }
  for (size_type j = 0; j + 1 < ny; ++j)
    for (size_type i = 0; i + 1 < nx; ++i) {
      const size_type k = j * nx + i;
      m.add_triangle(k, k + nx, k + nx + 1);
      m.add_triangle(k, k + 1, k + nx + 1);
    }
}

// A lower bound of the distance between two points of the degree-1 grid that
// regular_simplices maps onto the coordinate lists x, or 0: its unit grid has one point
// per multi-index, mapped to the list values themselves (plus, noised, up to 0.2 h per
// coordinate), and two points differ in the index of at least one axis. Along that axis
// their coordinates are two values of the list, which need not be monotonic: the bound is
// the smallest gap between any two of its values, less twice the noise and the rounding.
double mapped_grid_distance(const std::vector<darray> &x, const std::vector<double> &h, bool noised) {
  const double eps = std::numeric_limits<double>::epsilon();
  double bound = std::numeric_limits<double>::infinity();
  for (size_type i = 0; i < x.size(); ++i) {
    std::vector<double> v(x[i].begin(), x[i].end());
    std::sort(v.begin(), v.end());
    double gap = std::numeric_limits<double>::infinity(), top = 0;
    for (size_type j = 0; j < v.size(); ++j) {
      top = std::max(top, std::fabs(v[j]));
      if (j) gap = std::min(gap, v[j] - v[j - 1]);
    }
    const double noise = noised ? 0.2 * h[i] : 0.0;
    bound = std::min(bound, gap - 2 * noise - 16 * eps * (top + h[i]));
  }
  return bound > 0 && std::isfinite(bound) ? bound : 0.0;
}

void regular_simplices(mexargs_in &in, mexargs_out &, mesh &m) {
  std::vector<darray> x;
  int K = 1;
  bool noised = false;
  while (in.remaining()) {
    if (in.front().is_string()) {
      const std::string opt = in.pop().to_string();
      if (cmd_strmatch(opt, "degree")) {
        if (!in.remaining()) throw velmorint_bad_arg("missing degree");
        K = in.pop().to_integer(1, 10);
      } else if (cmd_strmatch(opt, "noised")) {
        noised = true;
      }
      continue;
    }
    const mexarg_in &a = in.pop();
    darray v = a.to_darray(-1);
    if (v.size() < 2) throw velmorint_bad_arg("wrong dimensions");
    // The unit grid is built before its points are mapped onto these coordinates.
    check_finite_coordinates(v);
    x.push_back(v);
  }
  const size_type N = size_type(x.size());
  if (N == 0) throw velmorint_bad_arg("wrong dimensions");
  std::vector<size_type> n(N);
  base_node org(N);
  std::vector<bgeot::base_small_vector> ivect(N, bgeot::base_small_vector(N));
  for (size_type i = 0; i < N; ++i) {
    n[i] = x[i].size() - 1;
    ivect[i][i] = 1.0;
  }
  std::vector<double> h(N);
  for (size_type i = 0; i < N; ++i) {
    h[i] = std::fabs(x[i][1] - x[i][0]);
    for (size_type j = 2; j <= n[i]; ++j) h[i] = std::min(h[i], std::fabs(x[i][j] - x[i][j - 1]));
  }
  // A point of the unit grid onto the user's coordinates (its own values for an integer
  // grid coordinate, as the interpolation gives them), noised inside when asked.
  auto place = [&](base_node &p) {
    for (size_type i = 0; i < N; ++i) {
      const double u = p[i];
      const size_type a = size_type(u + 0.000001);
      const double t = u - double(a);
      double c = a >= n[i] ? x[i][n[i]] : (1 - t) * x[i][a] + t * x[i][a + 1];
      if (noised && a > 0 && a < n[i]) c += (2.0 * velmor::random_15bit() / 32767.0 - 1.0) * 0.2 * h[i] / K;
      p[i] = c;
    }
  };
  if (K == 1 && m.nb_points() == 0) {
    // The points are placed as the grid adds them: no second pass over them.
    velmor::parallelepiped_regular_simplex_mesh(m, bgeot::dim_type(N), org, ivect.data(), n.data(), place);
    m.points().set_min_distance(mapped_grid_distance(x, h, noised));
    return;
  }
  if (K == 1) {
    velmor::parallelepiped_regular_simplex_mesh(m, bgeot::dim_type(N), org, ivect.data(), n.data());
  } else {
    mesh scratch;
    velmor::parallelepiped_regular_simplex_mesh(scratch, bgeot::dim_type(N), org, ivect.data(), n.data());
    bgeot::pgeometric_trans pgt = bgeot::simplex_geotrans(N, bgeot::short_type(K));
    bgeot::base_matrix G;
    std::vector<base_node> nodes(pgt->nb_points());
    for (size_type cv : scratch.convex_index()) {
      scratch.points_of_convex_matrix(cv, G);
      bgeot::pgeometric_trans pl = scratch.trans_of_convex(cv);
      for (size_type k = 0; k < nodes.size(); ++k) nodes[k] = pl->transform(pgt->geometric_nodes()[k], G);
      m.add_convex_by_points(pgt, nodes);
    }
    m.optimize_structure();
  }
  m.points().move_nodes([&](size_type, base_node &p) { place(p); });
}

void curved(mexargs_in &in, mexargs_out &, mesh &m) {
  const mesh &M = to_const_mesh(in.pop());
  const size_type N = M.dim();
  const size_type nmax = M.points_index().card() ? M.points_index().last_true() + 1 : 0;
  darray F = in.pop().to_darray(int(nmax));
  m.clear();
  for (size_type p : M.points_index()) {
    base_node q(N + 1);
    for (size_type k = 0; k < N; ++k) q[k] = M.points()[p][k];
    q[N] = F[p];
    const size_type s = m.add_point(q);
    if (s != p) {
      m.points().swap_points(s, p);
      m.swap_points(s, p);
    }
  }
  for (size_type cv : M.convex_index()) m.add_convex(M.trans_of_convex(cv), M.ind_points_of_convex(cv).begin());
}

void prismatic(mexargs_in &in, mexargs_out &, mesh &m) {
  const mesh &M = to_const_mesh(in.pop());
  const int nlay = in.pop().to_integer(1, 2500000);
  m.extrude_prismatic(M, size_type(nlay));
}

void points_and_simplices(mexargs_in &in, mesh &m, bool two_d) {
  const mexarg_in &pa = in.pop();
  darray P = pa.to_darray(-1, -1, 1);
  const mexarg_in &ta = in.pop();
  iarray T = ta.to_iarray();
  const unsigned trows = T.ndim() ? T.getm() : 0, tcols = trows ? T.size() / trows : 0;
  std::cout << "T(" << trows << ", " << (T.ndim() >= 2 ? T.getn() : tcols) << "), size=" << T.size() << "\n";
  size_type d;
  if (two_d) {
    if (trows != 3 && trows != 4)
      VELMORINT_THROW_BADARG("wrong nb of rows for t, 3 or 4 rows were expected, got " << trows);
    d = 2;
  } else {
    if (trows == 0 || trows > 11) throw velmorint_bad_arg("wrong nb of rows for t (dim = 0 or dim > 10)");
    d = trows - 1;
  }
  const size_type mdim = P.getm(), n = P.getn();
  if (mdim < 1 || mdim < d)
    VELMORINT_THROW_BADARG("cannot build simplexes of dimension " << d << " with points of dimension " << mdim);
  int zone = 0;
  bool use_zone = false;
  if (two_d && in.remaining()) {
    zone = in.pop().to_integer(1, 65000);
    use_zone = true;
  }
  std::vector<size_type> id(n);
  bool warned = false;
  for (size_type i = 0; i < n; ++i) {
    id[i] = m.add_point(P.col_to_small_vector(i));
    if (id[i] != i && !warned) {
      warned = true;
      if (lavo::warning_level() >= 1)
        std::cerr << "Level 1 Warning in " << __FILE__ << ", line " << __LINE__ << ": "
                  << "The numbering of mesh points will be different, pt#" << i + base() << " gets id#"
                  << id[i] + base() << "\n";
    }
  }
  bgeot::pgeometric_trans pgt = bgeot::simplex_geotrans(d, 1);
  std::vector<size_type> v(d + 1);
  for (unsigned j = 0; j < tcols; ++j) {
    bool skip = false;
    for (size_type r = 0; r <= d; ++r) {
      const long e = long(T(r, j)) - base();
      if (e < 0 || e >= long(n)) throw velmorint_bad_arg("Bad triangulation.");
      v[r] = id[size_type(e)];
    }
    if (use_zone && (trows != d + 2 || T(d + 1, j) != zone)) skip = true;
    if (!skip) m.add_convex(pgt, v.begin());
  }
}

void pt2d(mexargs_in &in, mexargs_out &, mesh &m) { points_and_simplices(in, m, true); }
void ptnd(mexargs_in &in, mexargs_out &, mesh &m) { points_and_simplices(in, m, false); }

void load(mexargs_in &in, mexargs_out &, mesh &m) { m.read_from_file(in.pop().to_string()); }

void from_string(mexargs_in &in, mexargs_out &, mesh &m) {
  std::stringstream s(in.pop().to_string());
  m.read_from_stream(s);
}

void import(mexargs_in &in, mexargs_out &, mesh &m) {
  const std::string format = in.pop().to_string();
  const std::string filename = in.pop().to_string();
  velmor::import_mesh(filename, format, m);
}

void clone(mexargs_in &in, mexargs_out &, mesh &m) { m.copy_from(to_const_mesh(in.pop())); }

// Meshes the domain of a mesher object with simplices of degree K at edge length H0,
// keeping the columns of FIXED as points.
void generate(mexargs_in &in, mexargs_out &, mesh &m) {
  const velmorint_mesher_object *mo = to_velmorint_mesher_object(in.pop());
  const double h0 = in.pop().to_scalar();
  int K = 1;
  if (in.remaining()) K = in.pop().to_integer(1, 6);
  std::vector<base_node> fixed;
  if (in.remaining()) {
    const darray F = in.pop().to_darray(-1, -1, 1);
    const unsigned rows = F.getm(), cols = F.getn();
    for (unsigned j = 0; j < cols; ++j) {
      base_node p(rows);
      for (unsigned i = 0; i < rows; ++i) p[i] = F(i, j);
      fixed.push_back(p);
    }
  }
  velmor::build_mesh(m, mo->distance(), h0, fixed, unsigned(K), velmor::mvf_constant(1.0));
}

void fill_table(table_type::map_type &t) {
  table_type::add<empty>(t, "empty", 1, 1, 0, 1, "DIM -> ?");
  table_type::add<cartesian>(t, "cartesian", 1, 32, 0, 1, "X1 [X2] ...32 -> M");
  table_type::add<cartesian_q1>(t, "cartesian Q1", 2, 32, 0, 1, "X1 X2 [X3] ...32 -> M");
  table_type::add<triangles_grid>(t, "triangles grid", 2, 2, 0, 1, "X Y -> ?");
  table_type::add<regular_simplices>(t, "regular simplices", 1, 32, 0, 1,
                                     "X1 [X2] [X3] ['degree' K] ['noised'] ...32 -> M");
  table_type::add<curved>(t, "curved", 2, 2, 0, 1, "M F -> ?");
  table_type::add<prismatic>(t, "prismatic", 2, 2, 0, 1, "M NLAY -> ?");
  table_type::add<pt2d>(t, "pt2D", 2, 3, 0, 1, "P T [N] -> ?");
  table_type::add<ptnd>(t, "ptND", 2, 2, 0, 1, "P T -> ?");
  table_type::add<load>(t, "load", 1, 1, 0, 1, "FILENAME -> ?");
  table_type::add<from_string>(t, "from string", 1, 1, 0, 1, "TEXT -> ?");
  table_type::add<import>(t, "import", 2, 2, 0, 1, "FORMAT FILENAME -> ?");
  table_type::add<clone>(t, "clone", 1, 1, 0, 1, "M -> ?");
  table_type::add<generate>(t, "generate", 2, 4, 0, 1, "MO H0 [K] [VERTICES] -> ?");
}
const table_listing listed("vm_mesh", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesh(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  mesh *m = new mesh();
  velmorint_mesh *mo = velmorint_mesh::find_or_wrap(m);
  out.pop().from_object_id(mo->get_id(), MESH_CLASS_ID);
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, *m);
}

} // namespace velmorint
