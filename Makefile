# Quick start: `make run` and `make test`.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Debian packages the build and the tests need.
PACKAGES   := cmake g++ make zlib1g-dev libgtest-dev libexpat1-dev

.PHONY: all deps build run test clean

all: build

# Installs what is missing through the system's package manager.
deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Runs vorn over the generated samples with the bundled database.
run: build
	cmake --build $(BUILD) --target samples -j $(JOBS)
	$(BUILD)/vorn $(BUILD)/samples

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD) build-sanitize

# Installs vorn, vorn-mkdb, the bundled vorn.dat (beside vorn) and the man
# pages under PREFIX; DESTDIR is honoured for staged installs.
PREFIX     ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
