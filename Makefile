# Thin wrapper over the CMake presets. `make demo` and `make test` do what the
# README's two commands (`./bootstrap.sh demo|test`) do on a machine that has make;
# both install what they need first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_OUT ?= demo.mp4

.PHONY: all deps build release debug sanitize test test-sanitize demo bench soak clean

all: release

deps:
	@scripts/install-deps.sh

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

debug: deps
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)

test: release
	@ctest --preset release -j $(JOBS)

test-sanitize: sanitize
	@ctest --preset sanitize -j $(JOBS)

# The thread sanitizer over the tests with threads: real time, the window, the audio pull.
.PHONY: tsan test-tsan
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)

test-tsan: tsan
	@ctest --preset tsan -j $(JOBS)

demo: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target demopack -j $(JOBS)
	@scripts/demo.sh build/release/app/demopack $(DEMO_OUT)

bench: release
	@for b in build/release/bench/bench_*; do echo "== $$b"; $$b; done

# BRIO started, replaced and removed SOAK_CYCLES times on one machine (not part of
# `make test`): the machine as at boot after every cycle, the process's memory flat.
SOAK_CYCLES ?= 10000
soak: release
	@build/release/tools/soak/soak_brio --cycles $(SOAK_CYCLES)

clean:
	rm -rf build

# --- A fresh machine: the README's quick start on a minimal Debian 12 root ----------
# Needs root. Builds the root with mmdebstrap, clones the current commit into it and
# runs the quick start's two commands there (no display), then removes the root.
.PHONY: fresh-check
fresh-check:
	@JOBS=$(JOBS) scripts/fresh-check.sh
