# vozez_add_map(<target>): after every build of <target> (an executable or a
# shared library built with -g), writes <file base name>.map beside it with
# vozez-mapgen, so that the exception log can resolve addresses to unit,
# procedure and line. The program finds its map as its own file name with the
# extension ".map" (ChangeFileExt(ModuleFileName(...), ".map")).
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
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${mapgen} $<TARGET_FILE:${target}>
            -o $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map
    COMMENT "Writing the map file of ${target}" VERBATIM)
endfunction()
