# The monitors: notification latency against the platform floors, idle
# wake-ups, and a burst of changes while the main thread is busy.
vozez_bench(monitors LIBS vozez::monitors)
