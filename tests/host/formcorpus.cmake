# The form-file tests: the sample form embedded as a resource, and the
# fuzzer's seed corpus replayed through the reader.
vozez_add_resources(host_tests NAME streaming_tests FILES ${CMAKE_CURRENT_LIST_DIR}/data/SampleForm.txt)
target_compile_definitions(host_tests PRIVATE
  VOZEZ_FORM_CORPUS_DIR="${VOZEZ_SOURCE_ROOT}/fuzz/corpus/fuzz_form_reader")
