# Kestu: one command for each thing a developer or CI does.
#   make run    install what is missing, build, start Kestu
#   make test   install what is missing, build (with the sanitizers), run every test
#   make lint   check formatting
#   make bench  build optimised and run the benchmarks

JOBS ?= $(shell nproc)
BUILD ?= build
BENCH_BUILD ?= build-release
RUN_BUILD ?= build-run

.PHONY: all deps configure build test run lint bench clean

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTU_SANITIZE=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every entry ends within its own time limit. The page, window and end-to-end
# entries set theirs (TIMEOUT); each other entry, one GoogleTest suite of a
# sanitized test program, gets 300 s: the longest takes half a minute beside
# the whole run on a loaded machine (engines:Workers/InspectProjects, 34 s).
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

run: deps
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTU_TESTS=OFF >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS) --target kestu
	@$(RUN_BUILD)/app/kestu

lint: deps
	@bash scripts/lint.sh

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTU_TESTS=OFF -DKESTU_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash bench/run.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(RUN_BUILD)
