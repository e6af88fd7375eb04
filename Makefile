# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
# The sanitized build: clang with ASan and UBSan. Its objects also carry the
# coverage libFuzzer steers by, so the tests under the sanitizers and the
# coverage-guided fuzz targets share one compile of the library.
ASAN_BUILD ?= build-asan
# ThreadSanitizer runs of every test program: the library's entries refuse
# other threads, and its sound, movie, file and network layers run threads
# of their own. Not part of `make test`. `make tsan TSAN_TESTS="test_api
# test_sound"` builds only the programs named.
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?=
# The memory-shortage sweeps dealt to shards fork a process for every
# allocation of a start or a screen switch: under the race detector a shard
# took 3 to 8 minutes on a busy machine, the 21 of them longer than the rest
# of the run. The unsharded sweeps, of the other entries, still run.
TSAN_LEFT_OUT = ^PublicEntries/MemoryShortageTest\..*_[0-9]+of[0-9]+
# The benchmarks, built only by `make bench`: nothing in `make test` runs them.
BENCH_BUILD ?= build-bench

# The recipes hand the shell every path in double quotes, which carry spaces
# and non-ASCII bytes but not these: inside them the shell reads a $, a
# backquote or a backslash (`make test` once removed a folder beside the
# checkout so named, or ran what a backquote held), a " ends them, and a '
# ends the sanitizers' quoted suppressions path. CMake, handed the paths,
# splits one at a ; as a list (`make test` removed the folder named by the
# part before it), reads [, * and ? in its sources' globs (which then took
# in a sibling's tests) and cuts its cache's lines at a newline. Such a
# path, the checkout's or a build folder's, is refused as the Makefile is
# read: before any target runs anything, under -n too.
refuse_char = $(if $(findstring $2,$4),$(error $1 holds $3, which $5; nothing was run: $4))
define newline


endef
quoting = the quoting of this Makefile's commands cannot carry
glob = CMake's globs read as a pattern
refuse_unquotable = $(call refuse_char,$1,",a double quote ("),$2,$(quoting))$(call \
  refuse_char,$1,$$,a dollar sign ($$),$2,$(quoting))$(call refuse_char,$1,`,a backquote (`),$2,$(quoting))$(call \
  refuse_char,$1,\,a backslash (\),$2,$(quoting))$(call refuse_char,$1,',a single quote ('),$2,$(quoting))$(call \
  refuse_char,$1,;,a semicolon (;),$2,CMake takes as a list's separator)$(call \
  refuse_char,$1,[,an opening bracket ([),$2,$(glob))$(call refuse_char,$1,*,an asterisk (*),$2,$(glob))$(call \
  refuse_char,$1,?,a question mark (?),$2,$(glob))$(call \
  refuse_char,$1,$(newline),a newline,$2,ends a line of CMake's cache)
$(call refuse_unquotable,The checkout's path,$(CURDIR))
$(foreach var,BUILD ASAN_BUILD TSAN_BUILD BENCH_BUILD,$(call refuse_unquotable,$(var),$($(var))))

# ccache, when present, shares compiled objects between build folders. This is
# expanded only when a recipe runs, so after `deps` has installed ccache on a
# fresh machine. Paths below this folder reach ccache relative to the build
# folder, so a clone in another folder finds what this one compiled.
LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
# On a miss ccache reads the headers from the compiler's dependency file
# instead of preprocessing the source a second time: a build with an empty
# cache then costs 7% more than one without ccache, not 23%.
export CCACHE_DEPEND := true

# The test builds keep line tables only: every stack trace still names its
# files and lines, at a fraction of the compile and link time of full debug
# information.
LINES_ONLY = -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# The sanitized build keeps its assertions; -O1 halves what the sanitizers
# cost at run time.
SANITIZED_FLAGS = -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
# The leak checker's guess at where a library's thread-local block starts
# reads garbage on this C library now and then, and its scan then crashes;
# without the guess those blocks are still found through the thread's own
# table of them.
ASAN_BASE = detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0:$(ASAN_CHEAPER)
# The sanitized allocator keeps the memory it freed instead of giving it
# back every few seconds, and clears the shadow of regions up to 128 MB by
# writing it rather than by mapping it anew: each page given back and mapped
# again flushed every core's address cache, dear in a virtual machine, and
# the movie, sound and drawing programs took 5 to 13% less CPU time without.
# Neither changes what the sanitizers find.
ASAN_CHEAPER = allocator_release_to_os_interval_ms=-1:clear_shadow_mmap_threshold=16777216
# The sanitizers take a value in quotes whole: the path may hold spaces.
SANITIZER_ENV = ASAN_OPTIONS=$(ASAN_BASE) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "LSAN_OPTIONS=suppressions='$(CURDIR)/tools/lsan.supp'"
PHASE = tools/phase.sh

.PHONY: run test deps build build-asan fuzz tsan bench clean

deps:
	@bash tools/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B "$(BUILD)" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LINES_ONLY) -DZARVO_BUILD_BENCH=OFF \
	  -DZARVO_WERROR=ON $(LAUNCHER)

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B "$(ASAN_BUILD)" -G Ninja -DCMAKE_BUILD_TYPE=Debug $(SANITIZED_FLAGS) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZARVO_SANITIZE=ON \
	  -DZARVO_BUILD_BENCH=OFF -DZARVO_WERROR=ON $(LAUNCHER)

build: deps $(BUILD)/build.ninja
	cmake --build "$(BUILD)" -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build "$(ASAN_BUILD)" -j $(JOBS)

# Runs every fuzz target for ZARVO_FUZZ_SECONDS (15 by default); `make test`
# runs them with the other tests of the sanitized build.
fuzz: build-asan
	ctest --test-dir "$(ASAN_BUILD)" --output-on-failure -j $(JOBS) -R '^fuzz_'

# g++, whose runtime is a shared library: the programs that replace operator
# new link against it, where clang's static runtime defines the operator too.
$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B "$(TSAN_BUILD)" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LINES_ONLY) \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DZARVO_TSAN=ON -DZARVO_BUILD_BENCH=OFF -DZARVO_WERROR=ON $(LAUNCHER)

tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build "$(TSAN_BUILD)" -j $(JOBS) $(if $(TSAN_TESTS),--target $(TSAN_TESTS))
	cd "$(TSAN_BUILD)" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -E '_NOT_BUILT|^fuzz_|$(TSAN_LEFT_OUT)'

$(BENCH_BUILD)/build.ninja: | deps
	cmake -S . -B "$(BENCH_BUILD)" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_BUILD_TESTS=OFF \
	  -DZARVO_BUILD_BENCH=ON $(LAUNCHER)

bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build "$(BENCH_BUILD)" -j $(JOBS)

# The game plays in a copy of data/ in the build tree, so playing never
# changes the repository; the best times saved there are kept across runs.
# Only the game is built: the test programs wait for `make test`.
RUN_DIR := $(BUILD)/run
# BUILD as a path from anywhere: it may be one already.
BUILD_PATH = $(if $(filter /%,$(firstword $(BUILD))),$(BUILD),$(CURDIR)/$(BUILD))
run: deps $(BUILD)/build.ninja
	cmake --build "$(BUILD)" -j $(JOBS) --target zarvo_game
	@mkdir -p "$(RUN_DIR)"
	@if [ -f "$(RUN_DIR)/date/time.dat" ]; then cp "$(RUN_DIR)/date/time.dat" "$(RUN_DIR)/.time.dat.keep"; fi
	@cp -r data/. "$(RUN_DIR)/"
	@if [ -f "$(RUN_DIR)/.time.dat.keep" ]; then mv "$(RUN_DIR)/.time.dat.keep" "$(RUN_DIR)/date/time.dat"; fi
	cd "$(RUN_DIR)" && "$(BUILD_PATH)/zarvo_game"

# Every phase prints its time as it ends. A build's whole-and-shuffled runs
# go beside its ctest, so neither's last slow program leaves the other cores
# idle. The two builds and the two test runs do not overlap: on this kind of
# machine every process pays more for its memory the more run at once, and
# side by side they took longer in all. The sanitized build compiles beside
# the plain test runs at the lowest priority, on what little they leave idle
# (under 100 of its 800 CPU-seconds on two busy cores), and goes on at full
# pace once they end.
#
# The media files the tests make with ffmpeg are made once in a run and
# shared by all its test processes, plain and sanitized (see
# tests/support/shared_media.h): made again by each process, shard and
# build, ffmpeg took 375 CPU-seconds of a whole run of the programs; shared,
# 281 in the first such run and 155 in the next. Each run starts without
# them and removes them at its end.
#
# Every removal goes through tools/remove-build-files.sh, which removes only
# build folders and what this Makefile makes in and beside them: unquoted, a
# checkout's path with a space in it once named a folder beside the
# checkout, and `make clean BUILD=tests` removed the tests.
REMOVE = tools/remove-build-files.sh
# make runs a recipe line that holds $(MAKE) under -n, -t and -q too, for the
# sub-makes to print or question theirs: the removals on such a line are then
# only printed.
NOT_RUNNING = $(strip $(foreach flag,n t q,$(findstring $(flag),$(firstword -$(MAKEFLAGS)))))
REMOVE_BESIDE_MAKE = $(if $(NOT_RUNNING),echo )$(REMOVE)
SHARED_MEDIA = $(BUILD_PATH)/shared-media
test: export ZARVO_SHARED_MEDIA = $(SHARED_MEDIA)
test:
	@start=$$(date +%s); \
	$(REMOVE_BESIDE_MAKE) "$(SHARED_MEDIA)" && \
	$(PHASE) deps $(MAKE) --no-print-directory deps && \
	$(PHASE) build $(MAKE) --no-print-directory build && \
	$(MAKE) --no-print-directory phase-plain-beside-build-asan && \
	$(MAKE) --no-print-directory -j 2 phase-ctest-asan phase-shuffled-asan; \
	status=$$?; $(REMOVE_BESIDE_MAKE) "$(SHARED_MEDIA)" || status=1; \
	echo "make test: $$(($$(date +%s) - start)) s$$([ $$status -eq 0 ] || echo ", failed")"; exit $$status

# The plain ctest runs two tests a core: its whole-and-shuffled runs end in
# a third of its time, and after them one test a core left the cores idle
# while tests waited on clocks, X servers, peers and child processes.
PLAIN_CTEST_JOBS ?= $(shell echo $$(($(JOBS) * 2)))
# The sanitized build runs each test program whole and shuffled, two a core
# (they wait on the same clocks and peers), with the leak check at each
# program's end; its ctest runs only what is not a test program's test: the
# fuzz targets, one at a time, and the build's checks. Each test alone under
# the sanitizers took twice the CPU time of the whole programs, the same
# tests again (the memory-shortage sweeps take the same cases there), for
# its processes' starts and ends; each test alone is the plain run's check.
SANITIZED_WHOLE_JOBS ?= $(shell echo $$(($(JOBS) * 2)))
# The plain build's whole runs of the long program, its four shards, start
# all at once, two a core: they wait on clocks, players and the disk more
# than they compute (552 CPU-s in 23 minutes on two cores), and run a pair
# at a time the second pair ran on cores 85% idle once the sanitized build
# was done, holding the sanitized runs back for 9 minutes.
PLAIN_WHOLE_JOBS ?= $(shell echo $$(($(JOBS) * 2)))

.PHONY: phase-plain-beside-build-asan phase-ctest phase-shuffled phase-ctest-asan phase-shuffled-asan
# The sanitized build compiles beside the plain tests at the lowest priority,
# on what they leave idle; once they end, it is stopped (ninja keeps every
# object it finished, and the compilers write theirs whole or not at all)
# and goes on at the normal priority, as a user's process cannot lower its
# niceness again. Left at the lowest priority to its end, it ran at a
# fiftieth of a core beside any program of normal priority that kept the
# cores busy: a two-core machine whose cores each ran a busy loop had it
# build for over half an hour after the plain tests ended. (The group is
# named by a negative number alone: the shell's own kill takes no --.)
phase-plain-beside-build-asan:
	@setsid $(PHASE) build-asan-beside nice -n 19 $(MAKE) --no-print-directory build-asan & beside=$$!; \
	$(MAKE) --no-print-directory -j 2 phase-ctest phase-shuffled; status=$$?; \
	kill -TERM -$$beside 2>/dev/null; wait $$beside 2>/dev/null; \
	[ $$status -eq 0 ] && $(PHASE) build-asan $(MAKE) --no-print-directory build-asan
# The movie layer's long tests (tests/platform/dshow/long, labelled long)
# make files of tens to hundreds of MB and play them through, minutes of a
# busy machine: both builds run them only whole and shuffled, in shards of
# their program started early. Alone in the plain ctest each made its base
# files again, and they held that run up long after its whole runs had ended.
# The plain build runs every other test once, alone in its ctest: the
# sanitized build's whole runs are where a program's tests show they pass
# together in any order, and the plain build's whole runs of the same tests
# took some 300 CPU-seconds for that check made twice.
phase-ctest:
	@$(PHASE) ctest ctest --test-dir "$(BUILD)" --output-on-failure -j $(PLAIN_CTEST_JOBS) -LE '^long$$'
phase-shuffled:
	@$(PHASE) shuffled env JOBS=$(PLAIN_WHOLE_JOBS) WHOLE_SHUFFLED_ONLY=test_platform_dshow_long tools/run-whole-shuffled.sh "$(BUILD)"
phase-ctest-asan:
	@$(PHASE) ctest-asan env $(SANITIZER_ENV) ctest --test-dir "$(ASAN_BUILD)" --output-on-failure -LE '^gtest$$' -j 1
phase-shuffled-asan:
	@$(PHASE) shuffled-asan env JOBS=$(SANITIZED_WHOLE_JOBS) $(SANITIZER_ENV) tools/run-whole-shuffled.sh "$(ASAN_BUILD)"

clean:
	$(REMOVE) "$(BUILD)" "$(BUILD)-example" "$(ASAN_BUILD)" "$(TSAN_BUILD)" "$(BENCH_BUILD)"
