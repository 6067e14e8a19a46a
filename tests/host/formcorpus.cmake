# The form-file tests: the sample form embedded as a resource (and a text in
# a static library, which must reach the program although nothing names it),
# and the fuzzer's seed corpus replayed through the reader.
vozez_add_resources(host_tests NAME streaming_tests FILES ${CMAKE_CURRENT_LIST_DIR}/data/SampleForm.txt)
add_library(vozez_test_resources STATIC)
target_link_libraries(vozez_test_resources PUBLIC vozez::host)
vozez_add_resources(vozez_test_resources NAME static_tests FILES GREETING=${CMAKE_CURRENT_LIST_DIR}/data/Greeting.txt)
target_link_libraries(host_tests PRIVATE vozez_test_resources)
target_compile_definitions(host_tests PRIVATE
  VOZEZ_FORM_CORPUS_DIR="${VOZEZ_SOURCE_ROOT}/fuzz/corpus/fuzz_form_reader")
