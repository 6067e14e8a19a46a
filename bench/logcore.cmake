vozez_bench(logcore LIBS vozez::logcore)
