# Quorvel Reader: the two commands that set up a fresh machine and do the work.
#   make run [FILE=path/to/book.epub]   install dependencies, build, start the program
#   make test                           install dependencies, build, run every test
#   make test-sanitize                  the input readers' tests under ASan and UBSan (after make build)
#   make test-sanitize-reader           the reader screen's, read-aloud's and speech's tests likewise
#   make fuzz [FUZZ_SECONDS=600]        build the libFuzzer targets and run each (60 s by default)
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
SANITIZE_DIR ?= build-sanitize
SANITIZE_READER_DIR ?= build-sanitize-reader
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# Fuzz targets run at a time.
FUZZ_JOBS ?= $(JOBS)
FIXTURES_DIR ?= $(or $(QUORVEL_FIXTURES_DIR),$(CURDIR)/../shared/fixtures)

.PHONY: all deps configure build run test test-sanitize test-sanitize-reader fuzz bench clean install

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/quorvel $(FILE)

test: build
	@if [ ! -d "$(FIXTURES_DIR)/books" ]; then \
	  echo "note: fixture books not found at $(FIXTURES_DIR): the tests that read them are skipped (see README)"; \
	fi
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) \
	  || { bash $(CURDIR)/scripts/failed-cases $(abspath $(BUILD_DIR)); exit 1; }

# The sanitized builds link the normal build's library (fuzz/prebuilt_app.cmake).
test-sanitize: build
	@if [ ! -f $(SANITIZE_DIR)/build.ninja ]; then \
	  cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVEL_SANITIZE=ON \
	    -DQUORVEL_PREBUILT_DIR=$(abspath $(BUILD_DIR)); \
	fi
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# Not in CI (time): the reader screen, its selection, read-aloud and speech
# instrumented as well (fuzz/sanitize_tests.cmake), one ctest test a program.
test-sanitize-reader: build
	@if [ ! -f $(SANITIZE_READER_DIR)/build.ninja ]; then \
	  cmake -S . -B $(SANITIZE_READER_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVEL_SANITIZE=ON \
	    -DQUORVEL_PREBUILT_DIR=$(abspath $(BUILD_DIR)) -DQUORVEL_CTEST_PER_PROGRAM=ON \
	    "-DQUORVEL_SANITIZE_TEST_AREAS=reader_screen;read_aloud;speech" -DQUORVEL_SANITIZE_LOCAL_EMBEDDING=OFF; \
	fi
	cmake --build $(SANITIZE_READER_DIR) -j $(JOBS)
	cd $(SANITIZE_READER_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz: build
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then \
	  cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVEL_FUZZ=ON \
	    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXE_LINKER_FLAGS=-Wl,--strip-debug \
	    -DQUORVEL_PREBUILT_DIR=$(abspath $(BUILD_DIR)); \
	fi
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench_*; do echo "== $$b"; $$b; done

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(SANITIZE_READER_DIR) $(FUZZ_DIR)
