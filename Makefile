# Thin wrapper over CMake presets. Every target installs what it needs first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
CTEST_ARGS ?=

.PHONY: all deps deps-demo build test sanitize tsan bench fuzz demo package clean

all: build

deps:
	./scripts/install-deps

deps-demo:
	./scripts/install-deps --demo

build: deps
	cmake --preset release
	cmake --build build/release -j $(JOBS)

# Only what the demo runs: the libraries, kmrupload and kmrsim (no tests, no dialogs).
demo: deps-demo
	cmake --preset demo
	cmake --build build/demo -j $(JOBS) --target kmrupload kmrsim
	./scripts/demo build/demo/bin

# Debian packages of the release build in build/release/packages (docs/packaging.md).
package: build
	cmake --build build/release --target package

test: build
	ctest --test-dir build/release --output-on-failure -j $(JOBS) $(CTEST_ARGS)

sanitize: deps
	cmake --preset asan
	cmake --build build/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS) $(CTEST_ARGS)

tsan: deps
	cmake --preset tsan
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0 \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -L threads $(CTEST_ARGS)

bench: deps
	cmake --preset bench
	cmake --build build/bench -j $(JOBS)
	./scripts/run-benchmarks build/bench/bin

fuzz: deps
	cmake --preset fuzz
	cmake --build build/fuzz -j $(JOBS)
	./scripts/run-fuzzers build/fuzz/bin $(FUZZ_SECONDS)

clean:
	rm -rf build
