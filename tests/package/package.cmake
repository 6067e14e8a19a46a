# A program that links the suite's static libraries and names none of the
# suite's classes: it reads a form file given on its command line.
add_executable(FormByName ${CMAKE_CURRENT_SOURCE_DIR}/programs/FormByName.cpp)
target_link_libraries(FormByName PRIVATE vozez::package)
vozez_warnings(FormByName)
add_dependencies(package_tests FormByName)
get_target_property(package_type vozez_package TYPE)
target_compile_definitions(package_tests PRIVATE
  VOZEZ_FORM_BY_NAME="$<TARGET_FILE:FormByName>"
  VOZEZ_PACKAGE_STATIC=$<STREQUAL:${package_type},STATIC_LIBRARY>)

# vozez-inspect runs on form files and writes bitmaps.
if(TARGET vozez-inspect)
  add_dependencies(package_tests vozez-inspect)
  target_compile_definitions(package_tests PRIVATE VOZEZ_INSPECT="$<TARGET_FILE:vozez-inspect>")
endif()
