# Map file reader: load time against reading the lines, warm lookups against libdw.
if(TARGET vozez_exceptionlog)
  vozez_bench(mapfile LIBS vozez::exceptionlog PkgConfig::LIBDW)
  if(COMMAND vozez_add_map AND TARGET vozez-mapgen)
    vozez_add_map(bench_mapfile)
  endif()
endif()
