# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench fuzz tsan asan clean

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
# run; the round trip last, beside a redis-server it installs if missing, then
# 600110 with the lock-handle table full (p99 against its 10 ms target).
BENCHES := section_bench view_bench datasource_bench registry_bench
bench: deps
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
	rm -rf build build-bench build-fuzz build-tsan build-asan
