// The compute command's field operations on spaces, driven through argument lists as the
// command will drive them: output shapes, values, and refused targets.
#include "interface/objects/velmorint_compute_fields.h"

#include <gtest/gtest.h>

#include <cmath>

#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_slice.h"
#include "velmor_space_test_util.h"
#include "vmi_test_records.h"

using namespace velmorint;
using velmor::mesh_fem;

namespace {

// Writes the extents as text, for instance "{2,9}", so that a whole shape is compared at once and
// a failure prints both shapes.
std::string dims_of(const vmi_array *r) {
  std::string s = "{";
  for (uint32_t i = 0; i < r->ndim; ++i) s += (i ? "," : "") + std::to_string(r->dims[i]);
  return s + "}";
}

// The xy term puts this outside degree 1 but inside degree 2 on triangles, so the degree 2 source
// spaces hold it exactly and tests can compare with tight tolerances.
double field(const bgeot::base_node &x) { return 1 + x[0] - 2 * x[1] + x[0] * x[1]; }

// One mesh of 2x2 squares cut into 8 triangles, with four spaces on it. S1 and S2 are degree 2
// sources, T1 and T2 degree 1 targets, and the digit is the Qdim. T1 has 9 dofs, one per mesh
// node, and T2 has 18.
struct ComputeFields : public ::testing::Test {
  testrec::records rec;
  velmorint_mesh *mo = nullptr;
  velmorint_mesh_fem *S2 = nullptr, *S1 = nullptr, *T1 = nullptr, *T2 = nullptr;

  // Needs mo to be set already, because the space is created on that mesh.
  velmorint_mesh_fem *space(unsigned q, short k) {
    velmorint_mesh_fem *w = velmorint_mesh_fem::create_on_mesh(mo, q);
    w->mesh_fem().set_classical_element(velmor::short_type(k));
    return w;
  }
  void SetUp() override {
    set_current_interface_config(2);
    velmor::mesh *m = new velmor::mesh;
    space_test::unit_mesh(*m, {2, 2});
    mo = velmorint_mesh::find_or_wrap(m);
    S2 = space(2, 2);
    S1 = space(1, 2);
    T1 = space(1, 1);
    T2 = space(2, 1);
    // As at the end of a command that made them.
    workspace().commit_newly_created_objects();
  }
  void TearDown() override {
    // The mesh goes last: the spaces are its users.
    for (velmor_object *o : {(velmor_object *)mo, (velmor_object *)S2, (velmor_object *)S1, (velmor_object *)T1,
                             (velmor_object *)T2})
      workspace().delete_object(o->get_id());
  }
  // Packs the object's id and class into a record, the form in which a command receives an object
  // as an argument.
  const vmi_array *handle(velmorint_mesh_fem *w) { return rec.handle(w->get_id(), MESHFEM_CLASS_ID); }
  // copies x nb_dof(mf) values: copy c of dof d is field + component + 10 c.
  darray values(const mesh_fem &mf, unsigned copies) {
    const unsigned n = mf.nb_dof();
    // Column-major, one column per dof: with 3 copies, copy 2 of dof 4 is at 2 + 3 * 4 = 14. The
    // offsets 10 * c and the component number make a mixed-up copy or component visible in the
    // values.
    std::vector<double> v(copies * n);
    for (unsigned d = 0; d < n; ++d)
      for (unsigned c = 0; c < copies; ++c) v[c + copies * d] = field(mf.point_of_dof(d)) + mf.component_of_dof(d) + 10 * c;
    return darray(rec.dbl({copies, n}, v));
  }
};

} // namespace

TEST_F(ComputeFields, InterpolationOutputShapesAndValues) {
  struct row {
    const char *what;
    // Pointers to members name the spaces, and this->* reads them from the running fixture inside
    // the loop.
    velmorint_mesh_fem *ComputeFields::*S, *ComputeFields::*T;
    unsigned copies;
    std::string dims;
  } rows[] = {
      {"two components onto a scalar target", &ComputeFields::S2, &ComputeFields::T1, 1, "{2,9}"},
      {"equal Qdims give a row", &ComputeFields::S2, &ComputeFields::T2, 1, "{1,18}"},
      {"three fields at once", &ComputeFields::S1, &ComputeFields::T1, 3, "{3,9}"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const mesh_fem &S = (this->*r.S)->mesh_fem(), &T = (this->*r.T)->mesh_fem();
    // A Qdim 2 source onto a scalar target gives one row per component, {2,9}. With equal Qdims
    // the components are already among the 18 target dofs, so a single row comes out.
    const darray U = values(S, r.copies);
    const vmi_array *target = handle(this->*r.T);
    mexargs_in in(1, &target);
    mexargs_out out(1);
    compute_interpolate_on(S, in, out, U);
    const vmi_array *res = out.output_buffer()[0];
    EXPECT_EQ(dims_of(res), r.dims);
    // Entry (copy-or-component k, target dof j): the field at the dof's node.
    const double *v = vmi_double_get_data(res);
    const unsigned per = res->dims[0];
    for (unsigned j = 0; j < T.nb_dof(); ++j)
      for (unsigned k = 0; k < per; ++k) {
        // Several copies: row k is copy k, offset by 10 * k. One copy with several rows: row k is
        // component k. One copy with one row: the component belongs to the target dof itself, as
        // in the T2 case.
        const double comp = r.copies > 1 ? 10.0 * k : (per > 1 ? k : T.component_of_dof(j));
        EXPECT_NEAR(v[k + per * j], field(T.point_of_dof(j)) + comp, 1e-12) << j << " " << k;
      }
  }
}

TEST_F(ComputeFields, InterpolationRefusals) {
  const darray U = values(S1->mesh_fem(), 1);
  // The first target has Qdim 2 against a source of Qdim 1; the second is a plain number and no
  // object at all.
  const vmi_array *args[] = {handle(T2), rec.num(3)};
  for (int i = 0; i < 2; ++i) {
    mexargs_in in(1, &args[i]);
    mexargs_out out(1);
    EXPECT_EQ(testrec::error_of([&] { compute_interpolate_on(S1->mesh_fem(), in, out, U); }),
              i == 0 ? "Cannot interpolate a mesh_fem with qdim = 1 onto a mesh_fem whose qdim is 2"
                     : "expecting a mesh_fem or a mesh_slice for interpolation");
  }
}

TEST_F(ComputeFields, NonLagrangeTargetsAreReported) {
  // An ordinary degree 1 triangle element with just the Lagrange flag turned off, so the dofs stay
  // where they were.
  struct not_lagrange : public velmor::PK_fem_ {
    not_lagrange() : PK_fem_(2, 1) { is_lagrange_ = false; }
  };
  // Replaces the element on convex 0 alone, which gives the 1 out of 8 in the expected message.
  T1->mesh_fem().set_element(0, velmor::pfem(new not_lagrange));
  // Has to exist before the call, since it collects the messages issued while it is alive.
  infomsg_scope scope;
  const darray U = values(S1->mesh_fem(), 1);
  const vmi_array *target = handle(T1);
  mexargs_in in(1, &target);
  mexargs_out out(1);
  compute_interpolate_on(S1->mesh_fem(), in, out, U);
  EXPECT_EQ(scope.text(), "WARNING: 1 elements on 8 are NOT lagrange elements");
}

TEST_F(ComputeFields, GradientAndHessianArrays) {
  struct row {
    const char *what;
    velmorint_mesh_fem *ComputeFields::*S, *ComputeFields::*T;
    // qm is the number of source components per target node: 2 for a Qdim 2 source on a scalar
    // target, otherwise 1 here.
    unsigned copies, qm;
    bool hessian;
    std::string dims;
  } rows[] = {
      {"one field", &ComputeFields::S1, &ComputeFields::T1, 1, 1, false, "{2,9}"},
      {"three fields", &ComputeFields::S1, &ComputeFields::T1, 3, 1, false, "{2,3,9}"},
      {"two components on a scalar target", &ComputeFields::S2, &ComputeFields::T1, 1, 2, false, "{2,2,9}"},
      {"Hessian of two components", &ComputeFields::S2, &ComputeFields::T1, 1, 2, true, "{2,2,2,9}"},
  };
  // The derivative axes come first, then components or copies, then target dofs. Axes of extent 1
  // in the middle are left out, so one scalar field gives {2,9} and three give {2,3,9}.
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const mesh_fem &S = (this->*r.S)->mesh_fem(), &T = (this->*r.T)->mesh_fem();
    mexargs_out out(1);
    if (r.hessian)
      field_hessian_to_array(r.qm, T, out, S, values(S, r.copies));
    else
      field_gradient_to_array(r.qm, T, out, S, values(S, r.copies));
    const vmi_array *res = out.output_buffer()[0];
    EXPECT_EQ(dims_of(res), r.dims);
    const double *v = vmi_double_get_data(res);
    // d/dx (1 + x - 2y + xy) = 1 + y, d/dy = -2 + x; the Hessian is [0 1; 1 0].
    const unsigned block = r.hessian ? 4 : 2, per = r.copies * r.qm;
    for (unsigned j = 0; j < T.nb_dof(); ++j)
      for (unsigned f = 0; f < per; ++f) {
        const bgeot::base_node x = T.point_of_dof(j);
        // Start of the block for field f at dof j. For three gradients, f = 2 and j = 4 give 2 *
        // (2 + 3 * 4) = 28. The constants that values() adds vanish under derivation, so every f
        // has the same expected block.
        const double *g = v + block * (f + per * j);
        if (r.hessian) {
          EXPECT_NEAR(g[0], 0.0, 1e-10);
          EXPECT_NEAR(g[1], 1.0, 1e-10);
          EXPECT_NEAR(g[2], 1.0, 1e-10);
          EXPECT_NEAR(g[3], 0.0, 1e-10);
        } else {
          EXPECT_NEAR(g[0], 1 + x[1], 1e-10);
          EXPECT_NEAR(g[1], -2 + x[0], 1e-10);
        }
      }
  }
}

TEST_F(ComputeFields, InterpolationOntoSlices) {
  // A refined slice of the spaces' mesh: the field is exact at its points (degree 2).
  velmor::stored_mesh_slice *sl = new velmor::stored_mesh_slice;
  // Cuts nothing away, so the slice covers every convex of the mesh.
  velmor::slicer_none none;
  sl->build(mo->mesh(), none, 3);
  velmorint_mesh_slice *so = velmorint_mesh_slice::wrap(sl, mo->get_id());
  // A slice of a larger mesh names convexes the spaces' mesh does not have.
  velmor::mesh *big = new velmor::mesh;
  // 3x3 squares make 18 triangles. The spaces' mesh has convexes 0 to 7, so convex 8 is the first
  // one missing, as the expected error says.
  space_test::unit_mesh(*big, {3, 3});
  velmorint_mesh *bo = velmorint_mesh::find_or_wrap(big);
  velmor::stored_mesh_slice *far = new velmor::stored_mesh_slice;
  far->build(*big, none, 1);
  velmorint_mesh_slice *fo = velmorint_mesh_slice::wrap(far, bo->get_id());
  // Done here because SetUp committed only the objects that existed then.
  workspace().commit_newly_created_objects();
  for (velmorint_mesh_fem *S : {S2, S1}) {
    const darray U = values(S->mesh_fem(), 1);
    const vmi_array *target = rec.handle(so->get_id(), SLICE_CLASS_ID);
    mexargs_in in(1, &target);
    mexargs_out out(1);
    compute_interpolate_on(S->mesh_fem(), in, out, U);
    const vmi_array *res = out.output_buffer()[0];
    const unsigned q = S->mesh_fem().get_qdim();
    // Unlike the gradient arrays, the leading extent is kept when it is 1, so S1 gives {1,N} for N
    // slice points.
    EXPECT_EQ(dims_of(res), "{" + std::to_string(q) + "," + std::to_string(sl->nb_points()) + "}");
    const double *v = vmi_double_get_data(res);
    // Counts on across the records, since the output numbers the points through the whole slice in
    // record order.
    unsigned i = 0;
    for (unsigned r = 0; r < sl->record_count(); ++r)
      for (const velmor::slice_vertex &p : sl->record_vertices(r)) {
        for (unsigned k = 0; k < q; ++k) EXPECT_NEAR(v[i * q + k], field(p.position) + k, 1e-12);
        ++i;
      }
  }
  const darray U = values(S1->mesh_fem(), 1);
  const vmi_array *target = rec.handle(fo->get_id(), SLICE_CLASS_ID);
  mexargs_in in(1, &target);
  mexargs_out out(1);
  EXPECT_EQ(testrec::error_of([&] { compute_interpolate_on(S1->mesh_fem(), in, out, U); }),
            "the slice is not compatible with the mesh_fem (cannot find convex 8)");
  // TearDown knows only the fixture's own objects, so these three are removed here, the slices
  // ahead of the larger mesh.
  workspace().delete_object(so->get_id());
  workspace().delete_object(fo->get_id());
  workspace().delete_object(bo->get_id());
}
