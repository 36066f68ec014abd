/* sp_luinc: incomplete LU factorisation of a real square sparse matrix. */
#include "sp_common.h"

/* Runs inside sp_run, so an error raised here jumps back there. The square test comes first, so a
   rectangular matrix never reaches spILUfactor, which leaves both factors in c->A. */
static void factor(sp_call *c) {
  sp_require_square(c, &c->a);
  sp_copy_matrix(&c->a, &c->A);
  spILUfactor(c->A, c->alpha);
}

int sci_spluinc(char *fname, unsigned long fname_len) {
  sp_call c;
  (void)fname_len;
  /* Each step runs only if the one before it succeeded; without argument 2, alpha keeps the 1.0
     set by sp_begin. */
  if (sp_begin(&c, fname, 1, 2, 1, 2) && sp_read_sparse(&c, 1, &c.a) &&
      (!sp_has_arg(&c, 2) || sp_read_real(&c, 2, "alpha", &c.alpha)) && sp_refuse_non_finite(&c) &&
      sp_run(&c, factor, SP_PLAIN) && sp_out_factor(&c, 1, SP_UNIT_LOWER) && c.lhs >= 2)
    sp_out_factor(&c, 2, SP_UPPER);
  /* Reached on success and failure alike, since it frees whatever was allocated. */
  return sp_end(&c);
}
