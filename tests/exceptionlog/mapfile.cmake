# End to end: a position-independent program with debug information, its map
# written by vozez-mapgen, resolves a known line of a known function.
if(TARGET vozez-mapgen AND COMMAND vozez_add_map)
  include(${CMAKE_CURRENT_LIST_DIR}/programs/MapProgram.cmake)
  vozez_map_test_program(MapFileProgram ${CMAKE_CURRENT_SOURCE_DIR}/programs/MapFileProgram.cpp)
  add_test(NAME exceptionlog.MapFileEndToEnd COMMAND MapFileProgram)
endif()

# The map reader's fuzzer, replayed on its corpus by the ordinary test run.
add_executable(MapFileFuzzReplay ${CMAKE_CURRENT_SOURCE_DIR}/programs/FuzzReplay.cpp
  ${VOZEZ_SOURCE_ROOT}/fuzz/mapfile.cpp)
target_link_libraries(MapFileFuzzReplay PRIVATE vozez::exceptionlog)
vozez_warnings(MapFileFuzzReplay)
add_test(NAME exceptionlog.MapFileFuzzCorpus
  COMMAND MapFileFuzzReplay ${VOZEZ_SOURCE_ROOT}/fuzz/corpus/fuzz_mapfile)
