/* sp_chsolve: solves L L' x = b from the Cholesky factor L of sp_chol. */
#include "sp_common.h"

static void solve(sp_call *c) {
  sp_require_square(c, &c->a);
  sp_copy_matrix(&c->a, &c->A);
  sp_copy_rhs(c);
  c->x = v_get(c->a.rows);
  spCHsolve(c->A, c->vb, c->x);
}

int sci_spchsolve(char *fname, unsigned long fname_len) {
  sp_call c;
  (void)fname_len;
  if (sp_begin(&c, fname, 2, 2, 1, 1) && sp_read_sparse(&c, 1, &c.a) &&
      sp_read_vector(&c, 2, "b", &c.b) && sp_refuse_non_finite(&c) && sp_run(&c, solve, SP_NUMBERED))
    sp_out_vector(&c, 1, c.x);
  return sp_end(&c);
}
