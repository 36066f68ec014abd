/* sp_cgs: conjugate gradients squared, optionally preconditioned by the sparse
 * matrix B, with a vector of ones as the reference vector r0. */
#include "sp_common.h"

static void solve(sp_call *c) {
  sp_iterative_setup(c);
  c->r0 = v_get(c->vb->dim);
  v_ones(c->r0);
  iter_cgs(c->ip, c->r0);
  c->steps = c->ip->steps;
}

int sci_spcgs(char *fname, unsigned long fname_len) {
  sp_call c;
  (void)fname_len;
  /* Five outputs are admitted; the fourth and fifth are never made. */
  if (sp_begin(&c, fname, 4, 7, 1, 5) && sp_read_sparse(&c, 1, &c.a) &&
      sp_read_iterative_args(&c, 0, 5) && sp_refuse_non_finite(&c) &&
      sp_run(&c, solve, SP_NUMBERED) && sp_finite_iterate(&c) && sp_out_vector(&c, 1, c.x) && c.lhs >= 2 && sp_out_scalar(&c, 2, c.steps) && c.lhs >= 3)
    sp_out_vector(&c, 3, c.r0);
  return sp_end(&c);
}
