# The two commands of the README, `make run` and `make test`, and the other
# targets: install, package, bench, asan, tsan.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure programs build test run install package bench tsan asan clean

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

# Installs the programs, the configuration library (when built) and the
# systemd unit under PREFIX, below DESTDIR when given.
install: programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# A Debian package (build-package/*.deb) for /usr, with the service's user,
# folders and unit.
package:
	@./tools/install-deps.sh server
	@cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DQL_TESTS=OFF >/dev/null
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

tsan:
	@$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS="-DQL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"

asan:
	@$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS="-DQL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-bench build-tsan build-asan build-package
