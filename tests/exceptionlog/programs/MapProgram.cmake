# A position-independent test program with debug information and its map
# written beside it by vozez-mapgen after every build.
include_guard(GLOBAL)

function(vozez_map_test_program name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE vozez::exceptionlog)
  target_compile_options(${name} PRIVATE -g -O1 -fPIE)
  target_link_options(${name} PRIVATE -pie)
  vozez_warnings(${name})
  vozez_add_map(${name})
endfunction()
