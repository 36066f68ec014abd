// The toolbox's gateway table: the 62 Vudavo functions in the order Vudavo
// numbers them. The 52 vm_ commands share one gateway function; each sp_
// function has its own.
#include "vmx_vudavo.h"
#include "vudavo_api.h"

extern "C" {
// C linkage keeps these names unmangled, so that they match definitions in C sources such as
// sci_splu.c.
int sci_spluinc(char *fname, unsigned long fname_len);
int sci_splu(char *fname, unsigned long fname_len);
int sci_splusolve(char *fname, unsigned long fname_len);
int sci_spcholinc(char *fname, unsigned long fname_len);
int sci_spchol(char *fname, unsigned long fname_len);
int sci_spchsolve(char *fname, unsigned long fname_len);
int sci_spcgne(char *fname, unsigned long fname_len);
int sci_spcgs(char *fname, unsigned long fname_len);
int sci_spgmres(char *fname, unsigned long fname_len);
int sci_spmgcr(char *fname, unsigned long fname_len);

/* The entry Vudavo calls for every function of the toolbox, Fin naming it. */
int scivelmor_c_(void);
}

namespace {

using gateway_caller = int (*)(char *, vd_gateway_fn);

// One row of the table: the caller receives the name and the function, and runs the function on
// behalf of the host.
struct gateway_entry {
  gateway_caller caller;
  vd_gateway_fn function;
  // The longest name, vm_global_function_get, takes 22 characters and its terminator, 23 of the 24
  // bytes; a literal that does not fit is refused at compile time.
  char name[24]; // writable: Vudavo's gateway routine takes the name as char *
};

// The position of a row is its meaning: Fin counts from 1, so Fin = 1 reaches vm_workspace and Fin
// = 53 reaches sp_luinc, the first row after the 52 vm_ ones. Inserting or moving a row renumbers
// those after it, and the host's numbering must change with it.
gateway_entry gateway_table[] = {
    {sci_gateway, sci_vm_vudavo, "vm_workspace"},
    {sci_gateway, sci_vm_vudavo, "vm_delete"},
    {sci_gateway, sci_vm_vudavo, "vm_undelete"},
    {sci_gateway, sci_vm_vudavo, "vm_eltm"},
    {sci_gateway, sci_vm_vudavo, "vm_geotrans"},
    {sci_gateway, sci_vm_vudavo, "vm_geotrans_get"},
    {sci_gateway, sci_vm_vudavo, "vm_integ"},
    {sci_gateway, sci_vm_vudavo, "vm_integ_get"},
    {sci_gateway, sci_vm_vudavo, "vm_global_function"},
    {sci_gateway, sci_vm_vudavo, "vm_global_function_get"},
    {sci_gateway, sci_vm_vudavo, "vm_fem"},
    {sci_gateway, sci_vm_vudavo, "vm_fem_get"},
    {sci_gateway, sci_vm_vudavo, "vm_cvstruct_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mesher_object"},
    {sci_gateway, sci_vm_vudavo, "vm_mesher_object_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_set"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_fem"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_fem_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_fem_set"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_im"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_im_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_im_set"},
    {sci_gateway, sci_vm_vudavo, "vm_mdbrick"},
    {sci_gateway, sci_vm_vudavo, "vm_mdbrick_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mdbrick_set"},
    {sci_gateway, sci_vm_vudavo, "vm_mdstate"},
    {sci_gateway, sci_vm_vudavo, "vm_mdstate_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mdstate_set"},
    {sci_gateway, sci_vm_vudavo, "vm_model"},
    {sci_gateway, sci_vm_vudavo, "vm_model_get"},
    {sci_gateway, sci_vm_vudavo, "vm_model_set"},
    {sci_gateway, sci_vm_vudavo, "vm_slice"},
    {sci_gateway, sci_vm_vudavo, "vm_slice_get"},
    {sci_gateway, sci_vm_vudavo, "vm_slice_set"},
    {sci_gateway, sci_vm_vudavo, "vm_levelset"},
    {sci_gateway, sci_vm_vudavo, "vm_levelset_get"},
    {sci_gateway, sci_vm_vudavo, "vm_levelset_set"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_levelset"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_levelset_get"},
    {sci_gateway, sci_vm_vudavo, "vm_mesh_levelset_set"},
    {sci_gateway, sci_vm_vudavo, "vm_asm"},
    {sci_gateway, sci_vm_vudavo, "vm_compute"},
    {sci_gateway, sci_vm_vudavo, "vm_precond"},
    {sci_gateway, sci_vm_vudavo, "vm_precond_get"},
    {sci_gateway, sci_vm_vudavo, "vm_spmat"},
    {sci_gateway, sci_vm_vudavo, "vm_spmat_get"},
    {sci_gateway, sci_vm_vudavo, "vm_spmat_set"},
    {sci_gateway, sci_vm_vudavo, "vm_linsolve"},
    {sci_gateway, sci_vm_vudavo, "vm_util"},
    {sci_gateway, sci_vm_vudavo, "vm_exit"},
    {sci_gateway, sci_spluinc, "sp_luinc"},
    {sci_gateway, sci_splu, "sp_lu"},
    {sci_gateway, sci_splusolve, "sp_lusolve"},
    {sci_gateway, sci_spcholinc, "sp_cholinc"},
    {sci_gateway, sci_spchol, "sp_chol"},
    {sci_gateway, sci_spchsolve, "sp_chsolve"},
    {sci_gateway, sci_spcgne, "sp_cgne"},
    {sci_gateway, sci_spcgs, "sp_cgs"},
    {sci_gateway, sci_spgmres, "sp_gmres"},
    {sci_gateway, sci_spmgcr, "sp_mgcr"},
};
// Kept as an int so that it compares with Fin without mixing signed and unsigned values.
const int gateway_size = int(sizeof gateway_table / sizeof gateway_table[0]);
// Catches a row added or lost, but not two rows swapped: the order has to be checked by hand.
static_assert(sizeof gateway_table / sizeof gateway_table[0] == 62, "the toolbox has 62 functions");

// Vudavo's API context: one word naming the function being called, allocated on
// the first call and kept for the life of the library.
struct api_context {
  // Borrowed from the table row of the current call; the table is static, so the pointer stays
  // valid after the call returns.
  char *name;
};
// Null until the first call with a valid Fin; a failed allocation leaves it null, so the next call
// tries again.
api_context *context = nullptr;

} // namespace

// Turns the function number in Fin into a table row, publishes the context, then hands over to the
// row's caller. It returns 0 on every path: errors are reported through Scierror, not through the
// result.
int scivelmor_c_(void) {
  // Outputs are placed after the inputs, at position rhs + k in the sp_ functions; a count of -1
  // would put output 1 at position 0.
  if (Rhs < 0) Rhs = 0;
  // A number outside 1..62 returns quietly, before the table is indexed or the context allocated.
  if (Fin < 1 || Fin > gateway_size) return 0;
  gateway_entry &e = gateway_table[Fin - 1];
  // The row is chosen before this point so that the message below can name the function that was
  // called.
  if (!context) {
    context = static_cast<api_context *>(MyHeapAlloc(sizeof(api_context)));
    if (!context) {
      Scierror(999, "%s: not enough memory\n", e.name);
      return 0;
    }
  }
  // Set on each call and before the caller runs, because the gateway functions read their
  // arguments and create their outputs through pvApiCtx.
  pvApiCtx = context;
  // The one context is shared by all functions, so the name is replaced on each call; otherwise it
  // would still be that of the previous one.
  context->name = e.name;
  e.caller(e.name, e.function);
  return 0;
}
