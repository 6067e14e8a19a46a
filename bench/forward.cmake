vozez_bench(forward LIBS vozez::logcore)
