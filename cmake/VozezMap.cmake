# vozez_add_map(<target>): after every build of <target> (an executable or a
# shared library), writes <file base name>.map beside it with vozez-mapgen,
# so that the exception log can resolve addresses to unit, procedure and
# line. The program finds its map as its own file name with the extension
# ".map" (ChangeFileExt(ModuleFileName(...), ".map")).
#
# The map needs the target's DWARF line tables: for a build type whose flags
# have no -g (Release, MinSizeRel, none), the target's own sources get -g1
# (line tables only; the code is the same). A compiler other than GCC or
# clang stops the configuration with what to add. vozez-mapgen runs with
# --require-lines, so a program stripped of its line tables fails the build.
#
# Uses the vozez-mapgen target of this build, the one of an installed package
# (vozez::vozez-mapgen), or the program found on PATH.
function(vozez_add_map target)
  # A target name as the command makes the target wait for the tool's build.
  if(TARGET vozez-mapgen)
    set(mapgen vozez-mapgen)
  elseif(TARGET vozez::vozez-mapgen)
    set(mapgen vozez::vozez-mapgen)
  else()
    find_program(VOZEZ_MAPGEN_EXECUTABLE vozez-mapgen REQUIRED)
    set(mapgen ${VOZEZ_MAPGEN_EXECUTABLE})
  endif()

  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configs "${CMAKE_BUILD_TYPE}")
  endif()
  get_target_property(own ${target} COMPILE_OPTIONS)
  if(NOT own)
    set(own "")
  endif()
  set(debug_flag "(^|[ ;])-g($|[ ;]|[123]|gdb|dwarf|line-tables-only)")
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS} ${own}")
    if(NOT upper STREQUAL "")
      string(APPEND flags " ${CMAKE_CXX_FLAGS_${upper}} ${CMAKE_C_FLAGS_${upper}}")
    endif()
    if(flags MATCHES "${debug_flag}")
      continue()
    endif()
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      message(FATAL_ERROR "vozez_add_map(${target}): the map file needs DWARF line tables, and the build type "
        "'${config}' has no debug information. Add the ${CMAKE_CXX_COMPILER_ID} option that emits DWARF line "
        "tables to the target (GCC and clang: target_compile_options(${target} PRIVATE -g1)).")
    endif()
    if(config STREQUAL "")
      set(label "without a build type")
    else()
      set(label "in build type ${config}")
    endif()
    message(STATUS "vozez_add_map(${target}): adding -g1 ${label} for the line tables of the map file")
    if(multi)
      target_compile_options(${target} PRIVATE $<$<CONFIG:${config}>:-g1>)
    else()
      target_compile_options(${target} PRIVATE -g1)
    endif()
  endforeach()

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${mapgen} $<TARGET_FILE:${target}> --require-lines
            -o $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map
    COMMENT "Writing the map file of ${target}" VERBATIM)
endfunction()
