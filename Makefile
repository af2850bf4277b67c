# Quick start: `make run` and `make test`.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Debian packages the build and the tests need.
PACKAGES   := cmake g++ make zlib1g-dev libgtest-dev libexpat1-dev libarchive-dev libdeflate-dev

.PHONY: all deps build run test clean web serve-web test-web bench-web

# The builds say what they make in one line each; what the compiler or a
# failing step says still shows in full.
MAKEFLAGS  += --no-print-directory
BUILD_CHATTER := ^\[ *[0-9]+%\] |^g?make(\[[0-9]+\])?: (Entering|Leaving) directory|^cache:INFO: 
# $(call quietly,WHAT,COMMAND): COMMAND with its progress lines left out,
# failing as COMMAND fails.
quietly = @echo "$(1)"; failed=$$(mktemp); \
	{ $(2) 2>&1 || echo x >"$$failed"; } | grep -v -E '$(BUILD_CHATTER)'; \
	if [ -s "$$failed" ]; then rm -f "$$failed"; exit 1; fi; rm -f "$$failed"
# $(call unless_failed,COMMAND): what COMMAND says, shown only when it fails.
unless_failed = log=$$(mktemp); if $(1) >"$$log" 2>&1; then rm -f "$$log"; \
	else cat "$$log"; rm -f "$$log"; exit 1; fi

all: build

# Installs what is missing through the system's package manager; what it
# says is shown only when it fails.
deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  $(call unless_failed,{ $$SUDO apt-get update -qq && \
	    $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; }); \
	fi

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(call quietly,Building the program in $(BUILD)/,cmake --build $(BUILD) -j $(JOBS))

# Runs vorn over the generated samples with the bundled database.
run: build
	$(call quietly,Making the sample collection in $(BUILD)/samples/,cmake --build $(BUILD) --target samples -j $(JOBS))
	@$(BUILD)/vorn $(BUILD)/samples

# The suite runs twice: under AddressSanitizer and UndefinedBehaviorSanitizer,
# then in the release build.
test: build
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON >/dev/null
	$(call quietly,Building the sanitizer build in build-sanitize/,cmake --build build-sanitize -j $(JOBS))
	cd build-sanitize && ctest -j $(JOBS) --output-on-failure
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure
	$(MAKE) --no-print-directory test-web

clean:
	rm -rf $(BUILD) build-sanitize $(WEB) $(WEBDEPS)

# ---- The browser version -----------------------------------------------------
# build-web/ is a static site: the page, its worker, the engine as WebAssembly
# and the bundled vorn.dat. Emscripten comes from Debian; zlib's C sources and
# the browser test's driver from npm (web/package-lock.json); the test runs
# Debian's chromium. Nothing else is fetched, at build time or in the page.
WEB        ?= build-web
WEBDEPS    ?= build-webdeps
PORT       ?= 8000
WEB_PACKAGES := emscripten nodejs chromium
# Emscripten's tools run on the machine's node, which has to be shown where
# Debian keeps the JavaScript modules they need (acorn and others). Looked up
# by the shell of the line that uses it, after the packages are installed
# (make expands a whole recipe before its first line runs).
DEBIAN_NODE_MODULES = "$$(dpkg -L node-acorn 2>/dev/null | sed -n 's,/acorn/package.json$$,,p' | head -n 1)"
WEB_SITE_FILES := web/index.html web/app.js web/worker.js web/style.css

web: build
	@$(MAKE) --no-print-directory deps PACKAGES="$(WEB_PACKAGES)"
	@command -v npm >/dev/null || $(MAKE) --no-print-directory deps PACKAGES=npm
	@$(MAKE) --no-print-directory --silent $(WEBDEPS)/node_modules/.installed
	@$(call unless_failed,NODE_PATH=$(DEBIAN_NODE_MODULES) emcmake cmake -S web -B $(WEBDEPS)/cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVORN_ZLIB_DIR=$(CURDIR)/$(WEBDEPS)/node_modules/zlib-sync/deps/zlib \
	  -DVORN_SITE_DIR=$(CURDIR)/$(WEB))
	$(call quietly,Building the browser version in $(WEB)/,NODE_PATH=$(DEBIAN_NODE_MODULES) cmake --build $(WEBDEPS)/cmake -j $(JOBS))
	@cp $(WEB_SITE_FILES) $(BUILD)/vorn.dat $(WEB)/

# The npm packages, exactly as locked, without their install scripts (zlib's
# sources are only compiled here, never as a node addon).
$(WEBDEPS)/node_modules/.installed: web/package.json web/package-lock.json
	@echo "Installing the npm packages of the browser version in $(WEBDEPS)/"
	@mkdir -p $(WEBDEPS)
	@cp web/package.json web/package-lock.json $(WEBDEPS)/
	@cd $(WEBDEPS) && $(call unless_failed,npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
	@touch $@

# A local server for the site, on 127.0.0.1 only (PORT=8000 by default).
serve-web: web
	node web/serve.js $(WEB) $(PORT)

# The page against its own read floor and the program on one thread, median
# of five: over 1,000 ATR images of DOS 2 disks and over a mixed collection
# of about 10,000 files, both made by the bench's tree maker. BIG=FOLDER
# also measures the page's memory over that folder (a 2 GB file).
bench-web: web
	@$(MAKE) --no-print-directory deps PACKAGES="libbenchmark-dev libssl-dev"
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
	cmake --build build-bench --target vorn-benchtree -j $(JOBS)
	rm -rf $(WEBDEPS)/atr && build-bench/bench/vorn-benchtree atr $(WEBDEPS)/atr 1000
	rm -rf $(WEBDEPS)/mixed && build-bench/bench/vorn-benchtree mixed $(WEBDEPS)/mixed 6400
	NODE_PATH=$(CURDIR)/$(WEBDEPS)/node_modules node bench/web_run.js $(BUILD) $(WEB) $(WEBDEPS)/atr 5
	NODE_PATH=$(CURDIR)/$(WEBDEPS)/node_modules node bench/web_run.js $(BUILD) $(WEB) $(WEBDEPS)/mixed 5

# The page in headless chromium against the program's own output.
test-web: web
	$(call quietly,Building the sample maker in $(BUILD)/,cmake --build $(BUILD) --target vorn-samples -j $(JOBS))
	WEB_TEST_DIR=$(CURDIR)/$(WEBDEPS)/test NODE_PATH=$(CURDIR)/$(WEBDEPS)/node_modules \
	  node web/browser_test.js $(BUILD) $(WEB)

# Fuzzing: every parser's libFuzzer target for FUZZ_SECONDS each, from the
# checked-in seeds; any finding fails.
FUZZ_SECONDS ?= 60
# An input that takes longer than this is a finding (a hang).
FUZZ_TIMEOUT ?= 60
FUZZ_TARGETS := fuzz_database fuzz_binload fuzz_atr fuzz_xfd fuzz_dcm fuzz_scp fuzz_dos2 \
                fuzz_mydos fuzz_sparta fuzz_dos3 fuzz_dosxe fuzz_litedos fuzz_boot fuzz_bas2boot \
                fuzz_howfen fuzz_jonw fuzz_kboot fuzz_identify fuzz_archive fuzz_atx fuzz_cas \
                fuzz_forms fuzz_dos4 fuzz_pro fuzz_zipdiff

.PHONY: fuzz
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVORN_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  seeds=fuzz/seeds/$$t; [ -d $$seeds ] || seeds=; \
	  build-fuzz/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -rss_limit_mb=2048 \
	    -timeout=$(FUZZ_TIMEOUT) \
	    -artifact_prefix=build-fuzz/$$t- build-fuzz/corpus/$$t $$seeds >build-fuzz/$$t.log 2>&1 \
	    || { echo "$$t: FINDING (see build-fuzz/$$t.log)"; tail -30 build-fuzz/$$t.log; exit 1; }; \
	  echo "$$t: $$(grep -o 'stat::number_of_executed_units: [0-9]*' build-fuzz/$$t.log | grep -o '[0-9]*$$') executions"; \
	done

# Installs vorn, vorn-mkdb, the bundled vorn.dat (in PREFIX/share/vorn, where
# the installed vorn looks for it) and the man pages under PREFIX; DESTDIR is
# honoured for staged installs. The prefix is built in, so it is set first.
PREFIX     ?= /usr/local
.PHONY: install
install: build
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD)

# Benchmarks: MD5, database, DCM and filesystem micro-benchmarks, then whole
# runs against md5sum (and openssl md5 for one large file).
.PHONY: bench
bench: build
	@$(MAKE) --no-print-directory deps PACKAGES="libbenchmark-dev libssl-dev"
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	build-bench/bench/vorn_bench
	bench/whole_run.sh big 200
	bench/whole_run.sh plain 1000
	bench/whole_run.sh atr 500
	bench/whole_run.sh dcm 500
	bench/rebuild_run.sh 300
	bench/whole_run.sh small 100000
	bench/whole_run.sh mixed 6000
	bench/mkdb_bench.sh build
