# Thin wrappers over the CMake presets. `make demo` runs a real query against
# a local master; `make demo-watch` serves the recorder's pages on a month of
# history until Ctrl-C; `make test` runs every test; `make package` builds the
# Debian packages (and the Windows zip when there is a Windows build).
# netfault: tarnpoll-watch and tarnpoll-master in network namespaces of their
# own, with delay, loss, a partition and dropped connects (skipped when not
# root or without namespaces).
.PHONY: all build demo demo-watch test test-deps test-legs asan-build check tsan-build tsan slow-test \
	netfault windows windows-test windows-unit-test windows-e2e-test valgrind-build valgrind \
	fuzz-build fuzz-smoke bench serve-bench package package-build package-windows package-check \
	wheel-check clean

all: build

build:
	@scripts/ensure-deps
	cmake --preset release >/dev/null
	cmake --build --preset release

demo: build
	@scripts/demo

# tarnpoll-watch's pages on a month of history and a live master whose
# sample moves, until Ctrl-C.
demo-watch: build
	@scripts/demo-watch

# Unit and end-to-end tests under AddressSanitizer and UBSan, the library's
# thread tests under ThreadSanitizer, the slow group, the same for the
# Windows build under Wine, a memcheck run of every output mode, a short run
# of every fuzz target, the packages (lintian, the unpacked programs and
# every example of the documentation), the Python wheel, and the network
# faults.
#
# The legs run side by side (make -j$(TEST_LEGS), each leg's output whole when
# it ends, the other legs going on when one fails): first every package any
# of them needs, in one install; then the asan build, and beside it the
# other builds one after the other (windows, package, fuzz, tsan, debug:
# those whose tests take longest first, at a lower priority than the asan
# build, which most legs wait for); each leg's tests start as soon as its
# build is made. Every tree is built once, with only what its leg needs.
TEST_LEGS_RUN = check tsan slow-test windows-test valgrind fuzz-smoke package-check wheel-check \
	netfault
test:
	@$(MAKE) --no-print-directory test-deps
	@$(MAKE) --no-print-directory -k -j$(TEST_LEGS) --output-sync=target test-legs
test-legs: $(TEST_LEGS_RUN)

NPROC := $(shell nproc)
# Legs at once in make test: enough for a build beside the asan build and
# the tests of the legs built already, some of which wait for each other
# (suite, below); on two cores four, as more would only take the
# processors from each other.
TEST_LEGS ?= $(shell n=$(NPROC); echo $$(( n + 2 < 8 ? n + 2 : 8 )))
# Inside make test.
test_run := $(filter test-legs,$(MAKECMDGOALS))
# CTest runs as many tests at once as there are cores; in make test each
# build runs as many compilers (the other builds beside the asan build at a
# lower priority).
ctest_jobs = -j $(NPROC)
# In make test, with the legs side by side on a loaded machine, a test that
# fails runs once more before it counts as failed; its first failure stays
# in the log (CTest prints both runs), to be looked at, not hidden.
ctest_retry = $(if $(test_run),--repeat until-pass:2)
build_jobs = $(if $(test_run),-j $(NPROC))
later = $(if $(test_run),nice -n 10)
# A step that says how long it took (scripts/step-time; .ci/run prints the
# table of them).
step = @scripts/step-time '$(1)'
# The large CTest runs (asan, the Windows unit tests, the Windows end-to-end
# suite) take every core, and Wine's programs start too slowly for their
# tests' waits on a machine that also runs another of them: one of these
# runs at a time, the others wait for it (the time of a step is from its
# start).
suite = @mkdir -p build && flock build/.ctest-suite scripts/step-time '$(1)'

ifneq ($(test_run),)
# The builds beside the asan build, one after the other.
package-build: | windows
fuzz-build: | package-build
tsan-build: | fuzz-build
valgrind-build: | tsan-build
endif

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
# The build tree of make check, slow-test, netfault and the end-to-end suite
# against the Windows build (which, with make windows-test or make test,
# adds its tests to it).
asan_packages = $(BROWSER_PACKAGES) $(NODE_PACKAGES) strace
asan_windows = $(if $(filter windows-test windows-e2e-test test-legs,$(MAKECMDGOALS)), \
	-DTARNPOLL_WINDOWS_BINARY=$(CURDIR)/build/windows/tarnpoll.exe)
asan-build:
	@scripts/ensure-deps $(asan_packages)
	cmake --preset asan $(asan_windows) >/dev/null
	$(call step,asan build) cmake --build --preset asan $(build_jobs)

check: asan-build
	$(call suite,asan tests) ctest --preset asan $(ctest_jobs) $(ctest_retry) $(call junit,asan)

# The library on many threads at once, under ThreadSanitizer. Without
# address-space randomisation: some kernels place mappings where the
# sanitizer's shadow memory must go.
tsan_packages = $(NODE_PACKAGES)
tsan-build:
	@scripts/ensure-deps $(tsan_packages)
	cmake --preset tsan >/dev/null
	$(call step,tsan build) $(later) cmake --build --preset tsan $(build_jobs)

tsan: tsan-build
	$(call step,tsan tests) setarch $$(uname -m) -R ctest --preset tsan $(call junit,tsan)

# The slow group (label slow): bench/master-attacks --check, the attacks on
# tarnpoll-master beside a well-behaved client; the one with packet loss
# uses a network namespace and nftables (as root; skipped otherwise).
slow_packages = iproute2 nftables
slow-test: asan-build
	@scripts/ensure-deps $(slow_packages)
	$(call step,slow tests) ctest --preset slow $(ctest_retry) $(call junit,slow)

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
	$(call step,windows build) $(later) cmake --build --preset windows $(build_jobs)

# The unit tests under Wine (windows-unit-test), then the end-to-end suite
# (Linux programs) against tarnpoll.exe, and tarnpoll-master.exe against
# both clients (windows-e2e-test, on the asan build). Each CTest run is a
# Wine session: its prefixes are made (again, when an earlier run left one
# half made) before any test is listed, and every Wine process it starts is
# stopped by its id when it ends, however it ends. The two share a prefix,
# so the second waits for the first.
WINE_PREFIX = build/windows/wine-prefix
windows-test: windows-unit-test windows-e2e-test

windows-unit-test: windows
	$(call suite,windows unit tests) scripts/wine-session $(WINE_PREFIX) -- \
		ctest --preset windows $(ctest_jobs) $(ctest_retry) $(call junit,windows)

windows-e2e-test: windows asan-build | windows-unit-test
	@echo "Left out for the Windows build (tests/e2e/windows-skips.txt):"
	@grep -v '^#' tests/e2e/windows-skips.txt | sed 's/^/  /'
	$(call suite,windows e2e tests) scripts/wine-session $(WINE_PREFIX) $(WINE_PREFIX)-soak -- \
		ctest --preset windows-e2e $(ctest_jobs) $(ctest_retry) $(call junit,windows-e2e)

netfault_packages = nftables vde2 iproute2
netfault: asan-build
	@scripts/ensure-deps $(netfault_packages)
	$(call step,netfault) scripts/netfault build/asan

# The client and the master of the debug preset, for memcheck.
valgrind_packages = valgrind
valgrind-build:
	@scripts/ensure-deps $(valgrind_packages)
	cmake --preset debug >/dev/null
	$(call step,debug build) $(later) cmake --build --preset debug $(build_jobs)

valgrind: valgrind-build
	$(call step,valgrind) scripts/valgrind-check

# The fuzz targets of the fuzz preset (clang), and their seeds' writer.
fuzz_packages = clang libclang-rt-14-dev
fuzz-build:
	@scripts/ensure-deps $(fuzz_packages)
	cmake --preset fuzz >/dev/null
	$(call step,fuzz build) $(later) cmake --build --preset fuzz $(build_jobs)

fuzz-smoke: fuzz-build
	$(call step,fuzz smoke) fuzz/run --smoke

# Debian packages in build/package/packages, then the Windows zip.
package: package-build
	@$(MAKE) --no-print-directory package-windows

# The build with Debian's flags and the Debian packages.
package_packages = dpkg-dev
package-build:
	@scripts/ensure-deps $(package_packages)
	$(call step,package build) $(later) scripts/package $(build_jobs)

# The zip of the Windows build (tarnpoll-<version>-win64.zip), made by CPack
# in build/windows; skipped until that build exists.
package-windows:
	@if [ -d build/windows ]; then \
		cmake --build build/windows && (cd build/windows && cpack -G ZIP); \
	else \
		echo "package-windows: no build/windows, no zip"; \
	fi

# strace and systemd (systemd-analyze): the confinement of tarnpoll-watch's
# units. In make test after the Windows build, so that the zip is checked
# too.
package_check_packages = dpkg-dev lintian iproute2 man-db pkgconf strace systemd $(NODE_PACKAGES)
package-check: package-build $(if $(test_run),windows)
	@scripts/ensure-deps $(package_check_packages)
	$(call step,package checks) scripts/package-check --built

# The Python wheel with libtarnpoll inside, built from this checkout without
# network (python3-build on Debian's setuptools and wheel), installed into a
# fresh venv and tested there; and pip install ./python.
# The tests' tarnpoll-master and tarnpoll are those of the release build; in
# make test those of the asan build, which every other leg has already.
WHEEL_PACKAGES = python3-build python3-venv python3-setuptools python3-wheel
wheel_programs = $(if $(test_run),asan-build,build)
wheel-check: $(wheel_programs)
	@scripts/ensure-deps $(WHEEL_PACKAGES)
	$(call step,wheel checks) scripts/wheel-check build/$(if $(test_run),asan,release)

bench:
	@scripts/ensure-deps libbenchmark-dev time
	bench/run

# tarnpoll-watch serve on 50 games x 10,000 servers x 30 days, SQLite and
# PostgreSQL: API latency, the page in Chromium, query plans, requests/s.
serve-bench:
	@scripts/ensure-deps $(BROWSER_PACKAGES)
	bench/serve-bench

# Every package that a leg of make test needs, in one install before the
# legs start (each target installs its own again only when one is missing).
test-deps:
	@scripts/ensure-deps $(asan_packages) $(tsan_packages) $(slow_packages) $(WINDOWS_PACKAGES) \
		$(netfault_packages) $(valgrind_packages) $(fuzz_packages) $(package_packages) \
		$(package_check_packages) $(WHEEL_PACKAGES)

clean:
	rm -rf build
