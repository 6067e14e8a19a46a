# The floors of the host framework: no unit includes one above it, in the
# order of the table in ARCHITECTURE.md. The second test shows the checker
# reports the faults it is for.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME host.layering
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/layering.py ${PROJECT_SOURCE_DIR})
add_test(NAME host.layering.self_test
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/layering.py --self-test)
set_tests_properties(host.layering host.layering.self_test PROPERTIES TIMEOUT 60)
