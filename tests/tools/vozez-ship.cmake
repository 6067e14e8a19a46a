# The vozez-ship tests run the built tool.
if(TARGET vozez-ship AND TARGET tools_tests)
  add_dependencies(tools_tests vozez-ship)
  target_compile_definitions(tools_tests PRIVATE VOZEZ_SHIP_TOOL="$<TARGET_FILE:vozez-ship>")
endif()
