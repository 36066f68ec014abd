// vm_precond: builds a preconditioner from a sparse matrix and returns its handle.
#include "core/core_error.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_finite.h"
#include "interface/objects/velmorint_precond.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

struct sub_vm_precond : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};
typedef sub_command_table<sub_vm_precond> table_type;

template <bool COMPLEX> struct identity_precond : public sub_vm_precond {
  void run(mexargs_in &, mexargs_out &out) override {
    if (COMPLEX)
      new_precond_object<std::complex<double>>(out);
    else
      new_precond_object<double>(out);
  }
};

// The factor of kind K over M's compressed columns, in M's scalar type. The matrix is
// converted in place: a vmSpmat given in write-optimised storage stays compressed.
template <gprecond_base::kind_type K> struct factor_precond : public sub_vm_precond {
  void run(mexargs_in &in, mexargs_out &out) override {
    psparse_storage m = in.pop().to_sparse();
    // Refused before the matrix is converted: the factors of such a matrix are not numbers.
    refuse_non_finite(*m, std::vector<double>(), "The matrix to factorise");
    m->to_csc();
    lavo::size_type fill = 10;
    double eps = 1e-7;
    if (K == gprecond_base::ILDLTT || K == gprecond_base::ILUT) {
      if (in.remaining()) fill = lavo::size_type(in.pop().to_integer(0, 100000));
      if (in.remaining()) eps = in.pop().to_scalar(0, 1e30);
    }
    if (m->is_complex())
      new_precond_object<std::complex<double>>(out).build(K, m->cplx_csc(), fill, eps);
    else
      new_precond_object<double>(out).build(K, m->real_csc(), fill, eps);
  }
};

// A sparse-matrix object is shared; a native matrix is first copied into a new one, which
// stays in the workspace for the preconditioner's use.
struct spmat_precond : public sub_vm_precond {
  void run(mexargs_in &in, mexargs_out &out) override {
    id_type id = 0, cid = 0;
    if (in.front().is_object_id(&id, &cid) && cid == SPMAT_CLASS_ID &&
        workspace().object(id, name_of_velmorint_class_id(cid))->class_id() == SPMAT_CLASS_ID) {
      new_gsparse_precond(in.pop().to_velmorint_gsparse(), out);
      return;
    }
    std::unique_ptr<velmorint_gsparse> gs(new velmorint_gsparse());
    psparse_storage m = in.pop().to_sparse();
    m->to_csc();
    if (m->is_complex()) {
      sparse_storage::t_cscmat_c c;
      c.init_from_csc_ref(m->cplx_csc());
      gs->storage().take_complex_csc(c);
    } else {
      sparse_storage::t_cscmat_r c;
      c.init_from_csc_ref(m->real_csc());
      gs->storage().take_real_csc(c);
    }
    velmorint_gsparse *raw = gs.get();
    workspace().push_object(gs.release());
    new_gsparse_precond(raw, out);
  }
};

void fill_table(table_type::map_type &t) {
  typedef gprecond_base G;
  table_type::add<identity_precond<false>>(t, "identity", 0, 0, 0, 1, "- -> ?");
  table_type::add<identity_precond<true>>(t, "cidentity", 0, 0, 0, 1, "- -> ?");
  table_type::add<factor_precond<G::DIAG>>(t, "diagonal", 1, 1, 0, 1, "D -> ?");
  table_type::add<factor_precond<G::ILDLT>>(t, "ildlt", 1, 1, 0, 1, "A -> ?");
  table_type::add<factor_precond<G::ILU>>(t, "ilu", 1, 1, 0, 1, "A -> ?");
  table_type::add<factor_precond<G::ILDLTT>>(t, "ildltt", 1, 3, 0, 1, "A [FILLIN] [THRESHOLD] -> ?");
  table_type::add<factor_precond<G::ILUT>>(t, "ilut", 1, 3, 0, 1, "A [FILLIN] [THRESHOLD] -> ?");
  table_type::add<factor_precond<G::SUPERLU>>(t, "superlu", 1, 1, 0, 1, "A -> ?");
  table_type::add<spmat_precond>(t, "spmat", 1, 1, 0, 1, "A -> ?");
}
const table_listing listed("vm_precond", "", list_of<table_type, fill_table>);

} // namespace

void vm_precond(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, in, out);
}

} // namespace velmorint
