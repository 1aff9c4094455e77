# Thin wrappers over the CMake presets. `make demo` runs a real query against
# a local master; `make test` runs every test.
.PHONY: all build demo test check fuzz-smoke bench clean

all: build

build:
	@scripts/ensure-deps
	cmake --preset release >/dev/null
	cmake --build --preset release

demo: build
	@scripts/demo

# Unit and end-to-end tests under AddressSanitizer and UBSan, then a short run
# of every fuzz target.
test: check fuzz-smoke

check:
	@scripts/ensure-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

fuzz-smoke:
	@scripts/ensure-deps clang libclang-rt-14-dev
	fuzz/run --smoke

bench:
	@scripts/ensure-deps libbenchmark-dev time
	bench/run

clean:
	rm -rf build
