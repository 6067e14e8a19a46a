# The form-file reader: arbitrary text read into the sample component classes
# of the tests; whatever reads must write and read back the same.
vozez_fuzzer(form_reader LIBS vozez::host)
target_sources(fuzz_form_reader PRIVATE ${VOZEZ_SOURCE_ROOT}/tests/host/StreamingSample.cpp)
target_include_directories(fuzz_form_reader PRIVATE ${VOZEZ_SOURCE_ROOT}/tests/host)
