# Form files and hexadecimal formatting: costs that must grow linearly with
# the input, each reported as a ratio against a smaller input in the same run.
vozez_bench(forms LIBS vozez::host)
