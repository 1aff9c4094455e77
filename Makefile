# Thin wrappers over the CMake presets. `make demo` runs a real query against
# a local master; `make test` runs every test; `make package` builds the
# Debian packages (and the Windows zip when there is a Windows build).
# netfault: tarnpoll-watch and tarnpoll-master in network namespaces of their
# own, with delay, loss, a partition and dropped connects (skipped when not
# root or without namespaces).
.PHONY: all build demo test check tsan slow-test netfault windows windows-test valgrind \
	fuzz-smoke bench serve-bench package package-windows package-check wheel-check clean

all: build

build:
	@scripts/ensure-deps
	cmake --preset release >/dev/null
	cmake --build --preset release

demo: build
	@scripts/demo

# Unit and end-to-end tests under AddressSanitizer and UBSan, the library's
# thread tests under ThreadSanitizer, the slow group, the same for the
# Windows build under Wine, a memcheck run of every output mode, a short run
# of every fuzz target, the packages (lintian, the unpacked programs and
# every example of the documentation), the Python wheel, then the network
# faults.
test: check tsan slow-test windows-test valgrind fuzz-smoke package-check wheel-check netfault

# With JUNIT_DIR=DIR each CTest run also writes its results as JUnit XML
# into DIR/NAME.xml, where .ci/run counts them.
junit = $(if $(JUNIT_DIR),--output-junit $(abspath $(JUNIT_DIR))/$(1).xml)

# The browser tests of tarnpoll-watch serve: headless Chromium, driven by
# chromedriver through python3-selenium, once through nginx with a
# certificate made by openssl.
BROWSER_PACKAGES = chromium chromium-driver python3-selenium nginx-light openssl
# The Node.js addon, which every build with the tests makes: node-gyp runs
# make, against Node's headers. strace: the test that the client's files are
# synced before their rename.
NODE_PACKAGES = make libnode-dev node-gyp
check:
	@scripts/ensure-deps $(BROWSER_PACKAGES) $(NODE_PACKAGES) strace
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan $(call junit,asan)

# The library on many threads at once, under ThreadSanitizer. Without
# address-space randomisation: some kernels place mappings where the
# sanitizer's shadow memory must go.
tsan:
	@scripts/ensure-deps $(NODE_PACKAGES)
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	setarch $$(uname -m) -R ctest --preset tsan $(call junit,tsan)

# The slow group (label slow): bench/master-attacks --check, the attacks on
# tarnpoll-master beside a well-behaved client; the one with packet loss
# uses a network namespace and nftables (as root; skipped otherwise).
slow-test:
	@scripts/ensure-deps iproute2 nftables $(NODE_PACKAGES)
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset slow $(call junit,slow)

# build/windows/tarnpoll.exe, tarnpoll-json.exe and tarnpoll-master.exe,
# cross-compiled with MinGW-w64. bzip2 comes from Debian's source package:
# the first run downloads it (apt-get source, from this machine's apt
# mirrors, and says so) into build/windows/bzip2-source; later runs use it
# there and need no network. llvm: llvm-dlltool, for the import library
# that MSVC links.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev groff-base llvm
windows:
	@scripts/ensure-deps $(WINDOWS_PACKAGES)
	scripts/fetch-bzip2-source build/windows/bzip2-source
	cmake --preset windows >/dev/null
	cmake --build --preset windows

# The unit tests under Wine, then the end-to-end suite (Linux programs)
# against tarnpoll.exe, and tarnpoll-master.exe against both clients. Each
# CTest run is a Wine session: its prefixes are made (again, when an earlier
# run left one half made) before any test is listed, and every Wine process
# it starts is stopped by its id when it ends, however it ends.
WINE_PREFIX = build/windows/wine-prefix
windows-test: windows
	@scripts/ensure-deps $(NODE_PACKAGES)
	scripts/wine-session $(WINE_PREFIX) -- ctest --preset windows $(call junit,windows)
	cmake --preset asan -DTARNPOLL_WINDOWS_BINARY=$(CURDIR)/build/windows/tarnpoll.exe >/dev/null
	cmake --build --preset asan
	@echo "Left out for the Windows build (tests/e2e/windows-skips.txt):"
	@grep -v '^#' tests/e2e/windows-skips.txt | sed 's/^/  /'
	scripts/wine-session $(WINE_PREFIX) $(WINE_PREFIX)-soak -- \
		ctest --preset windows-e2e $(call junit,windows-e2e)

netfault: check
	@scripts/ensure-deps nftables vde2 iproute2
	scripts/netfault build/asan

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

# strace and systemd (systemd-analyze): the confinement of tarnpoll-watch's
# units.
package-check:
	@scripts/ensure-deps dpkg-dev lintian iproute2 man-db pkgconf strace systemd $(NODE_PACKAGES)
	scripts/package-check

# The Python wheel with libtarnpoll inside, built from this checkout without
# network (python3-build on Debian's setuptools and wheel), installed into a
# fresh venv and tested there; and pip install ./python.
WHEEL_PACKAGES = python3-build python3-venv python3-setuptools python3-wheel
wheel-check: build
	@scripts/ensure-deps $(WHEEL_PACKAGES)
	scripts/wheel-check build/release

bench:
	@scripts/ensure-deps libbenchmark-dev time
	bench/run

# tarnpoll-watch serve on 50 games x 10,000 servers x 30 days, SQLite and
# PostgreSQL: API latency, the page in Chromium, query plans, requests/s.
serve-bench:
	@scripts/ensure-deps $(BROWSER_PACKAGES)
	bench/serve-bench

clean:
	rm -rf build
