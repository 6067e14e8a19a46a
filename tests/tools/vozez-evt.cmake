# The vozez-evt tests run the built tool.
if(TARGET vozez-evt AND TARGET tools_tests)
  add_dependencies(tools_tests vozez-evt)
  target_compile_definitions(tools_tests PRIVATE VOZEZ_EVT_TOOL="$<TARGET_FILE:vozez-evt>")
endif()
