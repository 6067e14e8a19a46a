# The map tools' tests run vozez-mapgen and vozez-mapinfo on sample programs.
if(TARGET vozez-mapgen AND TARGET vozez-mapinfo)
  add_executable(MapToolsSample ${CMAKE_CURRENT_SOURCE_DIR}/programs/MapToolsSample.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/programs/HelperMapToolsSample.cpp)
  target_compile_options(MapToolsSample PRIVATE -g -O0 -fPIE)
  target_link_options(MapToolsSample PRIVATE -pie)

  # The line sample (code in headers, inlined code, a cold part), built by
  # GCC and clang at -O0 and -O2 outside the project's own flags.
  find_program(VOZEZ_GXX NAMES g++ g++-12)
  find_program(VOZEZ_CLANGXX NAMES clang++-14 clang++)
  find_program(VOZEZ_LLVM_SYMBOLIZER NAMES llvm-symbolizer-14 llvm-symbolizer)
  set(line_sources ${CMAKE_CURRENT_SOURCE_DIR}/programs/lines/LineSample.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/programs/lines/Shapes.cpp)
  set(line_samples "")
  foreach(compiler IN ITEMS VOZEZ_GXX VOZEZ_CLANGXX)
    if(NOT ${compiler})
      continue()
    endif()
    foreach(level IN ITEMS O0 O2)
      set(out ${CMAKE_CURRENT_BINARY_DIR}/LineSample-${compiler}-${level})
      add_custom_command(OUTPUT ${out}
        COMMAND ${${compiler}} -std=c++20 -g -${level} -fPIE -pie ${line_sources} -o ${out}
        DEPENDS ${line_sources} ${CMAKE_CURRENT_SOURCE_DIR}/programs/lines/Shapes.h
        COMMENT "Building the line sample with ${${compiler}} -${level}" VERBATIM)
      list(APPEND line_samples ${out})
    endforeach()
  endforeach()
  add_custom_target(LineSamples DEPENDS ${line_samples})
  list(JOIN line_samples "|" line_sample_list)

  add_dependencies(tools_tests MapToolsSample LineSamples vozez-mapgen vozez-mapinfo)
  target_compile_definitions(tools_tests PRIVATE
    VOZEZ_MAPGEN="$<TARGET_FILE:vozez-mapgen>"
    VOZEZ_MAPINFO="$<TARGET_FILE:vozez-mapinfo>"
    VOZEZ_MAP_SAMPLE="$<TARGET_FILE:MapToolsSample>"
    VOZEZ_LINE_SAMPLES="${line_sample_list}"
    VOZEZ_LLVM_SYMBOLIZER="${VOZEZ_LLVM_SYMBOLIZER}")
endif()

# The README's quick start, built as printed against the installed tree.
if(TARGET vozez-mapgen AND TARGET vozez_exceptionlog)
  add_test(NAME tools.quickstart
    COMMAND ${CMAKE_COMMAND}
      -DREADME=${PROJECT_SOURCE_DIR}/README.md
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/quickstart-prefix
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/quickstart
      -DCXX=${CMAKE_CXX_COMPILER}
      "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
      "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/programs/QuickStart.cmake)
  set_tests_properties(tools.quickstart PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()

# A build type without debug information and a compiler without a known
# line-table option: vozez_add_map stops the configuration with its message.
add_test(NAME tools.map_needs_line_tables
  COMMAND ${CMAKE_COMMAND} -DMAP_MODULE=${PROJECT_SOURCE_DIR}/cmake/VozezMap.cmake
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/nolines -P ${CMAKE_CURRENT_SOURCE_DIR}/programs/NoLineTables.cmake)
set_tests_properties(tools.map_needs_line_tables PROPERTIES TIMEOUT 120)
