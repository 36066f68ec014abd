// The whole linear-algebra library in one include. Files that need only a
// part include its own header: lavo_wsvector.h, lavo_rsvector.h,
// lavo_dense.h, lavo_col_matrix.h, lavo_compressed.h, lavo_views.h,
// lavo_kernels.h, lavo_mult.h, lavo_lu.h, lavo_tri_solve.h, lavo_eig.h,
// lavo_harwell_boeing.h, lavo_matrix_market.h, lavo_range_basis.h, lavo_bfgs.h.
#ifndef LAVO_H
#define LAVO_H

#include "lavo/lavo_bfgs.h"
#include "lavo/lavo_eig.h"
#include "lavo/lavo_harwell_boeing.h"
#include "lavo/lavo_lu.h"
#include "lavo/lavo_matrix_market.h"
#include "lavo/lavo_mult.h"
#include "lavo/lavo_range_basis.h"
#include "lavo/lavo_tri_solve.h"

#endif
