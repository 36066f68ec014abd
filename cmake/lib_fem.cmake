# The finite-element interface and its catalogue of elements, named by strings.
add_library(vm_fem OBJECT
  src/fem/velmor_dof_description.cc
  src/fem/velmor_fem.cc
  src/fem/velmor_fem_builders.cc
  src/fem/velmor_fem_context.cc
  src/fem/velmor_fem_hct.cc
  src/fem/velmor_fem_hermite.cc
  src/fem/velmor_fem_lagrange_variants.cc
  src/fem/velmor_fem_naming.cc
  src/fem/velmor_fem_precomp.cc
  src/fem/velmor_fem_product.cc
  src/fem/velmor_fem_vector.cc
)
target_link_libraries(vm_fem PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_fem)
