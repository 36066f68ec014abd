/*
 * The interface entry: runs one command of the toolbox from start to end and
 * turns every failure into one error text. The host gateways call nothing else
 * of the interface core.
 */
#ifndef VELMOR_INTERFACE_H
#define VELMOR_INTERFACE_H

#include <stdint.h>

#include "interface/core/vmi_array.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the command `name` (without the host's prefix) on the n records of
 * `inputs`, which stay the caller's.
 * kind: the host's configuration kind (2 for the Vudavo gateway).
 * nlhs: in, the number of outputs asked for (-1: any); out, the number produced.
 * outputs: receives a new array of *nlhs records (each from vmi_calloc, filled by
 *   the creators), owned by the caller; a one-byte block when there are none.
 * info: receives the informational text written by a successful command (from
 *   strdup, owned by the caller) or null.
 * one_output: the host always reports at least one output.
 * Returns null on success, or the error text (from strdup, owned by the caller);
 * on failure *outputs and *info are null. */
char *call_velmor_interface_helper(int kind, const char *name, uint32_t n, const vmi_array **inputs,
                                   int *nlhs, vmi_array ***outputs, char **info, int one_output);

#ifdef __cplusplus
}

namespace velmorint {

class mexargs_in;
class mexargs_out;

/// A command's entry: pops its arguments from the input list, pushes its results into the
/// output list, and reports failure only by throwing.
typedef void (*command_entry)(mexargs_in &in, mexargs_out &out);

/// Replaces the entry of the command `name` (without prefix) and returns the previous one;
/// null, with nothing changed, when `name` is not one of the 52 commands. Lets a test run
/// a command of its own through the whole entry.
command_entry replace_command_entry(const char *name, command_entry entry);

} // namespace velmorint
#endif

#endif
