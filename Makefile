# The two front-door commands:
#   make run    build and run the handoff integration suite, then the contract cases, against
#               the bundled zell
#   make test   build and run every test executable through CTest
# and beside them:
#   make test-windows   cross-build for Windows with mingw-w64 and run every test under Wine
#   make bench          build the benchmarks and print their figures (see bench/README.md)
#   make fuzz           run each libFuzzer target for FUZZ_SECONDS (see fuzz/README.md)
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

NATIVE_PACKAGES := cmake ninja-build g++ make nlohmann-json3-dev
WINDOWS_PACKAGES := $(NATIVE_PACKAGES) g++-mingw-w64-x86-64-posix wine wine64
BENCH_PACKAGES := $(NATIVE_PACKAGES) libbenchmark-dev python3 hyperfine
FUZZ_PACKAGES := cmake ninja-build clang-14 libclang-rt-14-dev nlohmann-json3-dev

.PHONY: all run test test-windows bench fuzz deps configure build clean

all: test

deps:
	@scripts/ensure-packages.sh $(NATIVE_PACKAGES)

configure: deps
	cmake --preset $(PRESET) -DZELL_WARNINGS_AS_ERRORS=$(WERROR)

build: configure
	cmake --build --preset $(PRESET)

# Both programs run whatever the first one says; the target fails when either did.
run: build
	@status=0; \
	build/$(PRESET)/tests/handoff_integration/handoff_integration || status=1; \
	build/$(PRESET)/tests/handoff_contract/handoff_contract || status=1; \
	exit $$status

test: build
	ctest --preset $(PRESET) $(CTEST_ARGS)

test-windows:
	@scripts/ensure-packages.sh $(WINDOWS_PACKAGES)
	cmake --preset windows -DZELL_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build --preset windows
	scripts/test-windows.sh build/windows -j2 $(CTEST_ARGS)

bench:
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)
	cmake --preset bench -DZELL_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build --preset bench --target bench_programs
	build/bench/bench/bench_path_equality
	bench/run.sh build/bench
	build/bench/bench/bench_messaging build/bench/zell/zell.exe $(BASELINE_ZELL)
	bench/suite_wall_time.sh build/bench

fuzz:
	@scripts/ensure-packages.sh $(FUZZ_PACKAGES)
	scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
