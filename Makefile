# The two commands of the README, `make run` and `make test`, and the other
# targets: install, package, bench, asan, tsan.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure programs build test run install package bench fuzz tsan asan clean

all: programs

# tools/install-deps.sh installs what a target needs (only what is missing).
deps:
	@./tools/install-deps.sh test

configure:
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

# The programs alone: no test or benchmark libraries needed.
programs:
	@./tools/install-deps.sh server
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target programs

# Everything, the tests included.
build: deps configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: programs
	@./tools/run-embedded.sh $(BUILD_DIR)

# Installs the programs, the systemd unit and, when the toolkit is there
# (tools/install-deps.sh desktop), the desktop console, the configuration
# library, qlconfig and the help under PREFIX, below DESTDIR when given.
install: programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Two Debian packages for /usr (build-package/*.deb), the same files on
# every machine: vandro-se-server (programs, the service's user, folders and
# unit) and vandro-se-desktop (console, settings dialogs, help, menu entry).
package:
	@./tools/install-deps.sh package
	@cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DQL_TESTS=OFF \
	    -DQL_REQUIRE_DESKTOP=ON >/dev/null
	@cmake --build build-package -j $(JOBS) --target programs
	@cd build-package && cpack -G DEB
	@ls build-package/*.deb

# Each benchmark prints its figures beside a reference measured in the same
# run; the round trip last, beside a redis-server it installs if missing, then
# 600110 with the lock-handle table full (p99 against its 10 ms target).
BENCHES := section_bench view_bench datasource_bench registry_bench
bench:
	@./tools/install-deps.sh bench
	@cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DQL_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target $(BENCHES) QlRDBS qlreg qlbench
	@for b in $(BENCHES); do $(BUILD_DIR)-bench/bin/$$b || exit 1; done
	@./tools/bench-roundtrip.sh $(BUILD_DIR)-bench
	@./tools/bench-full-table.sh $(BUILD_DIR)-bench

# libFuzzer targets under ASan and UBSan, built with clang in their own
# folder, each run for FUZZ_SECONDS on its seed corpus (fuzz/<name>/corpus).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := frame_fuzz session_fuzz section_read_fuzz section_update_fuzz hive_fuzz \
                reg_import_fuzz
fuzz:
	@./tools/install-deps.sh fuzz
	@cmake -S . -B $(BUILD_DIR)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQL_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@./tools/run-fuzz.sh $(BUILD_DIR)-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

tsan:
	@$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS="-DQL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"

asan:
	@$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS="-DQL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-bench build-fuzz build-tsan build-asan build-package
