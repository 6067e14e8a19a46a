# The registry monitor's tests change the store from another process with
# the built registry tool.
if(TARGET vozez-reg AND TARGET monitors_tests)
  add_dependencies(monitors_tests vozez-reg)
  target_compile_definitions(monitors_tests PRIVATE VOZEZ_REG_TOOL="$<TARGET_FILE:vozez-reg>")
endif()
