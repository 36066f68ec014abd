// vm_mesh_get 'outer faces' against its definition, computed here the plain way: every
// face of a convex of the mesh's dimension and every lower-dimensional convex whole is an
// entry; an entry is outer when no other entry of the selection holds the same sorted
// point list; the outer ones come in entry order (convexes increasing, faces increasing).
// The meshes mix what the command's shortcuts must not get wrong: holes, subsets,
// lower-dimensional convexes on faces and inside, repeated points, convexes given twice,
// convex numbers reused after a removal, shapes other than degree-one simplices.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.h"
#include "interface/core/velmorint_workspace.h"
#include "interface/objects/velmorint_mesh.h"
#include "mesh/velmor_mesh.h"
#include "vudavo_host.h"

extern "C" int scivelmor_c_(void);

namespace {

using bgeot::size_type;
using pairs = std::vector<std::pair<long, long>>;

vdh::value s(const char *t) { return vdh::str(t); }

vdh::value ticks(int n) {
  std::vector<double> x(n + 1);
  for (int i = 0; i <= n; ++i) x[i] = double(i) / n;
  return vdh::dbl(1, n + 1, x);
}

// The definition, 0-based, face -1 for a whole lower-dimensional convex.
pairs plain_outer_faces(const velmor::mesh &m, const dal::bit_vector &cvs) {
  std::vector<std::pair<std::vector<size_type>, std::pair<long, long>>> entries;
  for (size_type cv : cvs) {
    const bgeot::pconvex_structure cs = m.structure_of_convex(cv);
    if (cs->dim() == m.dim()) {
      for (short f = 0; f < cs->nb_faces(); ++f) entries.push_back({m.ind_points_of_face_of_convex(cv, f), {cv, f}});
    } else {
      entries.push_back({m.ind_points_of_convex(cv).to_vector(), {cv, -1}});
    }
  }
  std::map<std::vector<size_type>, int> count;
  for (auto &e : entries) {
    std::sort(e.first.begin(), e.first.end());
    ++count[e.first];
  }
  pairs out;
  for (const auto &e : entries)
    if (count[e.first] == 1) out.push_back(e.second);
  return out;
}

class OuterFaces : public testing::Test {
protected:
  void SetUp() override {
    vdh::set_entry(scivelmor_c_);
    lavo::set_warning_level(0);
    call("vm_util", {s("trace level"), vdh::dbl(0)}, 0);
  }
  void TearDown() override {
    lavo::set_warning_level(3);
    call("vm_workspace", {s("clear all")}, 0);
  }
  static std::vector<vdh::value> call(const std::string &f, const std::vector<vdh::value> &args, int lhs = 1) {
    vdh::call_result r = vdh::call(f, args, lhs);
    EXPECT_TRUE(r.ok) << f << ": " << r.error;
    return r.outputs;
  }
  static velmor::mesh &mesh_of(const vdh::value &h) {
    const auto id = velmorint::id_type(h.items.at(1).re.at(0));
    return static_cast<velmorint::velmorint_mesh *>(velmorint::workspace().object_at(id))->mesh();
  }
  // The command's answer, 0-based.
  static pairs command(const vdh::value &h, const std::vector<size_type> *cvids) {
    std::vector<vdh::value> args{h, s("outer faces")};
    if (cvids) {
      std::vector<double> ids;
      for (size_type cv : *cvids) ids.push_back(double(cv + 1));
      args.push_back(vdh::dbl(1, int(ids.size()), ids));
    }
    const std::vector<vdh::value> o = call("vm_mesh_get", args);
    pairs out;
    if (o.empty()) return out;
    const std::vector<int64_t> &w = o[0].ints; // 2 rows, column-major
    for (std::size_t j = 0; j + 1 < w.size(); j += 2) out.push_back({long(w[j]) - 1, long(w[j + 1]) - 1});
    return out;
  }
};

std::vector<size_type> every(size_type k, const velmor::mesh &m) {
  std::vector<size_type> v;
  for (size_type cv : m.convex_index())
    if (cv % k == 0) v.push_back(cv);
  return v;
}

TEST_F(OuterFaces, MatchTheirDefinition) {
  using bgeot::simplex_geotrans;
  struct row {
    const char *what;
    std::vector<vdh::value> mesh;                   // the vm_mesh arguments
    std::function<void(velmor::mesh &)> change;     // then done to the mesh
    size_type subset;                               // also on every subset-th convex (0: not)
    std::size_t expected;                           // outer faces of the whole mesh
  };
  const auto tri = [](velmor::mesh &m, size_type a, size_type b, size_type c) {
    const size_type p[3] = {a, b, c};
    return m.add_distinct_convex(simplex_geotrans(2, 1), p);
  };
  const row rows[] = {
      {"tetrahedra", {s("regular simplices"), ticks(4), ticks(3), ticks(3)}, nullptr, 3, 4 * (12 + 12 + 9)},
      {"tetrahedra with holes",
       {s("regular simplices"), ticks(4), ticks(3), ticks(3)},
       [](velmor::mesh &m) {
         for (size_type cv : {0u, 7u, 40u, 41u, 100u, 215u}) m.sup_convex(cv);
       },
       2, 0},
      {"a hole refilled under a reused number, a convex twice, a repeated point",
       {s("regular simplices"), ticks(3), ticks(2), ticks(2)},
       [](velmor::mesh &m) {
         const bgeot::index_view p = m.ind_points_of_convex(5);
         const std::vector<size_type> q = p.to_vector(), r = m.ind_points_of_convex(9).to_vector();
         m.sup_convex(5);
         m.add_distinct_convex(simplex_geotrans(3, 1), q.begin()); // takes number 5 again
         m.add_distinct_convex(simplex_geotrans(3, 1), r.begin()); // convex 9 twice
         std::vector<size_type> t = q;
         std::sort(t.begin(), t.end());
         const size_type d[4] = {t[2], t[0], t[3], t[0]};
         m.add_distinct_convex(simplex_geotrans(3, 1), d); // flat, its smallest point twice
       },
       3, 0},
      {"triangles on faces and inside a 3-D mesh",
       {s("regular simplices"), ticks(2), ticks(2), ticks(2)},
       [&tri](velmor::mesh &m) {
         const std::vector<size_type> f = m.ind_points_of_face_of_convex(0, 1), g = m.ind_points_of_face_of_convex(3, 0);
         tri(m, f[2], f[0], f[1]);
         tri(m, g[0], g[1], g[2]);
         tri(m, g[1], g[0], g[2]); // the same points again
         const size_type seg[2] = {f[0], f[1]};
         m.add_distinct_convex(simplex_geotrans(1, 1), seg);
       },
       2, 0},
      {"triangles with segments and points",
       {s("regular simplices"), ticks(5), ticks(4)},
       [](velmor::mesh &m) {
         for (size_type cv : {0u, 13u, 22u}) {
           const std::vector<size_type> f = m.ind_points_of_face_of_convex(cv, 0), g = m.ind_points_of_face_of_convex(cv, 2);
           m.add_distinct_convex(simplex_geotrans(1, 1), f.begin());
           m.add_distinct_convex(simplex_geotrans(1, 1), g.rbegin());
         }
         const size_type p = m.ind_points_of_convex(7)[0];
         m.add_distinct_convex(simplex_geotrans(0, 1), &p);
         m.sup_convex(30);
       },
       2, 0},
      {"segments", {s("regular simplices"), ticks(6)}, [](velmor::mesh &m) { m.sup_convex(3); }, 2, 4},
      {"quadratic triangles", {s("regular simplices"), ticks(3), ticks(2), s("degree"), vdh::dbl(2)}, nullptr, 2,
       2 * (3 + 2)},
      {"hexahedra and a tetrahedron",
       {s("cartesian"), ticks(3), ticks(2), ticks(2)},
       [](velmor::mesh &m) {
         const size_type t[4] = {0, 1, 4, 12};
         m.add_distinct_convex(simplex_geotrans(3, 1), t);
       },
       2, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const vdh::value h = call("vm_mesh", r.mesh).at(0);
    velmor::mesh &m = mesh_of(h);
    if (r.change) r.change(m);
    const pairs all = command(h, nullptr);
    EXPECT_EQ(all, plain_outer_faces(m, m.convex_index()));
    if (r.expected) {
      EXPECT_EQ(all.size(), r.expected);
    }
    if (r.subset) {
      const std::vector<size_type> sub = every(r.subset, m);
      dal::bit_vector b;
      for (size_type cv : sub) b.add(cv);
      EXPECT_EQ(command(h, &sub), plain_outer_faces(m, b));
    }
  }
}

} // namespace
