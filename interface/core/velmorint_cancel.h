/*
 * The interruption flag: 0 means go on, 1 means the user asked the running
 * command to stop. The gateway clears it before every command, an interrupt
 * request sets it, and long computations poll it.
 *
 * Valid C and C++. Both functions are safe to call from a signal handler.
 */
#ifndef VELMORINT_CANCEL_H
#define VELMORINT_CANCEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The current value of the flag (0 at load). */
int is_cancel_flag_set(void);
/* Stores v in the flag. */
void set_cancel_flag(int v);

#ifdef __cplusplus
}
#endif

#endif
