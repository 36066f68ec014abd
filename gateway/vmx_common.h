/*
 * Conversions between Vudavo variables and array records, both ways, through
 * Vudavo's published variable-access interface only.
 *
 * Two Vudavo mlist shapes carry toolbox values:
 *   object handles  mlist(["objid", "id", "cid"], ids (doubles), class ids (doubles))
 *   hypermatrices   mlist(["hm", "dims", "entries"], dims, column-major entries)
 *
 * Valid C and C++.
 */
#ifndef VMX_COMMON_H
#define VMX_COMMON_H

#include <stdint.h>

#include "interface/core/vmi_array.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The converted inputs of one command. The list, its item array and every
 * record buffer come from vmi_calloc. */
typedef struct vmi_array_list {
  uint32_t count;
  vmi_array *items; /* count contiguous records */
} vmi_array_list;

/* Fills t (caller's storage, contents ignored) from the variable at addr.
 * Returns 0 on success; 1 on failure, after a message went through Scierror or
 * the API error printer. On failure t holds nothing: what was converted so far
 * has been released and t is left empty (destroying it again is harmless). */
int sci_array_to_vmi_array(int *addr, vmi_array *t);

/* Converts the n variables whose addresses are addresses[1] .. addresses[n]
 * (addresses[0] unused) into a new list, in order. Null at the first failure,
 * with everything converted so far released. Release the list with
 * vmi_array_list_destroy. */
vmi_array_list *build_vmi_array_list(int n, int **addresses);

/* Destroys every record of the list, then the item array and the list itself.
 * Nothing when l is null. */
void vmi_array_list_destroy(vmi_array_list *l);

/* Creates Vudavo variable number k from t (t stays the caller's). Returns 0 on
 * success; 1 on failure (from the API, or a record whose payload is smaller than
 * its shape), after the reason went through the API error printer: the output
 * could not be made, and the command must not be reported as a success. */
int vmi_array_to_sci_array(const vmi_array *t, int k);

/* The name of a Vudavo type number, for messages. */
const char *sci_ClassID2string(int type);

#ifdef __cplusplus
}
#endif

#endif
