# Thin wrappers over the CMake presets. `make demo` runs a real query against
# a local master; `make test` runs every test.
.PHONY: all build demo test check valgrind fuzz-smoke bench clean

all: build

build:
	@scripts/ensure-deps
	cmake --preset release >/dev/null
	cmake --build --preset release

demo: build
	@scripts/demo

# Unit and end-to-end tests under AddressSanitizer and UBSan, a memcheck run
# of every output mode, then a short run of every fuzz target.
test: check valgrind fuzz-smoke

check:
	@scripts/ensure-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

valgrind:
	@scripts/ensure-deps valgrind
	scripts/valgrind-check

fuzz-smoke:
	@scripts/ensure-deps clang libclang-rt-14-dev
	fuzz/run --smoke

bench:
	@scripts/ensure-deps libbenchmark-dev time
	bench/run

clean:
	rm -rf build
