# Front door: make demo, make check, make bench, make check-asan,
# make install.  Each target installs what it needs first.

MAKEFLAGS += --no-print-directory

PYTHON   := /usr/bin/python3
BUILD    ?= build
ASAN_BUILD ?= build-asan
JOBS     ?= $(shell nproc)
WERROR   ?= ON
CMAKE_ARGS ?=

.PHONY: all deps build demo check bench check-asan fuzz install uninstall clean

CONFIGURE = cmake -S . -B $(BUILD) -DQUILLON_WERROR=$(WERROR) $(CMAKE_ARGS)

all: build

deps:
	@scripts/install-deps

build: deps
	@$(CONFIGURE) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The tour builds quietly: the build's output is shown only if it fails.
demo: deps
	@scripts/quietly $(CONFIGURE)
	@scripts/quietly cmake --build $(BUILD) -j$(JOBS)
	@PYTHONPATH=$(abspath $(BUILD))/python $(PYTHON) scripts/demo.py

check: build
	QUILLON_BUILD_DIR=$(CURDIR)/$(BUILD) $(PYTHON) -m pytest

bench: build
	$(PYTHON) bench/run.py --build-dir $(CURDIR)/$(BUILD)

# The Python suites against modules built with AddressSanitizer and
# UndefinedBehaviorSanitizer.  The interpreter itself is not instrumented,
# so the sanitizer runtime is preloaded; its leak report is off because
# the interpreter keeps memory until exit by design.  libstdc++ is
# preloaded after it: otherwise the runtime's interceptor of C++ throws
# finds no real __cxa_throw to call (the interpreter does not link
# libstdc++) and aborts at the first exception libapt-pkg throws, even one
# it catches itself.
ASAN_PRELOAD = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libstdc++.so)

check-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DQUILLON_WERROR=$(WERROR) -DQUILLON_SANITIZE=ON \
		-DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	QUILLON_BUILD_DIR=$(CURDIR)/$(ASAN_BUILD) \
	LD_PRELOAD="$(ASAN_PRELOAD)" \
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		$(PYTHON) -m pytest

# The fuzzing harness against the sanitizer build: FUZZ_SECONDS per
# target (default 60), FUZZ_JOBS targets at a time (default 1),
# FUZZ_TARGETS to pick some.  Reproducers land in $(ASAN_BUILD)/fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=

fuzz: deps
	@cmake -S . -B $(ASAN_BUILD) -DQUILLON_WERROR=$(WERROR) -DQUILLON_SANITIZE=ON \
		-DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	$(PYTHON) fuzz/run.py --build-dir $(CURDIR)/$(ASAN_BUILD) --seconds $(FUZZ_SECONDS) \
		--jobs $(FUZZ_JOBS) $(FUZZ_TARGETS)

# make install notes what it put in place in INSTALL_RECORD; make uninstall
# removes exactly that (files, and the directories the install created).
INSTALL_RECORD ?= $(BUILD)/install-record.txt

install: build
	@scripts/install-tree install $(BUILD) $(INSTALL_RECORD)

uninstall:
	@scripts/install-tree uninstall $(INSTALL_RECORD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
