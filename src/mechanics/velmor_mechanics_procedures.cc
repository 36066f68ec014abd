// Instances of the mechanics procedures (velmor_mechanics_procedures.h) over the
// library's storages: std::vector of doubles, col_matrix<wsvector> of doubles.
#include "mechanics/velmor_mechanics_procedures.h"

namespace velmor {

typedef std::vector<double> mech_rvec;
typedef lavo::col_matrix<lavo::wsvector<double>> mech_rmat;

VM_ASM_PLATE_PROCEDURES(mech_rmat, mech_rvec, mech_rvec)
VM_ASM_MECHANICS_PROCEDURES(mech_rmat, mech_rvec, mech_rvec)

} // namespace velmor
