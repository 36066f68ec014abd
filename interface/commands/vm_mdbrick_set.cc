// vm_mdbrick_set: sets a parameter of a legacy brick, or the penalization coefficient,
// constraint matrix and right-hand side of a constraint brick.
#include "legacy/velmor_mdbrick_constraint.h"
#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_mdbrick.h"

#include "legacy/velmor_mdbrick_plate.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

using velmor::size_type;

typedef object_command_table<velmorint_mdbrick &> table_type;

/// The value has shape S when its leading dimensions are S and the others are 1.
bool has_shape(const array_shape &v, const array_shape &s) {
  // With S = 2 x 2, a value of 2 x 2 x 1 matches but 2 x 2 x 3 does not. An empty S accepts any
  // array whose dimensions are all 1, including one with no dimensions.
  if (v.ndim() < s.ndim()) return false;
  for (size_type i = 0; i < v.ndim(); ++i)
    if (v.dim(int(i)) != (i < s.ndim() ? s.dim(int(i)) : 1)) return false;
  return true;
}

// The static_cast is unchecked: VEC must be the parameter's real storage type. param settles this
// with its dynamic_cast before choosing the instantiation.
template <typename VEC, typename ARR>
void set_value(velmor::mdbrick_abstract_parameter &p, const velmor::mesh_fem &mf, const ARR &a) {
  VEC v(a.begin(), a.end());
  static_cast<velmor::mdbrick_parameter<VEC> &>(p).set(mf, v);
}

// Sets a parameter from NAME [MF] VALUE. Without MF, the value is read on the parameter's current
// space. The shape is checked against that space before the brick is touched, so a refused value
// changes nothing.
void param(mexargs_in &in, mexargs_out &, velmorint_mdbrick &b) {
  std::string name = in.pop().to_string();
  for (char &c : name)
    if (c == ' ') c = '_';
  velmor::mdbrick_abstract_parameter *p = b.common().get_param(name);
  if (!p) throw velmorint_bad_arg("wrong parameter name for this brick: " + name);
  const velmor::mesh_fem *mf = &p->get_mesh_fem();
  id_type id, cid;
  velmorint_mesh_fem *mfo = nullptr;
  // The next input is only peeked at here. It is popped as a mesh_fem when its class id says so;
  // otherwise it stays in place to be read as the value.
  if (in.remaining() && in.front().is_object_id(&id, &cid) && cid == MESHFEM_CLASS_ID) {
    mfo = to_velmorint_mesh_fem(in.pop());
    if (mfo->mesh_fem().get_qdim() != 1)
      throw velmorint_bad_arg("cannot use a mesh_fem whose qdim is not 1 for a brick parameter");
    mf = &mfo->mesh_fem();
  }
  // F is the shape of one constant field value and E that of a full field, with one value per dof.
  // For sizes 2 x 2 and 10 dofs, F is 2 x 2 and E is 2 x 2 x 10.
  array_shape F, E;
  for (std::uint16_t s : p->fsizes()) F.push_back(s), E.push_back(s);
  E.push_back(mf->nb_dof());
  auto *real_p = dynamic_cast<velmor::mdbrick_parameter<std::vector<double>> *>(p);
  // F or E is accepted for any parameter. A scalar one also takes the row layout: with 10 dofs, E
  // already covers a 10 x 1 column, and the extra test admits 1 x 10. When vectors are 1-D, a
  // plain vector of 10 is accepted.
  auto accept = [&](const array_shape &v) {
    if (has_shape(v, F) || has_shape(v, E)) return true;
    if (!p->fsizes().empty()) return false;
    if (!current_interface_config().vectors_as_1d) {
      array_shape row;
      row.push_back(1);
      row.push_back(mf->nb_dof());
      return has_shape(v, row) || (mf->nb_dof() == 1 && v.ndim() == 0);
    }
    return v.ndim() == 0 || (v.ndim() == 1 && v.dim(0) == mf->nb_dof());
  };
  auto refuse = [&](const array_shape &v) {
    std::stringstream s;
    s << "wrong size for the parameter " << name << ", expected an array of size " << E << " ( or " << F
      << " for a constant field), got an array of size " << v;
    throw velmorint_bad_arg(s.str());
  };
  if (real_p) {
    darray v = in.pop().to_darray();
    if (!accept(v)) refuse(v);
    set_value<std::vector<double>>(*p, *mf, v);
    // The plate source term hands "B" to its inner loads when it is recounted: a new value
    // on the same space must reach them at the next computation too.
    if (dynamic_cast<velmor::mdbrick_plate_source_term<velmor::standard_model_state> *>(&b.common()))
      b.common().change_context();
  } else {
    carray v = in.pop().to_carray();
    if (!accept(v)) refuse(v);
    set_value<std::vector<std::complex<double>>>(*p, *mf, v);
  }
  // Only once the value is accepted: a refused one leaves the brick's users as they were.
  if (mfo) workspace().add_used_by(&b, mfo);
}

// The text passed as what completes the error sentence, so each caller supplies its own ending.
// Calling this first also guards the cast made by constraint_of.
void require_constraint(const velmorint_mdbrick &b, const char *what) {
  if (!b.is_constraint_brick())
    throw velmorint_bad_arg(std::string("this is only applicable to constraint bricks, and ") + what);
}

// MS must agree with the brick's scalar type, so callers test is_complex() before picking the
// instantiation.
template <typename MS> velmor::mdbrick_constraint<MS> &constraint_of(velmorint_mdbrick &b) {
  return b.cast<velmor::mdbrick_constraint<MS>>();
}

// Converts compressed columns to sparse rows. If row 1 holds 5 in column 0 and 7 in column 2, the
// column sweep appends (0, 5) and then (2, 7) to it. push_back_unchecked relies on this order, so
// the loops cannot be swapped. Stored zeros are dropped.
template <typename T>
lavo::row_matrix<lavo::rsvector<T>> rows_of(const lavo::csc_matrix_ref<T> &H) {
  lavo::row_matrix<lavo::rsvector<T>> B(H.nrows(), H.ncols());
  // Columns in increasing order keep every row sorted.
  for (size_type j = 0; j < H.ncols(); ++j)
    for (size_type k = H.jc[j]; k < H.jc[j + 1]; ++k)
      if (H.pr[k] != T(0)) B.row(H.ir[k]).push_back_unchecked(j, H.pr[k]);
  return B;
}

// Reads H and R and sets both in one call. H may be sparse or dense; either way it ends up in
// compressed column form, which rows_of needs.
void constraints(mexargs_in &in, mexargs_out &, velmorint_mdbrick &b) {
  require_constraint(b, "it sub-classes");
  psparse_storage H;
  // The input is examined without being popped, because the two branches read it with different
  // conversions.
  const mexarg_in h = in.front();
  if (h.is_gsparse() || (h.arg && h.arg->storage.type == VMI_SPARSE)) {
    H = in.pop().to_sparse();
  } else {
    darray a = in.pop().to_darray();
    if (a.ndim() != 2) throw velmorint_bad_arg("Constraint matrix should be a matrix!");
    H = std::make_shared<sparse_storage>();
    // Dense input is gathered in writable real storage, keeping only the nonzero entries.
    H->allocate(sparse_storage::WSC, a.getm(), a.getn(), sparse_storage::REAL);
    for (size_type j = 0; j < a.getn(); ++j)
      for (size_type i = 0; i < a.getm(); ++i)
        if (a(i, j) != 0.0) H->real_wsc().write(i, j, a(i, j));
  }
  // Checked before R is read, so that the brick's scalar type can then select both the matrix
  // accessor and the type of R.
  if (H->is_complex() != b.is_complex())
    throw velmorint_bad_arg("incompatible constraint matrix (mixing complexes with reals");
  // The csc accessors below need this conversion first, since the dense branch fills the matrix in
  // its writable form.
  H->to_csc();
  const int m = int(H->nrows());
  if (b.is_complex()) {
    // The row count of H is passed to the conversion of R, tying its length to one entry per
    // constraint.
    carray r = in.pop().to_carray(m);
    constraint_of<velmor::standard_complex_model_state>(b).set_constraints(
        rows_of(H->cplx_csc()), std::vector<std::complex<double>>(r.begin(), r.end()));
  } else {
    darray r = in.pop().to_darray(m);
    constraint_of<velmor::standard_model_state>(b).set_constraints(rows_of(H->real_csc()),
                                                                   std::vector<double>(r.begin(), r.end()));
  }
}

// penalization_epsilon() returns a reference, so the coefficient is assigned directly in the
// brick. Zero and negative values are refused beforehand.
void penalization_epsilon(mexargs_in &in, mexargs_out &, velmorint_mdbrick &b) {
  require_constraint(b, "it sub-classes");
  const double eps = in.pop().to_scalar();
  if (eps <= 0) throw velmorint_bad_arg("Penalization parameter  should be small, but positive!");
  if (b.is_complex()) constraint_of<velmor::standard_complex_model_state>(b).penalization_epsilon() = eps;
  else constraint_of<velmor::standard_model_state>(b).penalization_epsilon() = eps;
}

// Replaces only the right-hand side and leaves the constraint matrix in place. Unlike constraints,
// it passes no expected length to the conversion.
void constraints_rhs(mexargs_in &in, mexargs_out &, velmorint_mdbrick &b) {
  require_constraint(b, "its derivatives");
  if (b.is_complex()) {
    carray r = in.pop().to_carray();
    constraint_of<velmor::standard_complex_model_state>(b).set_constraints_rhs(
        std::vector<std::complex<double>>(r.begin(), r.end()));
  } else {
    darray r = in.pop().to_darray();
    constraint_of<velmor::standard_model_state>(b).set_constraints_rhs(std::vector<double>(r.begin(), r.end()));
  }
}

// The input bounds exclude the brick and the sub-command name: param takes 2 or 3 because MF is
// optional. No entry produces an output.
void fill_table(table_type::map_type &t) {
  table_type::add<param>(t, "param", 2, 3, 0, 0, "NAME [MF] VALUE -> -");
  table_type::add<penalization_epsilon>(t, "penalization_epsilon", 1, 1, 0, 0, "EPS -> -");
  table_type::add<constraints>(t, "constraints", 2, 2, 0, 0, "H R -> -");
  table_type::add<constraints_rhs>(t, "constraints_rhs", 1, 1, 0, 0, "R -> -");
}
const table_listing listed("vm_mdbrick_set", "", list_of<table_type, fill_table>);

// Passed to dispatch to obtain the brick from its argument. The true flag requests write access,
// which the query command does not ask for.
velmorint_mdbrick &pop_writable_brick(const mexarg_in &a) { return *to_velmorint_mdbrick(a, true); }

} // namespace

void vm_mdbrick_set(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.dispatch(fill_table, pop_writable_brick, in, out);
}

} // namespace velmorint
