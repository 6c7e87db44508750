# make run: installs what is missing, builds the programs and drivers (no
# tests) and starts vtrremote.
# make test: installs what is missing, builds and runs every test, then the
# concurrency tests once more under ThreadSanitizer (make tsan).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build programs test run tsan clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -Wno-dev >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target programs

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@$(MAKE) --no-print-directory tsan

# The framework's concurrency tests once more under ThreadSanitizer.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DVTR_TSAN=ON -DVTR_WITH_QT=OFF -Wno-dev >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tsan_tests
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L tsan --timeout 600

run: programs
	@if [ -x $(BUILD)/bin/vtrremote ]; then \
	  exec $(BUILD)/bin/vtrremote; \
	else \
	  echo "vtrremote was not built: it needs Qt 6 (scripts/install-deps.sh installs it)." >&2; exit 1; \
	fi

clean:
	rm -rf $(BUILD) build-tsan
