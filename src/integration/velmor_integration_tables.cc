// The tabulated quadrature rules: 1-D Gauss and Gauss-Lobatto rules of odd degree up to
// 99 (computed when first asked for), rules given in closed form, and the fully
// symmetric rules computed by tools/im_rule_generator.cc (velmor_integration_rules.inc).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/core_error.h"
#include "geometry/bgeot_geometric_trans.h"
#include "integration/velmor_integration_builders.h"

namespace velmor {

namespace {

/// One entry of a rule: how its point is expanded (0 as it is, 1 with its symmetric orbit,
/// 2 every permutation of its coordinates with its orbit), the point and its weight.
struct im_entry {
  int flag;
  double x[4];
  double w;
};

struct im_rule {
  const char *name;
  const char *geotrans;
  const char *face_method; // the same on every face; null for dimension 0
  std::vector<im_entry> entries;
};

struct computed_rule {
  const char *name;
  const char *geotrans;
  const char *face_method;
  const im_entry *entries;
  unsigned nb_entries;
};

#include "integration/velmor_integration_rules.inc"

double r(double a) { return std::sqrt(a); }

// The rules whose values have a closed form, then the computed ones.
std::vector<im_rule> build_rules() {
  std::vector<im_rule> v;
  const double t = 1.0 / 3, s15 = r(15.0), a5 = (6 + s15) / 21, b5 = (6 - s15) / 21;
  const double q3 = 0.5 + r(1.0 / 6), h5 = 0.5 + r(19.0 / 33) / 2, c4 = 0.5 + r(2.0) / 4;
  const double tet2 = (5 - r(5.0)) / 20;
  v.push_back({"IM_NC(0,0)", "GT_PK(0,0)", nullptr, {{0, {0}, 1.0}}});
  v.push_back({"IM_TRIANGLE(1)", "GT_PK(2,1)", "IM_GAUSS1D(1)", {{0, {t, t}, 0.5}}});
  v.push_back({"IM_TRIANGLE(2)", "GT_PK(2,1)", "IM_GAUSS1D(2)", {{1, {1.0 / 6, 1.0 / 6}, 1.0 / 6}}});
  v.push_back({"IM_TRIANGLE(3)", "GT_PK(2,1)", "IM_GAUSS1D(3)",
               {{0, {t, t}, -27.0 / 96}, {1, {0.2, 0.2}, 25.0 / 96}}});
  v.push_back({"IM_TRIANGLE(5)", "GT_PK(2,1)", "IM_GAUSS1D(5)",
               {{0, {t, t}, 9.0 / 80}, {1, {a5, a5}, (155 + s15) / 2400}, {1, {b5, b5}, (155 - s15) / 2400}}});
  v.push_back({"IM_TETRAHEDRON(1)", "GT_PK(3,1)", "IM_TRIANGLE(1)", {{0, {0.25, 0.25, 0.25}, 1.0 / 6}}});
  v.push_back({"IM_TETRAHEDRON(2)", "GT_PK(3,1)", "IM_TRIANGLE(2)", {{1, {tet2, tet2, tet2}, 1.0 / 24}}});
  v.push_back({"IM_TETRAHEDRON(3)", "GT_PK(3,1)", "IM_TRIANGLE(3)",
               {{0, {0.25, 0.25, 0.25}, -2.0 / 15}, {1, {1.0 / 6, 1.0 / 6, 1.0 / 6}, 3.0 / 40}}});
  v.push_back({"IM_QUAD(2)", "GT_QK(2,1)", "IM_GAUSS1D(2)",
               {{0, {0.5 + r(1.0 / 6), 0.5}, t},
                {0, {0.5 - r(1.0 / 6) / 2, 0.5 + r(2.0) / 4}, t},
                {0, {0.5 - r(1.0 / 6) / 2, 0.5 - r(2.0) / 4}, t}}});
  v.push_back({"IM_QUAD(3)", "GT_QK(2,1)", "IM_GAUSS1D(3)", {{2, {0.5, q3}, 0.25}}});
  v.push_back({"IM_QUAD(5)", "GT_QK(2,1)", "IM_GAUSS1D(5)",
               {{0, {0.5, 0.5}, 2.0 / 7},
                {1, {0.5 + r(14.0 / 15) / 2, 0.5}, 5.0 / 63},
                {1, {0.5 + r(1.0 / 3) / 2, 0.5 + r(0.6) / 2}, 5.0 / 36}}});
  v.push_back({"IM_HEXAHEDRON(5)", "GT_QK(3,1)", "IM_QUAD(5)",
               {{2, {0.5 + r(19.0 / 30) / 2, 0.5, 0.5}, 40.0 / 361}, {2, {h5, h5, h5}, 121.0 / 2888}}});
  v.push_back({"IM_SIMPLEX4D(3)", "GT_PK(4,1)", "IM_TETRAHEDRON(3)",
               {{1, {0.2, 0.2, 0.2, 0.2}, -25.0 / 576}, {1, {1.0 / 7, 1.0 / 7, 1.0 / 7, 1.0 / 7}, 49.0 / 2880}}});
  v.push_back({"IM_CUBE4D(5)", "GT_QK(4,1)", "IM_HEXAHEDRON(5)",
               {{2, {0.5 + 1 / r(5.0), 0.5, 0.5, 0.5}, 5.0 / 72}, {2, {c4, c4, c4, c4}, 1.0 / 36}}});
  for (const computed_rule &c : computed_rules)
    v.push_back({c.name, c.geotrans, c.face_method, std::vector<im_entry>(c.entries, c.entries + c.nb_entries)});
  return v;
}

const std::vector<im_rule> &rules() {
  static const std::vector<im_rule> all = build_rules();
  return all;
}

// k when name is exactly prefix + k + ")" with k odd in [1, 99], else 0.
int family_degree(const std::string &name, const char *prefix) {
  size_t lp = std::strlen(prefix);
  if (name.compare(0, lp, prefix) != 0) return 0;
  int k = 0;
  for (size_t i = lp; i + 1 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || (i == lp && name[i] == '0')) return 0;
    k = k * 10 + (name[i] - '0');
    if (k > 99) return 0;
  }
  if (name.size() <= lp + 1 || name.back() != ')' || k % 2 == 0) return 0;
  return k;
}

// The 1-D families as entries: the points in [0, 1/2] in increasing order, each expanded
// with its orbit (x, then 1 - x), the middle point once.
im_rule one_dimensional_rule(const std::string &name, bool lobatto, int k) {
  std::vector<double> t, w;
  if (lobatto) gauss_lobatto_rule(size_type((k + 3) / 2), t, w);
  else gauss_legendre_rule(size_type((k + 1) / 2), t, w);
  im_rule rule{name.c_str(), "GT_PK(1,1)", "IM_NC(0,0)", {}};
  for (size_t i = 0; i < (t.size() + 1) / 2; ++i) rule.entries.push_back({1, {0.5 * (1 + t[i])}, 0.5 * w[i]});
  return rule;
}

void add_entry(approx_integration &ai, const im_entry &e, unsigned N) {
  base_node pt(N);
  for (unsigned k = 0; k < N; ++k) pt[k] = e.x[k];
  switch (e.flag) {
  case 0: ai.add_point(pt, e.w); break;
  case 1: ai.add_symmetric_orbit(pt, e.w); break;
  case 2: {
    std::vector<unsigned> perm(N);
    for (unsigned k = 0; k < N; ++k) perm[k] = k;
    base_node q(N);
    do {
      for (unsigned k = 0; k < N; ++k) q[k] = e.x[perm[k]];
      ai.add_symmetric_orbit(q, e.w);
    } while (std::next_permutation(perm.begin(), perm.end()));
    break;
  }
  default: LAVO_THROW_ERROR("integration table: unknown expansion flag " << int(e.flag));
  }
}

pintegration_method build(const im_rule &rule, std::vector<dal::pstatic_stored_object> &deps) {
  bgeot::pgeometric_trans pgt = bgeot::geotrans_from_name(rule.geotrans);
  unsigned N = pgt->dim();
  std::unique_ptr<approx_integration> ai(new approx_integration(pgt->convex_ref()));
  for (const im_entry &e : rule.entries) add_entry(*ai, e, N);
  if (N > 0) {
    pintegration_method face = integration_method_from_name(rule.face_method);
    for (short_type f = 0; f < pgt->structure()->nb_faces(); ++f) ai->set_face_method(f, face);
  }
  ai->freeze();
  pintegration_method pim(new integration_method(ai.release()));
  deps.push_back(pim->approx_part().ref_convex());
  deps.push_back(pim->approx_part().points());
  return pim;
}

} // namespace

pintegration_method im_tabulated_builder(const std::string &name, std::vector<dal::pstatic_stored_object> &deps) {
  if (int k = family_degree(name, "IM_GAUSS1D(")) return build(one_dimensional_rule(name, false, k), deps);
  if (int k = family_degree(name, "IM_GAUSSLOBATTO1D(")) return build(one_dimensional_rule(name, true, k), deps);
  for (const im_rule &rule : rules())
    if (name == rule.name) return build(rule, deps);
  return pintegration_method();
}

} // namespace velmor
