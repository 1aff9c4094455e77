# Thin wrappers over the CMake presets. `make demo` runs a real query against
# a local master; `make test` runs every test; `make package` builds the
# Debian packages (and the Windows zip when there is a Windows build).
.PHONY: all build demo test check slow-test windows windows-test valgrind fuzz-smoke bench \
	package package-windows package-check clean

all: build

build:
	@scripts/ensure-deps
	cmake --preset release >/dev/null
	cmake --build --preset release

demo: build
	@scripts/demo

# Unit and end-to-end tests under AddressSanitizer and UBSan, the slow group,
# the same for the Windows build under Wine, a memcheck run of every output
# mode, a short run of every fuzz target, then the packages: lintian, the
# unpacked programs and every example of the documentation.
test: check slow-test windows-test valgrind fuzz-smoke package-check

check:
	@scripts/ensure-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# The slow group (label slow): bench/master-attacks --check, the attacks on
# tarnpoll-master beside a well-behaved client; the one with packet loss
# uses a network namespace and nftables (as root; skipped otherwise).
slow-test:
	@scripts/ensure-deps iproute2 nftables
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset slow

# build/windows/tarnpoll.exe, tarnpoll-json.exe and tarnpoll-master.exe,
# cross-compiled with MinGW-w64 (bzip2 comes from Debian's source package,
# fetched into build/bzip2-source).
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev groff-base
windows:
	@scripts/ensure-deps $(WINDOWS_PACKAGES)
	cmake --preset windows >/dev/null
	cmake --build --preset windows

# The unit tests under Wine, then the end-to-end suite (Linux programs)
# against tarnpoll.exe, and tarnpoll-master.exe against both clients.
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
