/* sp_lu: LU factorisation with partial pivoting, P A = L U, of a real square
 * sparse matrix; alpha is the pivoting threshold. */
#include "sp_common.h"

static void factor(sp_call *c) {
  sp_require_square(c, &c->a);
  sp_copy_matrix(&c->a, &c->A);
  c->P = px_get(c->a.rows);
  spLUfactor(c->A, c->P, c->alpha);
}

int sci_splu(char *fname, unsigned long fname_len) {
  sp_call c;
  (void)fname_len;
  if (sp_begin(&c, fname, 1, 2, 1, 3) && sp_read_sparse(&c, 1, &c.a) &&
      (!sp_has_arg(&c, 2) || sp_read_real(&c, 2, "alpha", &c.alpha)) && sp_refuse_non_finite(&c) &&
      sp_run(&c, factor, SP_PLAIN) && sp_out_factor(&c, 1, SP_UNIT_LOWER) && c.lhs >= 2 &&
      sp_out_factor(&c, 2, SP_UPPER) && c.lhs >= 3)
    sp_out_perm(&c, 3);
  return sp_end(&c);
}
