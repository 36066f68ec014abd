/*
 * The gateway shared by the 52 vm_ commands: one Vudavo call becomes one call of
 * the interface entry, and its answer becomes Vudavo outputs or a Vudavo error.
 * Also the interruption request that a host's interrupt handler may call.
 *
 * Valid C and C++.
 */
#ifndef VMX_VUDAVO_H
#define VMX_VUDAVO_H

#include <stdint.h>

#include "interface/core/vmi_array.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The answer of one command, kept in static storage and overwritten by every call
 * of call_velmor_interface. The texts and the outputs belong to the record: the
 * next call releases whatever is still there. */
typedef struct interface_result {
  int32_t status; /* 0 success, 1 failure */
  union {
    char *error_text;    /* status 1 */
    uint32_t nb_outputs; /* status 0 */
  };
  vmi_array *outputs; /* status 0: nb_outputs records */
  char *info_text;    /* the informational text of a successful command, or null */
} interface_result;

/* The gateway function of the vm_ commands; fname is the Vudavo name. Returns 0:
 * results and errors go through Vudavo. */
int sci_vm_vudavo(char *fname, unsigned long fname_len);

/* Runs command `name` (without prefix) on the n records of `inputs` (they stay
 * the caller's) asking for nlhs outputs. callback is accepted and not used.
 * Returns the static result, valid until the next call. */
interface_result *call_velmor_interface(const char *name, uint32_t n, const vmi_array *inputs, int nlhs,
                                        void (*callback)(void));

/* The interruption request: writes a notice to the standard error stream and
 * sets the interruption flag. Safe to call from a signal handler. */
void sigint_callback(void);

/* Hooks around each command; no interrupt handler is installed by the toolbox. */
void install_custom_sigint(void (*handler)(void));
void remove_custom_sigint(void);

/* The name, without "vm_", of the command being run; null outside a command. */
extern const char *volatile running_command_name;

#ifdef __cplusplus
}
#endif

#endif
