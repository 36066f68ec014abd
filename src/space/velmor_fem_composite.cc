/*
 * Builds finite elements that are piecewise polynomial on a split reference convex, and registers
 * three element names for them. The structured builder refines the reference convex, puts the
 * given element on each sub-convex through a temporary mesh_fem, and lets composite_fem_ gather
 * the base functions into piecewise ones. The two hierarchical builders assemble nothing
 * themselves: they write a nested name and hand it to fem_from_name, with s halved at each level
 * until it reaches 1.
 */
#include "space/velmor_fem_composite.h"

#include <cmath>
#include <sstream>

#include "core/core_error.h"
#include "mesh/bgeot_structured_mesh.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

namespace {

typedef bgeot::polynomial_composite pcomp;

// Takes what it needs from mf during construction, so mf may be a local of the caller. Base
// function g and node g both belong to dof g of mf, which is why the nodes are added in dof order.
class composite_fem_ : public fem<pcomp> {
public:
  composite_fem_(const bgeot::mesh_precomposite &split, const mesh_fem &mf, const pconvex_ref &cvr) {
    if (mf.is_reduced()) LAVO_THROW_ERROR("Sorry, does not work for reduced mesh_fems");
    reference_convex_ = cvr;
    dim_ = cvr->structure()->dim();
    is_equivalent_ = true;
    is_lagrange_ = true;
    is_polynomial_ = false;
    is_polynomial_composite_ = true;
    estimated_degree_ = 0;
    reset_node_structure();
    const size_type n = mf.nb_unreduced_dof();
    std::vector<pcomp> base(n, pcomp(split, true));
    std::vector<dof_description_ref> desc(n, nullptr);
    for (size_type cv : mf.convex_index()) {
      const pfem e = mf.element_of_convex(cv);
      if (!e->is_lagrange()) is_lagrange_ = false;
      const fem<base_poly> *pe = dynamic_cast<const fem<base_poly> *>(e.get());
      if (!e->is_equivalent() || !e->is_polynomial() || !pe) LAVO_THROW_ERROR("Only for polynomial and equivalent fem.");
      estimated_degree_ = std::max(estimated_degree_, e->estimated_degree());
      const dof_span dofs = mf.dofs_of_convex(cv);
      for (size_type i = 0; i < e->nb_dof(cv); ++i) {
        const size_type g = dofs[i];
        // cv serves both as the convex number in mf and as the sub-convex number in the split, so
        // the two numberings must agree. A dof shared by several sub-convexes receives one
        // polynomial from each of them, while its description is that of the last one visited.
        base[g].set_poly_of_subelt(cv, pe->base_functions()[i]);
        desc[g] = e->dof_list()[i];
      }
    }
    base_ = base;
    for (size_type g = 0; g < n; ++g) add_dof_node(desc[g], mf.point_of_dof(g));
  }
};

// The hierarchical names rewrite into other names of the table, halving s down to 1.
pfem hierarchical_composite(fem_param_list &params, bool full) {
  fem_builder::check_count(params, 3);
  fem_builder::check_numbers(params);
  const long n = fem_builder::integer_part(params[0].num()), k = fem_builder::integer_part(params[1].num()), s = fem_builder::integer_part(params[2].num());
  // s must be 1 or even at each level, so the halving ends well only for powers of two: 6 passes
  // here, but the nested name carries 3, which is refused.
  if (n < 1 || n > 99 || k < 1 || k > 150 || s < 1 || s > 150 || (s != 1 && s % 2 != 0) ||
      double(n) != params[0].num() || double(k) != params[1].num() || double(s) != params[2].num())
    LAVO_THROW_ERROR("Bad parameters");
  const char *inner = full ? "FEM_PK_HIERARCHICAL(" : "FEM_PK(";
  std::ostringstream name;
  name.imbue(std::locale::classic());
  // With n = 2, k = 1, s = 2 and full false, the name is
  // FEM_GEN_HIERARCHICAL(FEM_PK_HIERARCHICAL_COMPOSITE(2,1,1),
  // FEM_STRUCTURED_COMPOSITE(FEM_PK(2,1),2)).
  if (s == 1)
    name << "FEM_STRUCTURED_COMPOSITE(" << inner << n << "," << k << "),1)";
  else
    name << "FEM_GEN_HIERARCHICAL(FEM_" << (full ? "PK_FULL_HIERARCHICAL_COMPOSITE(" : "PK_HIERARCHICAL_COMPOSITE(")
         << n << "," << k << "," << s / 2 << "), FEM_STRUCTURED_COMPOSITE(" << inner << n << "," << k << ")," << s
         << "))";
  return fem_from_name(name.str());
}

} // namespace

pfem composite_fem_from_mesh_fem(const bgeot::mesh_precomposite &split, const mesh_fem &mf, const pconvex_ref &cvr) {
  return pfem(new composite_fem_(split, mf, cvr));
}

pfem structured_composite_fem_builder(fem_param_list &params, std::vector<dal::pstatic_stored_object> &deps) {
  fem_builder::check_count(params, 2);
  if (params[0].type() != 1 || params[1].type() != 0) LAVO_THROW_ERROR("Bad type of parameters");
  const pfem e = params[0].method();
  const long k = fem_builder::integer_part(params[1].num());
  if (!(e->is_polynomial() || !e->is_equivalent()) || k < 1 || k > 150 || double(k) != params[1].num())
    LAVO_THROW_ERROR("Bad parameters");
  const pconvex_ref cvr = e->reference_convex(0);
  const bgeot::basic_mesh *pm = nullptr;
  const bgeot::mesh_precomposite *pmp = nullptr;
  bgeot::structured_mesh_for_convex(cvr, short_type(k), pm, pmp, false);
  // A mesh of the refinement with the same convex numbers, the sub-convex numbers of the split.
  mesh m;
  for (size_type cv = 0; cv < pm->convex_index_bound(); ++cv) {
    // Convexes enter m in increasing order, so their numbers can match those of pm only if pm has
    // no gap; a gap stops the build.
    if (!pm->is_convex_valid(cv)) LAVO_THROW_ERROR("internal error.");
    std::vector<size_type> pts;
    for (size_type ip : pm->ind_points_of_convex(cv)) pts.push_back(m.add_point(pm->points()[ip]));
    m.add_convex(pm->trans_of_convex(cv), pts.begin());
  }
  mesh_fem mf(m);
  mf.set_element(m.convex_index(), e);
  pfem p = composite_fem_from_mesh_fem(*pmp, mf, cvr);
  // The reference convex and the node table are listed as dependencies of the new element.
  deps.push_back(p->reference_convex(0));
  deps.push_back(p->node_point_table(0));
  return p;
}

pfem pk_hierarchical_composite_fem_builder(fem_param_list &params, std::vector<dal::pstatic_stored_object> &) {
  return hierarchical_composite(params, false);
}

pfem pk_full_hierarchical_composite_fem_builder(fem_param_list &params, std::vector<dal::pstatic_stored_object> &) {
  return hierarchical_composite(params, true);
}

namespace {

// The composite elements enter the FEM catalogue when the library is loaded, so that
// their names are known before any lookup.
const struct composite_fem_names {
  // Names are registered without the FEM_ prefix that hierarchical_composite writes in front of
  // them.
  composite_fem_names() {
    add_fem_name("STRUCTURED_COMPOSITE", structured_composite_fem_builder);
    add_fem_name("PK_HIERARCHICAL_COMPOSITE", pk_hierarchical_composite_fem_builder);
    add_fem_name("PK_FULL_HIERARCHICAL_COMPOSITE", pk_full_hierarchical_composite_fem_builder);
  }
} register_composite_fem_names;

} // namespace

} // namespace velmor
