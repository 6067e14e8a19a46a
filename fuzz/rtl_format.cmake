vozez_fuzzer(rtl_format LIBS vozez::host)
