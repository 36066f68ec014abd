#!/usr/bin/env python3
"""Writes the matrix files that another tool (SciPy) produced, used by the
linear-algebra file tests. Run once from this directory; the outputs are
committed so that the tests need no SciPy.

For each matrix X the script writes the file itself and X.expected: one line
"row col real imag" (0-based) per non-zero entry of the full matrix, as SciPy
reads it back.
"""
import numpy as np
import scipy.io
import scipy.sparse as sp


def write_expected(name, dense):
    coo = sp.coo_matrix(dense)
    order = np.lexsort((coo.row, coo.col))
    with open(name + ".expected", "w") as f:
        f.write("%d %d\n" % dense.shape)
        for k in order:
            v = complex(coo.data[k])
            f.write("%d %d %.17g %.17g\n" % (coo.row[k], coo.col[k], v.real, v.imag))


def main():
    # Unsymmetric real 5 x 5 with values over many magnitudes and signs.
    a = np.zeros((5, 5))
    a[0, 0], a[2, 0], a[4, 0] = 1.5, -2.25e-7, 3.0e12
    a[1, 1], a[3, 1] = -4.0, 1.0 / 3.0
    a[0, 2], a[2, 2] = 7.0, -1.0e-300
    a[4, 3] = 2.5
    a[1, 4], a[3, 4], a[4, 4] = 6.0, -6.5, 1e5
    scipy.io.hb_write("scipy_real.rua", sp.csc_matrix(a))
    write_expected("scipy_real.rua", a)

    # Rectangular real 3 x 4.
    r = np.array([[0.0, 1.0, 0.0, -2.0], [3.5, 0.0, 0.0, 0.0], [0.0, 0.0, 4.25, 5.0]])
    scipy.io.hb_write("scipy_rect.rua", sp.csc_matrix(r))
    write_expected("scipy_rect.rua", r)

    # Symmetric real MatrixMarket file: SciPy stores the lower triangle only.
    s = np.array([[4.0, -1.0, 0.0, 0.5], [-1.0, 4.0, -1.0, 0.0], [0.0, -1.0, 4.0, 2e-8], [0.5, 0.0, 2e-8, 3.0]])
    scipy.io.mmwrite("scipy_symmetric.mtx", sp.coo_matrix(s), symmetry="symmetric")
    write_expected("scipy_symmetric.mtx", s)

    # Hermitian complex MatrixMarket file.
    h = np.array([[2.0, 1.0 - 2.0j, 0.0], [1.0 + 2.0j, -3.0, 0.5j], [0.0, -0.5j, 1.0]])
    scipy.io.mmwrite("scipy_hermitian.mtx", sp.coo_matrix(h), symmetry="hermitian")
    write_expected("scipy_hermitian.mtx", h)

    # General complex MatrixMarket file.
    c = np.array([[1.0 + 1.0j, 0.0, 2.0], [0.0, -1.5j, 0.0]])
    scipy.io.mmwrite("scipy_complex.mtx", sp.coo_matrix(c))
    write_expected("scipy_complex.mtx", c)


if __name__ == "__main__":
    main()
