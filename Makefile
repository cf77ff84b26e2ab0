# The two commands of the README. Both install missing Debian packages first: `make run` only
# what building and running the program need (scripts/packages/runtime.txt), `make test` every
# list, with the test tools, and builds the tests and benchmarks too.
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests get three slots per job: part of a slot's time goes to tests that wait (a program's
# start under Xvfb, a stall limit, a peer's time-out), and every test holds on a busy machine.
# On two cores, six slots took 240 s where four took 282 s and eight 248 s (bench/README.md).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DSV_WERROR=ON
endif

.PHONY: run test deps deps-run configure build

deps:
	@scripts/deps.sh

deps-run:
	@scripts/deps.sh runtime

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DSV_TESTS=ON -DSV_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The tests and benchmarks need what only `make test` installs: they are left out of this
# configuration (switching the same build folder back and forth rebuilds nothing of the program).
run: deps-run
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DSV_TESTS=OFF -DSV_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target sonovault
	$(BUILD)/src/app/sonovault $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600
