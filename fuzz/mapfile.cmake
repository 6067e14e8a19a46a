# The map file reader on arbitrary file contents.
if(TARGET vozez_exceptionlog)
  vozez_fuzzer(mapfile LIBS vozez::exceptionlog)
endif()
