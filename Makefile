# The two front-door commands:
#   make run    build and run the handoff integration suite against the bundled zell
#   make test   build and run every test executable through CTest
# Both install missing Debian packages first (as root, or through sudo).
#
# WERROR=ON turns compiler warnings into errors (CI sets it).

WERROR ?= OFF
PRESET ?= release

NATIVE_PACKAGES := cmake ninja-build g++ make nlohmann-json3-dev

.PHONY: all run test deps configure build clean

all: test

deps:
	@scripts/ensure-packages.sh $(NATIVE_PACKAGES)

configure: deps
	cmake --preset $(PRESET) -DZELL_WARNINGS_AS_ERRORS=$(WERROR)

build: configure
	cmake --build --preset $(PRESET)

run: build
	build/$(PRESET)/tests/handoff_integration/handoff_integration

test: build
	ctest --preset $(PRESET)

clean:
	rm -rf build
