// An a posteriori error indicator per convex: the squared jump of a field's normal
// derivative integrated over every face shared by two convexes, added to both, then
// scaled by each convex's radius estimate.
#ifndef VELMOR_ERROR_ESTIMATE_H
#define VELMOR_ERROR_ESTIMATE_H

#include <complex>
#include <vector>

#include "procedures/velmor_inter_element.h"

namespace velmor {

class mesh_region;

/// At each face point seen from the higher-numbered of two neighbours, adds
/// |(grad u1 - grad u2) n|^2 w Jf to the entries of both convexes. T: double or
/// std::complex<double> (the squared moduli are summed; ERR stays real).
template <class T> class inter_element_normal_derivative_jump : public compute_on_inter_element {
public:
  inter_element_normal_derivative_jump(const mesh_im &mim, const mesh_fem &mf, const std::vector<T> &Ue,
                                       std::vector<double> &ERR);
  void compute_at_face_point(const element_eval_context &ctx1, const pfem &pf1, const element_eval_context &ctx2,
                             const pfem &pf2, approx_handle pai1) override;

private:
  const std::vector<T> &Ue;
  std::vector<double> &ERR;
  std::vector<T> coeff1, coeff2, jump;
  std::vector<double> n;
  lavo::dense_matrix<T> grad1, grad2;
  base_tensor t;  // base gradients, reused from point to point

  void gradient(const element_eval_context &ctx, const pfem &pf, size_type cv, std::vector<T> &coeff,
                lavo::dense_matrix<T> &grad);
};

/// ERR[cv] for every convex cv of the region (whole convexes only: "Invalid mesh
/// region"); ERR needs an entry per convex slot of the mesh of mim, which must be the
/// mesh of mf (an empty-message error otherwise). U holds nb_dof(mf) values.
void normal_derivative_jump_estimate(const mesh_im &mim, const mesh_fem &mf, const std::vector<double> &U,
                                     std::vector<double> &ERR, const mesh_region &region);
void normal_derivative_jump_estimate(const mesh_im &mim, const mesh_fem &mf,
                                     const std::vector<std::complex<double>> &U, std::vector<double> &ERR,
                                     const mesh_region &region);

extern template class inter_element_normal_derivative_jump<double>;
extern template class inter_element_normal_derivative_jump<std::complex<double>>;

} // namespace velmor

#endif
