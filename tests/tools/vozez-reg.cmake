# The vozez-reg tests run the built tool.
if(TARGET vozez-reg AND TARGET tools_tests)
  add_dependencies(tools_tests vozez-reg)
  target_compile_definitions(tools_tests PRIVATE VOZEZ_REG_TOOL="$<TARGET_FILE:vozez-reg>")
endif()
