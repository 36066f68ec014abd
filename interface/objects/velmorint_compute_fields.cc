/*
 * Evaluates a field given by its dof values on another mesh_fem or on a slice, or computes its
 * gradient or Hessian on a target mesh_fem, and writes the result to an output array. The last
 * dimension of U runs over the dofs, and the dimensions before it are kept in the output, so
 * several fields can be treated in one call. The public overloads for real and complex arrays
 * forward to two templates, which build the output shape, copy the input into standard vectors for
 * the library call and copy the result back.
 */
#include "interface/objects/velmorint_compute_fields.h"

#include <complex>
#include <vector>

#include "core/core_error.h"
#include "interpolation/velmor_derivatives.h"
#include "interpolation/velmor_interpolation.h"
#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mesh_misc.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_slice.h"

namespace velmorint {

// Convexes without an element in mf count in the total but not as bad, and is_in is tested first
// so that element_of_convex is asked only where mf has an element. With 10 convexes and 2
// non-Lagrange elements the message says 2 on 10; with none there is no message.
void warn_non_lagrange_elements(const velmor::mesh_fem &mf) {
  unsigned total = 0, bad = 0;
  for (bgeot::size_type cv : mf.linked_mesh().convex_index()) {
    ++total;
    if (mf.convex_index().is_in(cv) && !mf.element_of_convex(cv)->is_lagrange()) ++bad;
  }
  if (bad) infomsg() << "WARNING: " << bad << " elements on " << total << " are NOT lagrange elements";
}

namespace {

// A 3 by 2 by 50 array gives 3 by 2. The test on ndim keeps a scalar-shaped array from asking for
// a negative number of dimensions.
array_shape leading_shape(const array_shape &U) {
  array_shape shape;
  U.push_leading_dims(shape, U.ndim() ? U.ndim() - 1 : 0);
  return shape;
}

// Unless the configuration keeps vectors one-dimensional, a shape {n} becomes the row {1, n}. It
// must run after the last push_back, because a shape with more dimensions is left alone.
void one_dim_rule(array_shape &shape) {
  if (shape.ndim() == 1 && !current_interface_config().vectors_as_1d) {
    const bgeot::size_type n = shape.dim(0);
    shape = array_shape();
    shape.push_back(1);
    shape.push_back(n);
  }
}

// The unnamed last parameter only selects the overload: callers pass T() to get a darray or a
// carray.
darray create(mexargs_out &out, const array_shape &s, double) { return out.pop().create_darray(s); }
carray create(mexargs_out &out, const array_shape &s, std::complex<double>) { return out.pop().create_carray(s); }

template <class ARRAY>
void interpolate_on(const velmor::mesh_fem &S, mexargs_in &in, mexargs_out &out, const ARRAY &U) {
  typedef typename ARRAY::value_type T;
  array_shape shape = leading_shape(U);
  id_type id, cid;
  // The argument is only looked at here and popped inside the branch that accepts it; id and cid
  // are filled by is_object_id.
  if (in.remaining() && in.front().is_object_id(&id, &cid) && cid == MESHFEM_CLASS_ID) {
    const velmor::mesh_fem &T_ = to_velmorint_mesh_fem(in.pop())->mesh_fem();
    warn_non_lagrange_elements(T_);
    // Integer division: qdim 3 onto qdim 1 gives 3, adding a dimension of 3 before the dofs, while
    // qdim 1 onto qdim 3 gives 0 and is refused.
    const unsigned qmult = S.get_qdim() / T_.get_qdim();
    if (qmult == 0)
      VELMORINT_THROW_PLAIN_ERROR("Cannot interpolate a mesh_fem with qdim = " << int(S.get_qdim())
                                                                         << " onto a mesh_fem whose qdim is "
                                                                         << int(T_.get_qdim()));
    if (qmult != 1) shape.push_back(qmult);
    shape.push_back(T_.nb_dof());
    one_dim_rule(shape);
    auto V = create(out, shape, T());
    std::vector<T> u(U.begin(), U.end()), v(V.size());
    velmor::interpolate_with_size_check(S, T_, u, v, 0);
    for (bgeot::size_type i = 0; i < v.size(); ++i) V[i] = v[i];
  } else if (in.remaining() && in.front().is_object_id(&id, &cid) && cid == SLICE_CLASS_ID) {
    const velmor::stored_mesh_slice &sl = to_velmorint_mesh_slice(in.pop())->slice();
    const dal::bit_vector &cvs = S.linked_mesh().convex_index();
    // Each convex the slice refers to must exist in the mesh of S; this is checked before the
    // output is created.
    for (bgeot::size_type r = 0; r < sl.record_count(); ++r)
      if (!cvs.is_in(sl.record_convex(r)))
        VELMORINT_THROW_BADARG("the slice is not compatible with the mesh_fem (cannot find convex "
                               << sl.record_convex(r) << ")");
    if (S.get_qdim() != 1) shape.push_back(S.get_qdim());
    shape.push_back(sl.nb_points());
    one_dim_rule(shape);
    auto V = create(out, shape, T());
    std::vector<T> u(U.begin(), U.end()), v(V.size());
    sl.interpolate_field(S, u, v);
    for (bgeot::size_type i = 0; i < v.size(); ++i) V[i] = v[i];
  } else {
    throw velmorint_bad_arg("expecting a mesh_fem or a mesh_slice for interpolation");
  }
}

template <class ARRAY>
void derivative_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                         const ARRAY &U, int order) {
  typedef typename ARRAY::value_type T;
  // B is the number of derivative values per point and component: with N = 3, 3 for a gradient and
  // 9 for a Hessian.
  const bgeot::size_type N = bgeot::size_type(mf.linked_mesh().dim()), B = order == 1 ? N : N * N;
  array_shape shape;
  shape.push_back(N);
  if (order == 2) shape.push_back(N);
  // Appends the leading dimensions of U to the shape and returns F, the number of fields stored
  // side by side, which the loops below use as a stride.
  const bgeot::size_type F = U.push_leading_dims(shape, U.ndim() ? U.ndim() - 1 : 0);
  if (qm != 1) shape.push_back(qm);
  shape.push_back(target.nb_dof());
  auto DU = create(out, shape, T());
  const bgeot::size_type n = mf.nb_dof();
  // The product is formed in size_t so that it cannot wrap in a narrower size_type and let the
  // loop below read past the end of U.
  if (std::size_t(U.size()) < std::size_t(n) * F) LAVO_THROW_ERROR("sub vector too large");
  std::vector<T> field(n), t(std::size_t(target.nb_dof()) * qm * B);
  for (bgeot::size_type f = 0; f < F; ++f) {
    // Fields are interleaved in U, so field f takes every F-th value starting at f.
    for (bgeot::size_type i = 0; i < n; ++i) field[i] = U[f + F * i];
    if (order == 1)
      velmor::field_gradient(mf, target, field, t);
    else
      velmor::field_hessian(mf, target, field, t);
    // Spreads the result of field f into its place among the F fields. For a gradient with N = 2
    // and F = 3, block b = 1 of field f = 2 goes from t[2], t[3] to DU[10], DU[11].
    for (bgeot::size_type b = 0; b < t.size() / B; ++b)
      for (bgeot::size_type k = 0; k < B; ++k) DU[b * F * B + f * B + k] = t[b * B + k];
  }
}

} // namespace

void compute_interpolate_on(const velmor::mesh_fem &S, mexargs_in &in, mexargs_out &out, const darray &U) {
  interpolate_on(S, in, out, U);
}
void compute_interpolate_on(const velmor::mesh_fem &S, mexargs_in &in, mexargs_out &out, const carray &U) {
  interpolate_on(S, in, out, U);
}
void field_gradient_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                             const darray &U) {
  derivative_to_array(qm, target, out, mf, U, 1);
}
void field_gradient_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                             const carray &U) {
  derivative_to_array(qm, target, out, mf, U, 1);
}
// Order 2 makes the output start with two dimensions of N instead of one.
void field_hessian_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                            const darray &U) {
  derivative_to_array(qm, target, out, mf, U, 2);
}
void field_hessian_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                            const carray &U) {
  derivative_to_array(qm, target, out, mf, U, 2);
}

} // namespace velmorint
