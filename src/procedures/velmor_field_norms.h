// Squared L2, H1-semi and H2-semi integrals of a field on a space, each one assembly of
// a fixed program of the assembly language into a single scalar. The norms are their
// square roots and the roots of their sums; a complex field adds the values of its real
// and imaginary parts.
#ifndef VELMOR_FIELD_NORMS_H
#define VELMOR_FIELD_NORMS_H

#include <complex>
#include <vector>

#include "core/dal_basic.h"

namespace velmor {

typedef dal::size_type size_type;
class mesh_fem;
class mesh_im;
class mesh_region;

/// A real field read in place: size values, value i at data[i * stride]. The real and
/// imaginary parts of a complex array are two such views (stride 2).
struct field_values {
  const double *data;
  size_type size;
  size_type stride;
};
inline field_values values_of(const std::vector<double> &U) { return {U.data(), size_type(U.size()), 1}; }
inline field_values real_part_of(const std::complex<double> *U, size_type n) {
  return {reinterpret_cast<const double *>(U), n, 2};
}
inline field_values imag_part_of(const std::complex<double> *U, size_type n) {
  return {reinterpret_cast<const double *>(U) + 1, n, 2};
}

/// The integral over the region of the sum over components of u_q^2; the errors are the
/// assembly's (a field whose size is not nb_dof(mf), a region foreign to the mesh...).
double squared_L2_integral(const mesh_im &mim, const mesh_fem &mf, const field_values &U, const mesh_region &region);
/// The integral of the sum over components and directions of (du_q/dx_d)^2.
double squared_H1_semi_integral(const mesh_im &mim, const mesh_fem &mf, const field_values &U,
                                const mesh_region &region);
/// The integral of the sum over components and direction pairs of (d2u_q/dx_d dx_e)^2.
double squared_H2_semi_integral(const mesh_im &mim, const mesh_fem &mf, const field_values &U,
                                const mesh_region &region);

/// The three squared integrals (L2, H1 semi, H2 semi) of the texts, by order 0, 1, 2.
double squared_integral(int order, const mesh_im &mim, const mesh_fem &mf, const field_values &U,
                        const mesh_region &region);

} // namespace velmor

#endif
