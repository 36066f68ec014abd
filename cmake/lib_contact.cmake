# Contact with Coulomb friction: nodal and nonmatching contact, obstacles, bricks.
add_library(vm_contact OBJECT
  src/contact/velmor_contact_bricks.cc
  src/contact/velmor_contact_nonmatching.cc
  src/contact/velmor_friction_assembly.cc
  src/contact/velmor_friction_term.cc
  src/contact/velmor_nodal_contact.cc
  src/contact/velmor_obstacle_distance.cc
)
target_link_libraries(vm_contact PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_contact)
