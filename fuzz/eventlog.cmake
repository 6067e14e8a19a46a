# The event log file reader, the PE message-table reader and FormatMessage
# on arbitrary input.
vozez_fuzzer(evt_reader LIBS vozez::platform)
vozez_fuzzer(message_file LIBS vozez::platform)
vozez_fuzzer(format_message LIBS vozez::platform)
