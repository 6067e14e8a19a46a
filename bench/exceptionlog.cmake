# Exception log: from an exception escaping an event handler to its record in
# the file, against WriteAsString of a text of the same size.
if(TARGET vozez_exceptionlog)
  vozez_bench(exceptionlog LIBS vozez::exceptionlog)
  if(COMMAND vozez_add_map AND TARGET vozez-mapgen)
    vozez_add_map(bench_exceptionlog)
  endif()
endif()
