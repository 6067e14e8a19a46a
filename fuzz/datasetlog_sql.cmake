if(TARGET vozez_datasetlog)
  vozez_fuzzer(datasetlog_sql LIBS vozez::datasetlog)
endif()
