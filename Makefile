# The two set-up commands: `make demo` and `make test`. Both install what is
# missing first (scripts/install-deps), then configure and build.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps demo test test-asan test-tsan bench fuzz build build-asan clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

demo: build
	cd build/dev/examples && ./vozez-demo

test: build
	ctest --preset dev

test-asan: build-asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

bench: build
	@for b in $$(find build/dev/bench -maxdepth 1 -name 'bench_*' -type f -executable | sort); do \
	  echo "== $$b"; $$b --benchmark_counters_tabular=true || exit 1; \
	done

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do \
	  n=$$(basename $$f); mkdir -p build/fuzz/corpus/$$n; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$n fuzz/corpus/$$n || exit 1; \
	done

clean:
	rm -rf build
