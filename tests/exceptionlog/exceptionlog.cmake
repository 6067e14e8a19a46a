# End to end: a position-independent program with debug information and a
# map from vozez-mapgen logs an exception thrown in a click handler.
if(TARGET vozez-mapgen AND COMMAND vozez_add_map)
  add_executable(ExceptionLogProgram ${CMAKE_CURRENT_SOURCE_DIR}/programs/ExceptionLogProgram.cpp)
  target_link_libraries(ExceptionLogProgram PRIVATE vozez::exceptionlog)
  target_compile_options(ExceptionLogProgram PRIVATE -g -O1 -fPIE)
  target_link_options(ExceptionLogProgram PRIVATE -pie)
  vozez_warnings(ExceptionLogProgram)
  vozez_add_map(ExceptionLogProgram)
  add_dependencies(exceptionlog_tests ExceptionLogProgram)
  target_compile_definitions(exceptionlog_tests PRIVATE
    VOZEZ_EXCEPTIONLOG_PROGRAM="$<TARGET_FILE:ExceptionLogProgram>")
endif()
