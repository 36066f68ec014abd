# The GoogleTest programs of tests/, "name|source,source", grouped by the folder they test.
list(APPEND VM_TESTS
  # host/ and gateway/
  "host_test|tests/host_test.cc,$<TARGET_OBJECTS:vmsh_lang>"
  "vmx_conversion_test|tests/vmx_conversion_test.cc"
  "gateway_test|tests/gateway_test.cc"
  "sp_gateways_test|tests/sp_gateways_test.cc"
  # src/core
  "bgeot_vector_ops_test|tests/bgeot_vector_ops_test.cc"
  "lavo_error_test|tests/lavo_error_test.cc"
  "dal_basic_test|tests/dal_basic_test.cc,tests/dal_large_blocks_test.cc"
  "dal_bit_vector_test|tests/dal_bit_vector_test.cc"
  "dal_handle_table_test|tests/dal_handle_table_test.cc"
  "dal_tree_sorted_test|tests/dal_tree_sorted_test.cc"
  "dal_singleton_test|tests/dal_singleton_test.cc"
  "dal_static_stored_objects_test|tests/dal_static_stored_objects_test.cc"
  "bgeot_small_vector_test|tests/bgeot_small_vector_test.cc"
  "bgeot_ftool_test|tests/bgeot_ftool_test.cc"
  "bgeot_naming_system_test|tests/bgeot_naming_system_test.cc"
  # src/lavo
  "lavo_iter_test|tests/lavo_iter_test.cc"
  "lavo_storage_test|tests/lavo_vector_test.cc,tests/lavo_matrix_test.cc,tests/lavo_views_test.cc"
  "lavo_kernels_test|tests/lavo_kernels_test.cc,tests/lavo_mult_test.cc"
  "lavo_dense_test|tests/lavo_lu_test.cc,tests/lavo_eig_test.cc"
  "lavo_files_test|tests/lavo_files_test.cc"
  "lavo_algorithms_test|tests/lavo_range_basis_test.cc,tests/lavo_bfgs_test.cc"
  "lavo_precond_test|tests/lavo_tri_solve_test.cc,tests/lavo_precond_test.cc"
  "lavo_solvers_test|tests/lavo_solvers_test.cc"
  "velmor_superlu_test|tests/velmor_superlu_test.cc,tests/velmor_superlu_ordering_test.cc,tests/lavo_saddle_elimination_test.cc"
  # Alone in its program: no other test may have made the BLAS work buffer before it.
  "lavo_blas_buffer_test|tests/lavo_blas_buffer_test.cc"
  # src/geometry
  "bgeot_poly_test|tests/bgeot_poly_test.cc"
  "bgeot_tensor_test|tests/bgeot_tensor_test.cc"
  "bgeot_convex_structure_test|tests/bgeot_convex_structure_test.cc"
  "bgeot_convex_ref_test|tests/bgeot_convex_ref_test.cc"
  "bgeot_mesh_structure_test|tests/bgeot_mesh_structure_test.cc"
  "bgeot_geometric_trans_test|tests/bgeot_geometric_trans_test.cc"
  "bgeot_geotrans_inv_test|tests/bgeot_geotrans_inv_test.cc"
  "bgeot_node_tab_test|tests/bgeot_node_tab_test.cc"
  "bgeot_kdtree_test|tests/bgeot_kdtree_test.cc"
  "bgeot_rtree_test|tests/bgeot_rtree_test.cc"
  # src/sparse_tensor
  "bgeot_sparse_tensors_test|tests/bgeot_sparse_tensors_test.cc,tests/bgeot_sparse_tensor_iterator_test.cc"
  "bgeot_tensor_reduction_test|tests/bgeot_tensor_reduction_test.cc"
  # src/mesh
  "bgeot_poly_composite_test|tests/bgeot_poly_composite_test.cc"
  "velmor_context_test|tests/velmor_context_test.cc"
  "velmor_mesh_region_test|tests/velmor_mesh_region_test.cc"
  "velmor_mesh_test|tests/velmor_mesh_test.cc"
  "velmor_mesh_file_test|tests/velmor_mesh_file_test.cc"
  "velmor_mesh_measures_test|tests/velmor_mesh_measures_test.cc"
  "velmor_mesh_bank_test|tests/velmor_mesh_bank_test.cc"
  "velmor_regular_meshes_test|tests/velmor_regular_meshes_test.cc"
  "velmor_import_test|tests/velmor_import_test.cc"
  # src/fem
  "velmor_dof_description_test|tests/velmor_dof_description_test.cc"
  "velmor_fem_test|tests/velmor_fem_test.cc"
  "velmor_fem_context_test|tests/velmor_fem_context_test.cc"
  "velmor_fem_hct_test|tests/velmor_fem_hct_test.cc"
  "velmor_fem_catalogue_test|tests/velmor_fem_catalogue_test.cc"
  # src/mesher
  "velmor_mesher_distances_test|tests/velmor_mesher_distances_test.cc"
  "velmor_delaunay_test|tests/velmor_delaunay_test.cc"
  "velmor_mesher_record_test|tests/velmor_mesher_record_test.cc"
  "velmor_mesher_build_test|tests/velmor_mesher_build_test.cc"
  # src/integration
  "velmor_integration_test|tests/velmor_integration_test.cc"
  "velmor_integration_rules_test|tests/velmor_integration_rules_test.cc"
  "velmor_mat_elem_type_test|tests/velmor_mat_elem_type_test.cc"
  "velmor_mat_elem_test|tests/velmor_mat_elem_test.cc"
  "velmor_integration_nc_test|tests/velmor_integration_nc_test.cc"
  # src/space
  "velmor_mesh_fem_test|tests/velmor_mesh_fem_test.cc"
  "velmor_global_function_test|tests/velmor_global_function_test.cc"
  "velmor_fem_composite_test|tests/velmor_fem_composite_test.cc"
  "velmor_interpolated_fem_test|tests/velmor_interpolated_fem_test.cc"
  "velmor_mesh_im_test|tests/velmor_mesh_im_test.cc"
  "velmor_integration_composite_test|tests/velmor_integration_composite_test.cc"
  "velmor_derived_spaces_test|tests/velmor_derived_spaces_test.cc"
  # src/interpolation
  "velmor_point_locator_test|tests/velmor_point_locator_test.cc"
  "velmor_interpolation_test|tests/velmor_interpolation_test.cc"
  "velmor_derivatives_test|tests/velmor_derivatives_test.cc"
  # src/slice
  "velmor_mesh_slice_test|tests/velmor_mesh_slice_test.cc"
  "velmor_export_test|tests/velmor_export_test.cc"
  # src/assembly
  "velmor_asm_fast_test|tests/velmor_asm_compressed_test.cc"
  "velmor_asm_computed_test|tests/velmor_asm_computed_test.cc"
  "velmor_asm_language_test|tests/velmor_asm_parser_test.cc,tests/velmor_asm_nodes_test.cc,tests/velmor_asm_outputs_test.cc"
  # src/procedures
  "velmor_assembling_test|tests/velmor_assembling_test.cc,tests/velmor_fourth_order_test.cc"
  "velmor_field_measures_test|tests/velmor_inter_element_test.cc,tests/velmor_field_norms_test.cc"
  "velmor_dirichlet_nullspace_test|tests/velmor_dirichlet_nullspace_test.cc"
  # src/level_set
  "velmor_level_set_test|tests/velmor_level_set_test.cc"
  "velmor_mesh_level_set_test|tests/velmor_mesh_level_set_test.cc"
  "velmor_cut_mesh_methods_test|tests/velmor_cut_mesh_methods_test.cc"
  # src/mechanics
  "velmor_nonlinear_elasticity_test|tests/velmor_hyperelastic_law_test.cc,tests/velmor_nonlinear_terms_test.cc,tests/velmor_nonlinear_assembly_test.cc,tests/velmor_nonlinear_bricks_test.cc,tests/velmor_fourth_order_bricks_test.cc"
  "velmor_plasticity_test|tests/velmor_plasticity_test.cc,tests/velmor_elastoplasticity_brick_test.cc"
  # src/model
  "velmor_models_test|tests/velmor_models_test.cc,tests/velmor_model_solvers_test.cc,tests/velmor_model_time_test.cc,tests/velmor_model_bricks_test.cc,tests/velmor_model_pointwise_test.cc,tests/velmor_model_dirichlet_test.cc,tests/velmor_model_saddle_test.cc,tests/velmor_model_tangent_test.cc,tests/velmor_model_brick_matrices_test.cc"
  # src/contact
  "velmor_nodal_contact_test|tests/velmor_nodal_contact_test.cc"
  "velmor_friction_term_test|tests/velmor_friction_term_test.cc"
  "velmor_contact_nonmatching_test|tests/velmor_contact_nonmatching_test.cc"
  "velmor_obstacle_distance_test|tests/velmor_obstacle_distance_test.cc"
  "velmor_contact_bricks_test|tests/velmor_contact_bricks_test.cc"
  # src/legacy
  "velmor_modeling_test|tests/velmor_modeling_test.cc,tests/velmor_mdbrick_constraint_test.cc,tests/velmor_legacy_bricks_test.cc,tests/velmor_mdbrick_solve_test.cc"
  "velmor_mdbrick_nonlinear_test|tests/velmor_mdbrick_nonlinear_test.cc,tests/velmor_mdbrick_dynamic_flow_test.cc,tests/velmor_mdbrick_plate_test.cc"
  # interface/core
  "vmi_array_test|tests/vmi_array_test.cc"
  "velmorint_test|tests/velmorint_test.cc"
  "velmorint_misc_test|tests/velmorint_misc_test.cc"
  "velmorint_arrays_test|tests/velmorint_arrays_test.cc"
  "velmorint_workspace_test|tests/velmorint_workspace_test.cc"
  "velmorint_gsparse_test|tests/velmorint_gsparse_test.cc"
  "velmorint_args_test|tests/velmorint_args_test.cc"
  "velmorint_subcommand_test|tests/velmorint_subcommand_test.cc"
  "interface_entry_test|tests/interface_entry_test.cc"
  "velmorint_spmat_util_test|tests/velmorint_spmat_util_test.cc"
  "velmorint_id_tables_test|tests/velmorint_id_tables_test.cc"
  # interface/objects
  "velmorint_asm_test|tests/velmorint_asm_test.cc"
  "velmorint_asm_procedures_test|tests/velmorint_asm_procedures_test.cc"
  "velmorint_fem_test|tests/velmorint_fem_test.cc"
  "velmorint_eltm_test|tests/velmorint_eltm_test.cc"
  "velmorint_mesh_test|tests/velmorint_mesh_test.cc"
  "velmorint_compute_fields_test|tests/velmorint_compute_fields_test.cc"
  "velmorint_mesh_im_test|tests/velmorint_mesh_im_test.cc"
  # interface/commands
  "vm_integ_test|tests/vm_integ_test.cc"
  "vm_util_test|tests/vm_util_test.cc"
  "vm_mesher_object_test|tests/vm_mesher_object_test.cc"
  "vm_model_test|tests/vm_model_test.cc,tests/vm_model_unchanged_test.cc"
  "vm_spmat_test|tests/vm_spmat_test.cc"
  "vm_file_limits_test|tests/vm_file_limits_test.cc"
  "vm_solvers_test|tests/vm_solvers_test.cc"
)

# The layering check: no include points from a lower folder to a higher one.
find_program(VM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VM_PYTHON3 python3 REQUIRED)
# It reads the build's compile commands too: the library's sources are given no folder
# of the gateway or the host.
add_test(NAME layering COMMAND ${VM_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check_layering.py
         ${PROJECT_SOURCE_DIR} --compile-commands ${PROJECT_BINARY_DIR}/compile_commands.json)
# The check itself, on scratch trees of its own.
add_test(NAME check_layering_test COMMAND ${VM_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/check_layering_test.py
         ${PROJECT_SOURCE_DIR})
