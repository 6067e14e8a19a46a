# vozez_add_map(<target>): writes <program>.map beside the program after every
# build, with vozez-mapgen, so that the exception log can resolve addresses.
function(vozez_add_map target)
  if(TARGET vozez-mapgen)
    set(_mapgen $<TARGET_FILE:vozez-mapgen>)
  elseif(TARGET vozez::vozez-mapgen)
    set(_mapgen $<TARGET_FILE:vozez::vozez-mapgen>)
  else()
    find_program(_mapgen vozez-mapgen REQUIRED)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${_mapgen} $<TARGET_FILE:${target}> -o $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map
    COMMENT "Writing the map file of ${target}" VERBATIM)
endfunction()
