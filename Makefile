# The two commands of the README: `make run` and `make test`. Both install what is missing.
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test test-release test-sanitize test-without-postgresql bench fuzz clean

deps:
	@tools/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j$(JOBS)

# The window when a display is there, the headless report otherwise.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then build/app/stratus; \
	else echo "No display: running 'stratus --get-info'"; build/app/stratus --get-info; fi

test: test-release test-sanitize test-without-postgresql

test-release: build
	cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSTRATUS_SANITIZE=ON \
	  -DSTRATUS_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j$(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j$(JOBS)

# A build without the PostgreSQL driver stays working: its libraries and stratus-xml, which
# links no libpq, and the run time's and the mapper's tests (their cases on a server skip);
# Release, no sanitizer, no window program.
test-without-postgresql: deps
	cmake -S . -B build-nopg -DCMAKE_BUILD_TYPE=Release -DSTRATUS_POSTGRESQL=OFF \
	  -DSTRATUS_BUILD_BENCH=OFF -DSTRATUS_BUILD_APP=OFF -DSTRATUS_INSTALL=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-nopg -j$(JOBS) --target runtime_tests mapper_tests stratus-xml
	@! ldd build-nopg/cli/stratus-xml | grep -q libpq || { echo "stratus-xml links libpq"; exit 1; }
	cd build-nopg/tests && ./runtime_tests --gtest_brief=1 && ./mapper_tests --gtest_brief=1

bench: build
	@for b in build/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets, built with clang into build-fuzz.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DSTRATUS_BUILD_FUZZ=ON \
	  -DSTRATUS_BUILD_BENCH=OFF -DSTRATUS_BUILD_APP=OFF >/dev/null
	cmake --build build-fuzz -j$(JOBS)

clean:
	rm -rf build build-asan build-nopg build-fuzz
