# The exception-address tests resolve the test's own functions by name.
set_target_properties(host_tests PROPERTIES ENABLE_EXPORTS ON)
target_link_libraries(host_tests PRIVATE ${CMAKE_DL_LIBS})

# A program that links the host library but refers to nothing in it.
add_executable(rtl_hook_probe ${CMAKE_CURRENT_SOURCE_DIR}/probes/RtlHookProbe.cpp)
target_link_libraries(rtl_hook_probe PRIVATE vozez::host ${CMAKE_DL_LIBS})
set_target_properties(rtl_hook_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  ENABLE_EXPORTS ON)
add_dependencies(host_tests rtl_hook_probe)
