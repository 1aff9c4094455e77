# Thin wrappers over the CMake presets. `make demo` runs a real query against
# a local master; `make test` runs every test.
.PHONY: all build demo test check windows windows-test valgrind fuzz-smoke bench clean

all: build

build:
	@scripts/ensure-deps
	cmake --preset release >/dev/null
	cmake --build --preset release

demo: build
	@scripts/demo

# Unit and end-to-end tests under AddressSanitizer and UBSan, the same for
# the Windows build under Wine, a memcheck run of every output mode, then a
# short run of every fuzz target.
test: check windows-test valgrind fuzz-smoke

check:
	@scripts/ensure-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# build/windows/tarnpoll.exe, cross-compiled with MinGW-w64 (bzip2 comes from
# Debian's source package, fetched into build/bzip2-source).
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev groff-base
windows:
	@scripts/ensure-deps $(WINDOWS_PACKAGES)
	cmake --preset windows >/dev/null
	cmake --build --preset windows

# The unit tests under Wine, then the end-to-end suite (Linux programs)
# against tarnpoll.exe.
windows-test: windows
	ctest --preset windows
	cmake --preset asan -DTARNPOLL_WINDOWS_BINARY=$(CURDIR)/build/windows/tarnpoll.exe >/dev/null
	cmake --build --preset asan
	@echo "Left out for the Windows build (tests/e2e/windows-skips.txt):"
	@grep -v '^#' tests/e2e/windows-skips.txt | sed 's/^/  /'
	ctest --preset windows-e2e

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
