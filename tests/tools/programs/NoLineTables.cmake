# Script run by the tools.map_needs_line_tables test: a Release configuration
# with a compiler for which vozez_add_map knows no line-table option stops
# with a message that says what to add.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/src/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(nolines NONE)
set(CMAKE_CXX_COMPILER_ID OtherCC)
include(${MAP_MODULE})
set(VOZEZ_MAPGEN_EXECUTABLE ${CMAKE_COMMAND})
add_custom_target(app ALL)
vozez_add_map(app)
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -DCMAKE_BUILD_TYPE=Release
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the configuration went on without line tables:\n${out}\n${err}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${err}")
foreach(expected "vozez_add_map(app): the map file needs DWARF line tables" "build type 'Release' has no debug"
                 "target_compile_options(app PRIVATE -g1)")
  string(FIND "${said}" "${expected}" found)
  if(found LESS 0)
    message(FATAL_ERROR "the message lacks \"${expected}\":\n${err}")
  endif()
endforeach()
