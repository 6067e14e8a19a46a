vozez_fuzzer(bmp_reader LIBS vozez::host)
