/*
 * The interruption hook of the sparse direct factorisation: the gateway stores
 * the test to poll (no arguments, non-zero meaning stop) before every command,
 * and the factorisation calls handle_velmor_callback during its column loop.
 *
 * Valid C and C++.
 */
#ifndef VELMOR_SUPERLU_INTERRUPT_H
#define VELMOR_SUPERLU_INTERRUPT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*velmor_interrupt_test)(void);

/* Stores the test to poll; null removes it. */
void set_superlu_interrupt_callback(velmor_interrupt_test test);
/* The stored test's result, or 0 when none is stored. */
int handle_velmor_callback(void);

#ifdef __cplusplus
}
#endif

#endif
