# The map tools' tests run vozez-mapgen and vozez-mapinfo on a sample program.
if(TARGET vozez-mapgen AND TARGET vozez-mapinfo)
  add_executable(MapToolsSample ${CMAKE_CURRENT_SOURCE_DIR}/programs/MapToolsSample.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/programs/HelperMapToolsSample.cpp)
  target_compile_options(MapToolsSample PRIVATE -g -O0 -fPIE)
  target_link_options(MapToolsSample PRIVATE -pie)
  add_dependencies(tools_tests MapToolsSample vozez-mapgen vozez-mapinfo)
  target_compile_definitions(tools_tests PRIVATE
    VOZEZ_MAPGEN="$<TARGET_FILE:vozez-mapgen>"
    VOZEZ_MAPINFO="$<TARGET_FILE:vozez-mapinfo>"
    VOZEZ_MAP_SAMPLE="$<TARGET_FILE:MapToolsSample>")
endif()
