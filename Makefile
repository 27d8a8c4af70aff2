# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench tsan asan clean

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@./tools/run-embedded.sh $(BUILD_DIR)

# Each benchmark prints its figures beside a reference measured in the same
# run; the round trip last, beside a redis-server it installs if missing.
BENCHES := section_bench view_bench datasource_bench registry_bench
bench: deps
	@cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DQL_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target $(BENCHES) QlRDBS qlreg qlbench
	@for b in $(BENCHES); do $(BUILD_DIR)-bench/bin/$$b || exit 1; done
	@./tools/bench-roundtrip.sh $(BUILD_DIR)-bench

tsan:
	@$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS="-DQL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"

asan:
	@$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS="-DQL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-bench build-tsan build-asan
