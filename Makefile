# Thin wrappers over the CMake presets. `make demo` runs a real query against
# a local master; `make test` runs every test; `make package` builds the
# Debian packages (and the Windows zip when there is a Windows build).
.PHONY: all build demo test check valgrind fuzz-smoke bench package package-windows package-check clean

all: build

build:
	@scripts/ensure-deps
	cmake --preset release >/dev/null
	cmake --build --preset release

demo: build
	@scripts/demo

# Unit and end-to-end tests under AddressSanitizer and UBSan, a memcheck run
# of every output mode, a short run of every fuzz target, then the packages:
# lintian, the unpacked programs and every example of the documentation.
test: check valgrind fuzz-smoke package-check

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

# Debian packages in build/package/packages, then the Windows zip.
package:
	@scripts/ensure-deps dpkg-dev
	scripts/package
	@$(MAKE) --no-print-directory package-windows

# The zip of the Windows build (tarnpoll-<version>-win64.zip), made by CPack
# in build/windows; skipped until that build exists.
package-windows:
	@if [ -d build/windows ]; then \
		cmake --build build/windows && (cd build/windows && cpack -G ZIP); \
	else \
		echo "package-windows: no build/windows, no zip"; \
	fi

package-check:
	@scripts/ensure-deps dpkg-dev lintian iproute2 man-db
	scripts/package-check

bench:
	@scripts/ensure-deps libbenchmark-dev time
	bench/run

clean:
	rm -rf build
