# The event log fuzzers, replayed on their corpora by the ordinary test run.
foreach(fuzzer evt_reader message_file format_message)
  add_executable(${fuzzer}_replay ${VOZEZ_SOURCE_ROOT}/tests/exceptionlog/programs/FuzzReplay.cpp
    ${VOZEZ_SOURCE_ROOT}/fuzz/${fuzzer}.cpp)
  target_link_libraries(${fuzzer}_replay PRIVATE vozez::platform)
  vozez_warnings(${fuzzer}_replay)
  add_test(NAME platform.${fuzzer}_corpus
    COMMAND ${fuzzer}_replay ${VOZEZ_SOURCE_ROOT}/fuzz/corpus/fuzz_${fuzzer})
  set_tests_properties(platform.${fuzzer}_corpus PROPERTIES TIMEOUT 120)
endforeach()
