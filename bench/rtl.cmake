vozez_bench(rtl LIBS vozez::host)
