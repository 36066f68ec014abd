# Contact mechanics (namespace velmor): ball projections and nodal contact terms with
# Coulomb friction, the pointwise friction term, contact between non-matching meshes and
# the signed distance of a rigid obstacle.
add_library(velmor_contact OBJECT
  src/velmor_nodal_contact.cc
  src/velmor_friction_term.cc
  src/velmor_contact_nonmatching.cc
  src/velmor_obstacle_distance.cc
)
target_include_directories(velmor_contact PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_contact)

list(APPEND VM_TESTS
  "velmor_nodal_contact_test|tests/velmor_nodal_contact_test.cc"
  "velmor_friction_term_test|tests/velmor_friction_term_test.cc"
  "velmor_contact_nonmatching_test|tests/velmor_contact_nonmatching_test.cc"
  "velmor_obstacle_distance_test|tests/velmor_obstacle_distance_test.cc"
)

# The contact bricks of the model and their model commands.
add_library(velmor_contact_bricks OBJECT
  src/velmor_contact_bricks.cc
  src/velmor_friction_assembly.cc
)
target_link_libraries(velmor_contact_bricks PUBLIC lavo)
target_include_directories(velmor_contact_bricks PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_contact_bricks)
list(APPEND VM_TESTS "velmor_contact_bricks_test|tests/velmor_contact_bricks_test.cc")
list(APPEND VM_BENCHES "contact_bench|bench/contact_bench.cc")
