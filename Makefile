# Thin wrapper over the CMake presets. `make demo` and `make test` do what the
# README's two commands (`./bootstrap.sh demo|test`) do on a machine that has make;
# both install what they need first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_OUT ?= demo.mp4
FUZZ_SECONDS ?= 60

.PHONY: all deps build release debug sanitize test test-sanitize demo bench soak fuzz clean web web-serve test-web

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
	@scripts/install-deps.sh test
	@ctest --preset release -j $(JOBS)

test-sanitize: sanitize
	@scripts/install-deps.sh test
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

# The benchmarks, the picture previews and the soak program are built in a tree of
# their own (the bench preset, build/bench), not by `make test`: `make bench-build`
# builds them, `make bench` runs every benchmark.
.PHONY: bench-build
bench-build: deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@cmake --build --preset bench -j $(JOBS) --target soak_brio

bench: bench-build
	@for b in build/bench/bench/bench_*; do echo "== $$b"; $$b; done

# BRIO started, replaced and removed SOAK_CYCLES times on one machine (not part of
# `make test`): the machine as at boot after every cycle, the process's memory flat.
SOAK_CYCLES ?= 10000
soak: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target soak_brio -j $(JOBS)
	@build/release/tools/soak/soak_brio --cycles $(SOAK_CYCLES)

# The package in a web browser (docs/web.md): `make web` fills build/web/, `make
# web-serve` serves it (WEB_PORT, default 8070), `make test-web` runs the browser tests.
WEB_PORT ?= 8070
WEB_ENV := NODE_PATH=/usr/share/nodejs
# The native build whose generators make the pictures and the default drive for the
# page: the release preset's unless another configured tree is named.
WEB_NATIVE_BUILD ?= build/release

web: deps
	@scripts/install-deps.sh web
	@if [ "$(WEB_NATIVE_BUILD)" = build/release ]; then cmake --preset release >/dev/null; fi
	@cmake --build $(WEB_NATIVE_BUILD) -j $(JOBS) --target dp_default_drive dp_shows_art dp_hypzoom_art dp_version
	@JOBS=$(JOBS) scripts/web-openmpt.sh build/web-deps
	@$(WEB_ENV) emcmake cmake -S web -B build/web-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DDEMOPACK_NATIVE_BUILD=$(abspath $(WEB_NATIVE_BUILD)) -DDEMOPACK_WEB_OUT=$(CURDIR)/build/web \
	  >build/web-configure.log 2>&1 || { cat build/web-configure.log; exit 1; }
	@$(WEB_ENV) cmake --build build/web-build -j $(JOBS)
	@echo "web: the page is in build/web/ (any static file server can serve it)"

# The page as one archive for any static host: build/demopack-web-VERSION.tar.gz and .zip.
.PHONY: web-dist
web-dist: web
	@scripts/web-dist.sh build/web build

web-serve: web
	@echo "Serving the page on http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops)"
	@python3 -m http.server --bind 127.0.0.1 --directory build/web $(WEB_PORT)

test-web: release web
	@scripts/web-tests.sh

# The libFuzzer harnesses (clang), FUZZ_SECONDS each; fails when one finds a fault.
fuzz:
	@scripts/install-deps.sh fuzz
	@JOBS=$(JOBS) scripts/fuzz-openmpt.sh
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build

# --- Installing and packaging (docs/install.md) --------------------------------------
# `make install` installs into PREFIX (default /usr/local; DESTDIR as usual), `make
# package` builds build/demopack_VERSION_ARCH.deb with CPack and checks it with lintian.
PREFIX ?= /usr/local
.PHONY: install package
install: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target demopack dp_manual
	@cmake --install build/release --component runtime --prefix "$(PREFIX)"

package: deps
	@scripts/install-deps.sh package
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target demopack dp_manual dp_debian_files
	@rm -f build/demopack_*.deb
	@cd build/release && cpack -G DEB -B $(CURDIR)/build/cpack >$(CURDIR)/build/cpack.log 2>&1 \
	  || { cat $(CURDIR)/build/cpack.log; exit 1; }
	@mv build/cpack/demopack_*.deb build/
	@lintian --info build/demopack_*.deb || { echo "package: lintian found errors"; exit 1; }
	@echo "package: $$(ls build/demopack_*.deb) (apt install ./$$(ls build/demopack_*.deb))"

# --- A fresh machine: the README's quick start on a minimal Debian 12 root ----------
# Needs root. Builds the root with mmdebstrap, clones the current commit into it and
# runs the quick start's two commands there (no display), then removes the root.
.PHONY: fresh-check
fresh-check:
	@JOBS=$(JOBS) scripts/fresh-check.sh
