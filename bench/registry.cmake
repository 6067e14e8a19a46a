# Registry change notification latency against a raw inotify round trip.
vozez_bench(registry LIBS vozez::platform)
