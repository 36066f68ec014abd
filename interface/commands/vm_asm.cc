// vm_asm: assembly of matrices and vectors. "volumic" and "boundary" run a program of the
// assembly language; the other sub-commands call the predefined procedures. A program
// from here has no nonlinear term to refer to (NonLin$n does not exist). The matrices a program makes are compressed outputs (pattern built once per run
// over the convexes it visits), handed out once.
#include <complex>
#include <deque>
#include <string>

#include "assembly/velmor_asm_compressed.h"
#include "procedures/velmor_assembling.h"
#include "contact/velmor_Coulomb_friction.h"
#include "procedures/velmor_fourth_order.h"
#include "contact/velmor_friction_term.h"
#include "interpolation/velmor_interpolation.h"
#include "mechanics/velmor_nonlinear_elasticity.h"

#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_asm.h"
#include "interface/objects/velmorint_asm_procedures.h"
#include "interface/objects/velmorint_laws.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/objects/velmorint_mesh_im.h"
#include "interface/core/velmorint_subcommand.h"
#include "interface/core/velmorint_workspace.h"

namespace velmorint {

namespace {

// Base of the sub-commands. A run() pops its arguments from `in` in the order of its usage string
// in fill_table, and pops one slot of `out` per result, so moving a pop changes what the user must
// type or which output a result lands in.
struct sub_vm_asm : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out) = 0;
};

typedef sub_command_table<sub_vm_asm> table_type;

// Write-oriented sparse columns, used here for the nonlinear elasticity and interpolation
// matrices, which leave through from_sparse. A zmat leaves through output_compressed instead, so
// the matrix type and the way of handing it out have to change together.
typedef lavo::col_matrix<lavo::wsvector<double>> rmat;
// The complex counterpart of rmat, needed by the Helmholtz matrix and by a boundary qu term whose
// Q is complex.
typedef lavo::col_matrix<lavo::wsvector<std::complex<double>>> cmat;
// Real matrices are assembled straight into compressed columns.
typedef velmor::asm_compressed_matrix zmat;
using velmor::size_type;

// The integration method that every procedure sub-command takes first (after the region
// number where there is one).
const velmor::mesh_im &get_mesh_im_argument(mexargs_in &in) {
  // Looks at the front argument without popping it, so the class check comes before the
  // conversion. An absent argument, a value that is no object handle and a handle of another class
  // all end in the same error.
  id_type id, cid;
  if (!in.remaining() || !in.front().is_object_id(&id, &cid) || cid != MESHIM_CLASS_ID)
    throw velmorint_bad_arg("Since release 2.0 of velmor, all assembly functions expect a mesh_im as their second "
                            "argument");
  return to_velmorint_mesh_im(in.pop())->mesh_im();
}

// Each call consumes one argument. Callers that read two or three spaces in one declaration rely
// on declarators being initialised left to right, which C++ guarantees; as arguments of a single
// function call the pops would have no fixed order.
const velmor::mesh_fem &get_mesh_fem(mexargs_in &in) { return to_velmorint_mesh_fem(in.pop())->mesh_fem(); }

// A region number has meaning only relative to a mesh, and the mesh taken is the one linked to the
// integration method. That is why callers keep the bare number until mim has been read.
velmor::mesh_region region_of(const velmor::mesh_im &mim, int bnum) {
  return mim.linked_mesh().region(size_type(bnum));
}

// One real array of nbdof values per dof of mf.
darray data_of(mexargs_in &in, const velmor::mesh_fem &mf) { return in.pop().to_darray(int(mf.nb_dof())); }

// Mass matrix between two spaces, rows from the first and columns from the second: with 10 dofs in
// MF1 and 4 in MF2 the result is 10 by 4.
struct sub_mass_matrix : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in);
    // Without MF2 this binds to mf_u itself and the matrix is square. The optional arguments are
    // positional, so giving a region means giving MF2 first, even if it repeats MF1.
    const velmor::mesh_fem &mf_v = in.remaining() ? get_mesh_fem(in) : mf_u;
    const velmor::mesh_region region =
        in.remaining() ? region_of(mim, in.pop().to_integer()) : velmor::mesh_region::all_convexes();
    zmat M(mf_u.nb_dof(), mf_v.nb_dof());
    velmor::asm_mass_matrix_two_fems(M, mim, mf_u, mf_v, region);
    output_compressed(out.pop(), M);
  }
};

// The coefficient is one real value per dof of the data space MFDATA, so mf_d has to be read
// before the array can be checked against its size.
struct sub_laplacian : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    const darray a = data_of(in, mf_d);
    zmat M(mf_u.nb_dof(), mf_u.nb_dof());
    velmor::asm_laplacian(M, mim, mf_u, mf_d, a);
    output_compressed(out.pop(), M);
  }
};

struct sub_linear_elasticity : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    // Two separate initialisations, run in order: LAMBDA is popped first, then MU. Both must match
    // the dof count of the same data space.
    const darray lambda = data_of(in, mf_d), mu = data_of(in, mf_d);
    zmat M(mf_u.nb_dof(), mf_u.nb_dof());
    velmor::asm_linear_elasticity(M, mim, mf_u, mf_d, lambda, mu);
    output_compressed(out.pop(), M);
  }
};

// Keywords choose the outputs, in their order; the same keyword may come again.
struct sub_nonlinear_elasticity : sub_vm_asm {
  // The six leading arguments are read once and shared by the keywords that follow. Each keyword
  // then assembles its own result from scratch, and the incompressible ones also consume two more
  // arguments and fill two outputs.
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in);
    const darray Ua = in.pop().to_darray(int(mf_u.nb_dof()));
    const std::string lawname = in.pop().to_string();
    const velmor::mesh_fem &mf_d = get_mesh_fem(in);
    // The law has to be found before PARAMS is read, because its param_count gives the number of
    // rows expected there. The pointer is not released here.
    const velmor::abstract_hyperelastic_law *law = hyperelastic_law_from_name(lawname, mf_u.linked_mesh().dim());
    // One column of law parameters per dof of the data space: a law with 2 parameters on a space
    // of 10 dofs needs a 2 by 10 array.
    const darray Pa = in.pop().to_darray(int(law->param_count), int(mf_d.nb_dof()));
    const std::vector<double> U(Ua.begin(), Ua.end()), params(Pa.begin(), Pa.end());
    const size_type nu = mf_u.nb_dof();
    const velmor::mesh_region all = velmor::mesh_region::all_convexes();
    // Runs until the arguments are used up. With no keyword after PARAMS it does not run at all
    // and no output is created.
    while (in.remaining()) {
      const std::string kw = in.pop().to_string();
      if (cmd_strmatch(kw, "tangent matrix")) {
        // Declared inside the branch so that a repeated keyword starts from an empty matrix rather
        // than adding to the previous one.
        rmat K(nu, nu);
        velmor::asm_nonlinear_elasticity_tangent(K, mim, mf_u, U, &mf_d, params, *law, all);
        out.pop().from_sparse(K);
      } else if (cmd_strmatch(kw, "rhs")) {
        darray R = out.pop().create_darray_v(unsigned(nu));
        // The procedure is run on a plain std::vector, and the values are then copied into the
        // output array R, which has the same nu entries.
        std::vector<double> r(nu);
        velmor::asm_nonlinear_elasticity_rhs(r, mim, mf_u, U, &mf_d, params, *law, all);
        std::copy(r.begin(), r.end(), R.begin());
      } else if (cmd_strmatch(kw, "incompressible tangent matrix")) {
        // MF_P and P follow this keyword directly and must be popped here; otherwise the loop
        // would take the space for the next keyword.
        const velmor::mesh_fem &mf_p = get_mesh_fem(in);
        const darray Pr = in.pop().to_darray(int(mf_p.nb_dof()));
        const std::vector<double> P(Pr.begin(), Pr.end());
        // K couples the displacement space with itself, while B has a row per displacement dof and
        // a column per pressure dof. They go out in that order, as two consecutive outputs.
        rmat K(nu, nu), B(nu, mf_p.nb_dof());
        velmor::asm_nonlinear_incomp_tangent(K, B, mim, mf_u, mf_p, U, P, all);
        out.pop().from_sparse(K);
        out.pop().from_sparse(B);
      } else if (cmd_strmatch(kw, "incompressible rhs")) {
        const velmor::mesh_fem &mf_p = get_mesh_fem(in);
        const darray Pr = in.pop().to_darray(int(mf_p.nb_dof()));
        const std::vector<double> P(Pr.begin(), Pr.end());
        // Two outputs are reserved at once, the displacement part before the pressure part. Their
        // lengths differ: nu for RU and the dof count of mf_p for RP.
        darray RU = out.pop().create_darray_v(unsigned(nu));
        darray RP = out.pop().create_darray_v(unsigned(mf_p.nb_dof()));
        std::vector<double> ru(nu), rp(mf_p.nb_dof());
        velmor::asm_nonlinear_incomp_rhs(ru, rp, mim, mf_u, mf_p, U, P, all);
        std::copy(ru.begin(), ru.end(), RU.begin());
        std::copy(rp.begin(), rp.end(), RP.begin());
      } else {
        throw velmorint_bad_arg("expecting 'tangent matrix' or 'rhs', or 'incomp tangent matrix' or 'incomp rhs', got '" +
                                kw + "'");
      }
    }
  }
};

// Gives two matrices from one assembly: K is square on the velocity space, B is velocity dofs by
// pressure dofs. The table entry asks for exactly two outputs, and K must be popped before B.
struct sub_stokes : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_p = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    const darray nu = data_of(in, mf_d);
    zmat K(mf_u.nb_dof(), mf_u.nb_dof()), B(mf_u.nb_dof(), mf_p.nb_dof());
    velmor::asm_stokes(K, B, mim, mf_u, mf_p, mf_d, nu);
    output_compressed(out.pop(), K);
    output_compressed(out.pop(), B);
  }
};

struct sub_helmholtz : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    const carray k = in.pop().to_carray(int(mf_d.nb_dof()));
    std::vector<std::complex<double>> k2(k.size());
    // The user gives the wave number k, but asm_helmholtz is passed its square, computed in
    // complex arithmetic: k = 2+i gives 4-1+4i = 3+4i. A real k goes the same way through
    // to_carray.
    for (size_type i = 0; i < k.size(); ++i) k2[i] = k[i] * k[i];
    cmat M(mf_u.nb_dof(), mf_u.nb_dof());
    velmor::asm_helmholtz(M, mim, mf_u, mf_d, k2);
    out.pop().from_sparse(M);
  }
};

// KL selects the variant with a second coefficient array. That array is popped only inside the KL
// branch, which matches the table: four arguments for "bilaplacian", five for "bilaplacian KL".
template <bool KL> struct sub_bilaplacian : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    const darray a = data_of(in, mf_d);
    zmat M(mf_u.nb_dof(), mf_u.nb_dof());
    if (KL)
      velmor::asm_bilaplacian_kl(M, mim, mf_u, mf_d, a, data_of(in, mf_d));
    else
      velmor::asm_bilaplacian(M, mim, mf_u, mf_d, a);
    output_compressed(out.pop(), M);
  }
};

// "volumic source" on all convexes, "boundary source" on region bnum (read first).
template <bool boundary> struct sub_source : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    // For the boundary form the number comes before the mesh_im, so it is held until the mesh is
    // known. The -1 of the volumic form is never looked up.
    const int bnum = boundary ? in.pop().to_integer() : -1;
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    const velmor::mesh_region region = boundary ? region_of(mim, bnum) : velmor::mesh_region::all_convexes();
    // F holds one column of q components per data dof: a field with q = 3 on 8 data dofs is a 3 by
    // 8 array.
    const int q = mf_u.get_qdim(), nd = int(mf_d.nb_dof());
    // The type of F decides the type of the result. The test only looks at the argument; the pop
    // happens in the chosen branch, so F is consumed once either way.
    if (in.remaining() && in.front().is_complex()) {
      const carray F = in.pop().to_carray(q, nd);
      carray V = out.pop().create_carray_v(unsigned(mf_u.nb_dof()));
      velmor::asm_source_term(V, mim, mf_u, mf_d, F, region);
    } else {
      const darray F = in.pop().to_darray(q, nd, 1);
      darray V = out.pop().create_darray_v(unsigned(mf_u.nb_dof()));
      velmor::asm_source_term(V, mim, mf_u, mf_d, F, region);
    }
  }
};

struct sub_dirichlet : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const int bnum = in.pop().to_integer();
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    // H and R are kept as raw arguments because their number type is settled jointly: if either is
    // complex, both go through the complex driver.
    const mexarg_in H = in.pop();
    const mexarg_in R = in.pop();
    if (in.remaining()) {
      // Validated only: small entries of H are not removed.
      const double threshold = in.pop().to_scalar(-1e300, 1e300);
      // Both bounds are accepted: 0 and 1e10 pass, while -1 or 2e10 raise the error.
      if (threshold < 0 || threshold > 1e10) throw velmorint_bad_arg("wrong threshold\n");
    }
    const velmor::mesh_region region = region_of(mim, bnum);
    if (H.is_complex() || R.is_complex())
      asm_dirichlet_driver<std::complex<double>>(out, mim, mf_u, mf_d, region, H, R);
    else
      asm_dirichlet_driver<double>(out, mim, mf_u, mf_d, region, H, R);
  }
};

struct sub_qu_term : sub_vm_asm {
  // Shared by the real and complex cases; A is the array type and MAT the matrix type that goes
  // with it.
  template <class A, class MAT> static void assemble(const mexarg_in &arg, A Q, MAT &M, const velmor::mesh_im &mim,
                                                     const velmor::mesh_fem &mf_u, const velmor::mesh_fem &mf_d,
                                                     const velmor::mesh_region &region) {
    const int q = mf_u.get_qdim(), nd = int(mf_d.nb_dof());
    // Q may come flat or as a stack of q by q blocks, one per data dof. For q = 2 and 10 data
    // dofs, a two-dimensional Q must be 4 by 10, and otherwise it must be 2 by 2 by 10.
    if (Q.ndim() == 2)
      arg.check_dimensions(Q, q * q, nd);
    else
      arg.check_dimensions(Q, q, q, nd);
    velmor::asm_qu_term(M, mim, mf_u, mf_d, Q, region);
  }
  void run(mexargs_in &in, mexargs_out &out) override {
    const int bnum = in.pop().to_integer();
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    const velmor::mesh_region region = region_of(mim, bnum);
    const mexarg_in arg = in.pop();
    const size_type n = mf_u.nb_dof();
    // Only the storage differs between the branches: a complex Q needs a cmat and from_sparse, a
    // real one is assembled into compressed columns.
    if (arg.is_complex()) {
      cmat M(n, n);
      assemble(arg, arg.to_carray(), M, mim, mf_u, mf_d, region);
      out.pop().from_sparse(M);
    } else {
      zmat M(n, n);
      assemble(arg, arg.to_darray(), M, mim, mf_u, mf_d, region);
      output_compressed(out.pop(), M);
    }
  }
};

// Extrapolation mode 0 ("interpolation matrix") or 2 ("extrapolation matrix").
template <int mode> struct sub_interpolation_matrix : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const velmor::mesh_fem &source = get_mesh_fem(in), &target = get_mesh_fem(in);
    // Rows belong to the target and columns to the source, so the matrix multiplies a vector of
    // source dof values. From 9 source dofs to 4 target dofs it is 4 by 9.
    rmat M(target.nb_dof(), source.nb_dof());
    velmor::build_interpolation_matrix(source, target, M, mode);
    out.pop().from_sparse(M);
  }
};

// The generic assembly of a program text. Arguments: the region (a region number for
// "boundary"; for "volumic" an optional region number or convex/face list), the text,
// one or more integration methods, spaces, then data arrays. Outputs: the matrices the
// program made, then its vectors, by output number.
void asm_generic(mexargs_in &in, mexargs_out &out, bool boundary) {
  // At most one of these flags is set. With neither, the program runs on all convexes.
  bool numbered = false, listed = false;
  // Kept as a number until the integration methods are read, since the mesh that owns the region
  // comes from the first of them.
  int region_number = -1;
  velmor::mesh_region listed_region;
  if (boundary) {
    region_number = in.pop().to_integer();
    numbered = true;
  } else if (in.remaining() && !in.front().is_string()) {
    const mexarg_in a = in.pop();
    if (a.is_integer()) {
      region_number = a.to_integer();
      numbered = true;
    } else {
      listed_region = to_mesh_region(a);
      listed = true;
    }
  }
  velmor::generic_assembly ga(in.pop().to_string());
  // Set from the first integration method and used to resolve a region number; later methods do
  // not change it.
  const velmor::mesh *m = nullptr;
  id_type id, cid;
  // The three loops fix the order of the arguments: methods, then spaces, then data. Each of the
  // first two stops at the first argument of another class, and whatever is left is read as data,
  // so a method placed after a space would be taken for an array.
  while (in.remaining() && in.front().is_object_id(&id, &cid) && cid == MESHIM_CLASS_ID) {
    const velmor::mesh_im &mim = to_velmorint_mesh_im(in.pop())->mesh_im();
    if (!m) m = &mim.linked_mesh();
    ga.add_mesh_im(mim);
  }
  if (!m) throw velmorint_bad_arg("generic assembly without any mesh_im has no sense!");
  while (in.remaining() && in.front().is_object_id(&id, &cid) && cid == MESHFEM_CLASS_ID)
    ga.add_mesh_fem(to_velmorint_mesh_fem(in.pop())->mesh_fem());
  // A deque because push_back leaves references to its earlier elements valid, which a vector does
  // not when it reallocates. Each asm_data is built on data.back() while the container is still
  // growing.
  std::deque<darray> data;
  while (in.remaining()) {
    data.push_back(in.pop().to_darray());
    ga.add_data(new velmor::asm_data<darray>(data.back()));
  }
  // The factories outlive the assembly; what they made and did not hand out goes with them.
  velmor::vec_factory<darray_with_vmi_array> vectors;
  velmor::mat_factory<velmor::asm_compressed_matrix> matrices;
  // Both factories have to be in place before assemble, as the outputs a program makes come from
  // them, and hand_out_outputs can run only afterwards.
  ga.set_vector_factory(vectors);
  ga.set_matrix_factory(matrices);
  const velmor::mesh_region region = listed     ? listed_region
                                     : numbered ? m->region(velmor::size_type(region_number))
                                                : velmor::mesh_region::all_convexes();
  ga.assemble(region);
  hand_out_outputs(ga, out);
}
template <bool boundary> struct sub_generic : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override { asm_generic(in, out, boundary); }
};

// ------------------------------------------------------------ contact projections

std::vector<double> vector_of(mexargs_in &in, const velmor::mesh_fem &mf) {
  // Checks the length against the dofs of mf, then copies the values into a std::vector, the form
  // the friction term is given.
  const darray a = data_of(in, mf);
  return std::vector<double>(a.begin(), a.end());
}

// The procedures on given terms exist for the library's vectors: assemble there, then
// hand the values out.
void output_vector(mexargs_out &out, const std::vector<double> &v) {
  darray V = out.pop().create_darray_v(unsigned(v.size()));
  std::copy(v.begin(), v.end(), V.begin());
}

// The arguments the two Uzawa projections share, in their order.
struct contact_arguments {
  // Members are initialised in the order they are declared, whatever the order of the
  // constructor's list. As each initialiser pops arguments, this declaration order is the argument
  // order, and mf_u, mf_lambda and mf_obs must stay ahead of the vectors sized by them.
  int bnum;
  const velmor::mesh_im &mim;
  const velmor::mesh_fem &mf_u;
  std::vector<double> U;
  const velmor::mesh_fem &mf_lambda;
  std::vector<double> lambda;
  const velmor::mesh_fem &mf_obs;
  std::vector<double> obs;
  double r;
  explicit contact_arguments(mexargs_in &in)
      : bnum(in.pop().to_integer()), mim(get_mesh_im_argument(in)), mf_u(get_mesh_fem(in)), U(vector_of(in, mf_u)),
        mf_lambda(get_mesh_fem(in)), lambda(vector_of(in, mf_lambda)), mf_obs(get_mesh_fem(in)),
        obs(vector_of(in, mf_obs)), r(in.pop().to_scalar()) {}
};

struct sub_contact_uzawa : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const contact_arguments a(in);
    const velmor::mesh_region region = region_of(a.mim, a.bnum);
    // Built from the shared arguments alone; the position that the friction variant fills with
    // ALPHA is fixed at -1.0 here.
    const velmor::friction_nonlinear_term term(a.mf_u, a.U, a.mf_lambda, a.lambda, a.mf_obs, a.obs, a.r, 4, true,
                                               -1.0);
    // The result lives on the multiplier space: one value per dof of mf_lambda, not of mf_u.
    std::vector<double> V(a.mf_lambda.nb_dof());
    velmor::asm_continuous_contact_uzawa_projection_with_term(V, a.mim, a.mf_u, a.mf_lambda, a.mf_obs, term, region);
    output_vector(out, V);
  }
};

struct sub_contact_friction_uzawa : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const contact_arguments a(in);
    const velmor::mesh_fem *mf_coeff = nullptr;
    std::vector<double> coeff;
    id_type id, cid;
    // A space handle here means a friction coefficient that varies, followed by one value per dof
    // of that space. Anything else is read as a single constant, with mf_coeff left null. The
    // table requires ten arguments and the shared ones take nine, so one is left to look at.
    if (in.front().is_object_id(&id, &cid) && cid == MESHFEM_CLASS_ID) {
      mf_coeff = &get_mesh_fem(in);
      coeff = vector_of(in, *mf_coeff);
    } else {
      coeff.assign(1, in.pop().to_scalar());
    }
    // ALPHA and WT are positional: WT can be given only after ALPHA, which is 1.0 when left out.
    const double alpha = in.remaining() ? in.pop().to_scalar() : 1.0;
    // An empty vector stands for "not given" and becomes a null pointer when the term is built. A
    // given WT has one value per dof of mf_u.
    const std::vector<double> WT = in.remaining() ? vector_of(in, a.mf_u) : std::vector<double>();
    const velmor::mesh_region region = region_of(a.mim, a.bnum);
    const velmor::friction_nonlinear_term term(a.mf_u, a.U, a.mf_lambda, a.lambda, a.mf_obs, a.obs, a.r, 22, false,
                                               alpha, mf_coeff, coeff, WT.empty() ? nullptr : &WT);
    std::vector<double> V(a.mf_lambda.nb_dof());
    velmor::asm_continuous_friction_uzawa_projection_with_term(V, a.mim, a.mf_u, a.mf_lambda, a.mf_obs, mf_coeff,
                                                               term, region);
    output_vector(out, V);
  }
};

struct sub_level_set_normal_source : sub_vm_asm {
  void run(mexargs_in &in, mexargs_out &out) override {
    const int bnum = in.pop().to_integer();
    const velmor::mesh_im &mim = get_mesh_im_argument(in);
    const velmor::mesh_fem &mf_u = get_mesh_fem(in), &mf_d = get_mesh_fem(in);
    const std::vector<double> data = vector_of(in, mf_d);
    const velmor::mesh_fem &mf_ls = get_mesh_fem(in);
    const std::vector<double> ls = vector_of(in, mf_ls);
    const velmor::mesh_region region = region_of(mim, bnum);
    // The friction term is reused with a zero field in the place of U, the data in the place of
    // the multiplier and the level set in the place of the obstacle, so no displacement has to be
    // supplied by the user.
    const std::vector<double> zero(mf_u.nb_dof(), 0.0);
    const velmor::friction_nonlinear_term term(mf_u, zero, mf_d, data, mf_ls, ls, 1.0, 5, true, -1.0);
    std::vector<double> V(mf_u.nb_dof());
    velmor::asm_level_set_normal_source_term_with_term(V, mim, mf_u, mf_d, mf_ls, term, region);
    output_vector(out, V);
  }
};

// The four numbers of an entry are the least and greatest count of arguments, then of outputs, not
// counting the sub-command name. "mass matrix" has 2 and 4 for MIM MF1 [MF2] [REGION]. They must
// agree with the pops in run(), as several of these read required arguments without testing
// remaining().
void fill_table(table_type::map_type &m) {
  // Stands for "no upper limit", for sub-commands that read arguments or make outputs in a loop.
  const int any = -1;
  table_type::add<sub_mass_matrix>(m, "mass matrix", 2, 4, 0, 1, "MIM MF1 [MF2] [REGION] -> ?");
  table_type::add<sub_laplacian>(m, "laplacian", 4, 4, 0, 1, "MIM MF MFDATA A -> ?");
  table_type::add<sub_linear_elasticity>(m, "linear elasticity", 5, 5, 0, 1, "MIM MF MFDATA LAMBDA MU -> ?");
  table_type::add<sub_nonlinear_elasticity>(m, "nonlinear elasticity", 6, any, 0, any,
                                            "MIM MF_U U LAW MF_DATA PARAMS [WHAT] ... -> [...]");
  table_type::add<sub_stokes>(m, "stokes", 5, 5, 2, 2, "MIM MF_U MF_P MFDATA NU -> K B");
  table_type::add<sub_helmholtz>(m, "helmholtz", 4, 4, 0, 1, "MIM MF MFDATA K -> ?");
  table_type::add<sub_bilaplacian<false>>(m, "bilaplacian", 4, 4, 0, 1, "MIM MF MFDATA A -> ?");
  table_type::add<sub_bilaplacian<true>>(m, "bilaplacian KL", 5, 5, 0, 1, "MIM MF MFDATA A NU -> ?");
  table_type::add<sub_source<false>>(m, "volumic source", 4, 4, 1, 1, "MIM MF MFDATA F -> V");
  table_type::add<sub_source<true>>(m, "boundary source", 5, 5, 0, 1, "RID MIM MF MFDATA F -> ?");
  table_type::add<sub_dirichlet>(m, "dirichlet", 6, 7, 2, 2, "RID MIM MF MFDATA H R [THRESHOLD] -> H R");
  table_type::add<sub_qu_term>(m, "boundary qu term", 5, 5, 0, 1, "RID MIM MF MFDATA Q -> ?");
  table_type::add<sub_generic<false>>(m, "volumic", 2, any, 0, any, "CSTR MIM ... -> ?");
  table_type::add<sub_generic<true>>(m, "boundary", 3, any, 0, any, "RID CSTR MIM ... -> ?");
  table_type::add<sub_interpolation_matrix<0>>(m, "interpolation matrix", 2, 2, 0, 1, "MF MFI -> ?");
  table_type::add<sub_interpolation_matrix<2>>(m, "extrapolation matrix", 2, 2, 0, 1, "MF MFE -> ?");
  table_type::add<sub_contact_uzawa>(m, "contact Uzawa projection", 9, 9, 0, 1,
                                     "RID MIM MF_U U MF_LAMBDA LAMBDA MF_OBS OBS R -> V");
  // Thirteen is the nine shared arguments, FRICTION, and the three optional ones MF_COEFF, ALPHA
  // and WT.
  table_type::add<sub_contact_friction_uzawa>(
      m, "contact with friction Uzawa projection", 10, 13, 0, 1,
      "RID MIM MF_U U MF_LAMBDA LAMBDA MF_OBS OBS R [MF_COEFF] FRICTION [ALPHA] [WT] -> V");
  table_type::add<sub_level_set_normal_source>(m, "level set normal source term", 7, 7, 0, 1,
                                               "RID MIM MF_U MF_DATA DATA MF_LS LS -> V");
}
// Uses the same fill_table as the dispatch below, so a sub-command added there appears in both.
const table_listing listed("vm_asm", "", list_of<table_type, fill_table>);

} // namespace

// The table is static and so is kept between calls; dispatch gets fill_table along with the
// arguments.
void vm_asm(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.dispatch(fill_table, in, out);
}

} // namespace velmorint
