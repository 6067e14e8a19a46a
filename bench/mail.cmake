# Mail hand-off: composing and piping a message with a 3 MB screenshot and a
# 10 MB log to sendmail, against base64 of the same bytes through a pipe.
vozez_bench(mail LIBS vozez::platform PkgConfig::GMIME)
