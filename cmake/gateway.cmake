# The Vudavo side: gateway table, command gateway and value conversions.
add_library(vm_gateway OBJECT
  gateway/scivelmor_c.cc
  gateway/vmx_vudavo.cc
  gateway/vmx_common.cc
)
list(APPEND VM_OBJECT_LIBS vm_gateway)
list(APPEND VM_TESTS "vmx_conversion_test|tests/vmx_conversion_test.cc")
list(APPEND VM_TESTS "gateway_test|tests/gateway_test.cc")
