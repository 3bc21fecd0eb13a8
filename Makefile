# Thin wrapper over CMake/Ninja. `make run` and `make test` do all the set-up; `make` alone
# lists the targets.
BUILD_DIR ?= build
SAN_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
# `make fuzz` runs every target FUZZ_SECONDS, FUZZ_JOBS at a time; `make fuzz-smoke` briefly (CI).
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
FUZZ_JOBS ?= 4
# `make test T=<regex>`: only the tests whose names match (passed to ctest -R).
T ?=

# Run as root in a checkout another user owns, a build folder is given back to that user
# afterwards, so the owner's next build still works.
GIVE_BACK = bash scripts/give-back

CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) $(if $(T),-R '$(T)')
# A T that matches no test name fails with one line instead of passing with nothing run.
CHECK_T = $(if $(T),@ctest --test-dir $(1) -N -R '$(T)' | grep -q '^ *Test *\#' || \
  { echo "make: no test name matches T='$(T)' (\`ctest --test-dir $(1) -N\` lists them)"; exit 1; })

.DEFAULT_GOAL := help
.PHONY: help deps configure build service run test test-sanitize test-tsan bench fuzz-build fuzz fuzz-smoke check-run clean

help:
	@echo "make run            build only the service and run it in the foreground, showing its log lines; Ctrl-C stops it"
	@echo "make test           build everything and run every test (as root; otherwise the root-only tests are skipped)"
	@echo "make test T=REGEX   the same, only the tests whose names match REGEX (ctest -R)"
	@echo "make build          build everything (service, tests, benchmarks) into $(BUILD_DIR)/"
	@echo "make service        build only the service, $(BUILD_DIR)/bin/service, and its example client $(BUILD_DIR)/bin/Vantrel"
	@echo "make test-sanitize  build with ASan and UBSan into $(SAN_DIR)/ and run every test there"
	@echo "make test-tsan      build with ThreadSanitizer into $(TSAN_DIR)/ and run every test there"
	@echo "make bench          build and run the benchmarks (some need root)"
	@echo "make fuzz-build     build the libFuzzer targets with clang 14 into $(FUZZ_DIR)/"
	@echo "make fuzz           build them and run each for FUZZ_SECONDS ($(FUZZ_SECONDS) s) on a copy of its seeds"
	@echo "make fuzz-smoke     the same for $(FUZZ_SMOKE_SECONDS) s each (what CI runs)"
	@echo "make check-run      as root: try \`make run\` in a fresh clone, as root and as an ordinary user"
	@echo "make deps           install the Debian packages that are missing (needs root or sudo)"
	@echo "make clean          remove the build folders"

deps:
	@bash scripts/install-deps

configure: deps
	@$(GIVE_BACK) $(BUILD_DIR) -- cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=g++-12 >/dev/null

build: configure
	@$(GIVE_BACK) $(BUILD_DIR) -- cmake --build $(BUILD_DIR) -j $(JOBS)

service: configure
	@$(GIVE_BACK) $(BUILD_DIR) -- cmake --build $(BUILD_DIR) -j $(JOBS) --target service sync_client

run: service
	@./scripts/run-service $(BUILD_DIR)/bin/service

test: build
	$(call CHECK_T,$(BUILD_DIR))
	@$(GIVE_BACK) $(BUILD_DIR) -- $(CTEST) --test-dir $(BUILD_DIR)

test-sanitize: deps
	@$(GIVE_BACK) $(SAN_DIR) -- cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_CXX_COMPILER=g++-12 -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF >/dev/null
	@$(GIVE_BACK) $(SAN_DIR) -- cmake --build $(SAN_DIR) -j $(JOBS)
	$(call CHECK_T,$(SAN_DIR))
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(GIVE_BACK) $(SAN_DIR) -- $(CTEST) --test-dir $(SAN_DIR)

# ThreadSanitizer build running every test; scripts/tsan-suppressions says what it leaves out and why.
test-tsan: deps
	@$(GIVE_BACK) $(TSAN_DIR) -- cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_CXX_COMPILER=g++-12 -DVANTREL_TSAN=ON -DVANTREL_BENCH=OFF >/dev/null
	@$(GIVE_BACK) $(TSAN_DIR) -- cmake --build $(TSAN_DIR) -j $(JOBS)
	$(call CHECK_T,$(TSAN_DIR))
	@TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan-suppressions halt_on_error=1 second_deadlock_stack=1" $(GIVE_BACK) $(TSAN_DIR) -- $(CTEST) --test-dir $(TSAN_DIR)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

fuzz-build: deps
	@$(GIVE_BACK) $(FUZZ_DIR) -- cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_FUZZ=ON >/dev/null
	@$(GIVE_BACK) $(FUZZ_DIR) -- cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	@$(GIVE_BACK) $(FUZZ_DIR) -- bash scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

fuzz-smoke: fuzz-build
	@$(GIVE_BACK) $(FUZZ_DIR) -- bash scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SMOKE_SECONDS) $(FUZZ_JOBS)

check-run:
	@bash tests/make_run_check.sh

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
