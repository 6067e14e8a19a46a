# The event log: reporting against a locked append, reading position n
# against position 0 in a large log, and message expansion.
vozez_bench(eventlog LIBS vozez::platform)
target_compile_definitions(bench_eventlog PRIVATE
  VOZEZ_MESSAGE_DLL="${VOZEZ_SOURCE_ROOT}/fuzz/corpus/fuzz_message_file/messages-U.dll")
