# The two front-door commands:
#   make run    build and run the handoff integration suite, then the contract cases, against
#               the bundled zell
#   make test   build and run every test executable through CTest
# and beside them:
#   make test-windows   cross-build for Windows with mingw-w64 and run every test under Wine
#   make bench          build the benchmarks and print their figures (see bench/README.md)
#   make fuzz           run each libFuzzer target for FUZZ_SECONDS (see fuzz/README.md)
#   make format-check   check every C++ source against .clang-format (make format: fix them)
# All install missing Debian packages first (as root, or through sudo).
#
# WERROR=ON turns compiler warnings into errors (CI sets it). PRESET picks the build: release
# (default), dev (AddressSanitizer + UndefinedBehaviorSanitizer) or tsan (ThreadSanitizer).
# CTEST_ARGS are passed to ctest, e.g. CTEST_ARGS="-LE case" to skip the one-case-per-test
# registrations, which run the same cases again one by one.

WERROR ?= OFF
PRESET ?= release
CTEST_ARGS ?=
FUZZ_SECONDS ?= 60
# A zell.exe to set beside the bundled one in the messaging benchmark (bench/README.md).
BASELINE_ZELL ?=

NATIVE_PACKAGES := cmake ninja-build g++ make nlohmann-json3-dev libxml2-utils
WINDOWS_PACKAGES := $(NATIVE_PACKAGES) g++-mingw-w64-x86-64-posix wine wine64
BENCH_PACKAGES := $(NATIVE_PACKAGES) libbenchmark-dev python3 hyperfine
FUZZ_PACKAGES := cmake ninja-build clang-14 libclang-rt-14-dev nlohmann-json3-dev
FORMAT_PACKAGES := clang-format-14

.PHONY: all run test test-windows bench fuzz format-check format deps configure build clean

all: test

deps:
	@scripts/ensure-packages.sh $(NATIVE_PACKAGES)

configure: deps
	cmake --preset $(PRESET) -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR)

build: configure
	cmake --build --preset $(PRESET)

# The suites `make run` builds and runs, each tests/<suite>/<suite>; building one builds the
# tool it judges. Every suite runs, and the run fails if one of them does.
RUN_SUITES := handoff_integration handoff_contract

run: configure
	cmake --build --preset $(PRESET) --target $(RUN_SUITES)
	@status=0; for suite in $(RUN_SUITES); do \
	    build/$(PRESET)/tests/$$suite/$$suite || status=$$?; \
	done; exit $$status

test: build
	ctest --preset $(PRESET) $(CTEST_ARGS)

test-windows:
	@scripts/ensure-packages.sh $(WINDOWS_PACKAGES)
	cmake --preset windows -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR)
	cmake --build --preset windows
	scripts/test-windows.sh build/windows -j2 $(CTEST_ARGS)

bench:
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)
	cmake --preset bench -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR)
	cmake --build --preset bench --target bench_programs
	build/bench/bench/bench_path_equality
	bench/run.sh build/bench
	build/bench/bench/bench_messaging build/bench/zell/zell.exe $(BASELINE_ZELL)
	bench/suite_wall_time.sh build/bench

fuzz:
	@scripts/ensure-packages.sh $(FUZZ_PACKAGES)
	scripts/fuzz.sh $(FUZZ_SECONDS)

format-check:
	@scripts/ensure-packages.sh $(FORMAT_PACKAGES)
	scripts/check-format.sh

format:
	@scripts/ensure-packages.sh $(FORMAT_PACKAGES)
	scripts/check-format.sh --fix

clean:
	rm -rf build
