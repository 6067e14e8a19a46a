# End to end: a position-independent program with debug information and a
# map from vozez-mapgen logs an exception thrown in a click handler.
if(TARGET vozez-mapgen AND COMMAND vozez_add_map)
  include(${CMAKE_CURRENT_LIST_DIR}/programs/MapProgram.cmake)
  vozez_map_test_program(ExceptionLogProgram ${CMAKE_CURRENT_SOURCE_DIR}/programs/ExceptionLogProgram.cpp)
  add_dependencies(exceptionlog_tests ExceptionLogProgram)
  target_compile_definitions(exceptionlog_tests PRIVATE
    VOZEZ_EXCEPTIONLOG_PROGRAM="$<TARGET_FILE:ExceptionLogProgram>")
endif()
# Hardware faults: the same program built with and without fault exceptions.
if(TARGET vozez-mapgen AND COMMAND vozez_add_map AND COMMAND vozez_fault_exceptions)
  vozez_map_test_program(FaultProgram ${CMAKE_CURRENT_SOURCE_DIR}/programs/FaultProgram.cpp)
  vozez_fault_exceptions(FaultProgram)
  vozez_map_test_program(FaultProgramPlain ${CMAKE_CURRENT_SOURCE_DIR}/programs/FaultProgram.cpp)
  add_dependencies(exceptionlog_tests FaultProgram FaultProgramPlain)
  target_compile_definitions(exceptionlog_tests PRIVATE
    VOZEZ_FAULT_PROGRAM="$<TARGET_FILE:FaultProgram>"
    VOZEZ_FAULT_PROGRAM_PLAIN="$<TARGET_FILE:FaultProgramPlain>")
endif()
