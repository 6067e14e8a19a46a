# End to end: a position-independent program with debug information, its map
# written by vozez-mapgen, resolves a known line of a known function.
if(TARGET vozez-mapgen AND COMMAND vozez_add_map)
  add_executable(MapFileProgram ${CMAKE_CURRENT_SOURCE_DIR}/programs/MapFileProgram.cpp)
  target_link_libraries(MapFileProgram PRIVATE vozez::exceptionlog)
  target_compile_options(MapFileProgram PRIVATE -g -O1 -fPIE)
  target_link_options(MapFileProgram PRIVATE -pie)
  vozez_warnings(MapFileProgram)
  vozez_add_map(MapFileProgram)
  add_test(NAME exceptionlog.MapFileEndToEnd COMMAND MapFileProgram)
endif()
