if(TARGET vozez_datasetlog)
  vozez_bench(datasetlog LIBS vozez::datasetlog)
endif()
