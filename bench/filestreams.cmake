vozez_bench(filestreams LIBS vozez::host)
