# The everyday commands. Each installs what is missing and builds what it needs; CMake does the real work.

PRESET ?= release
BUILD = build/$(PRESET)
SOURCES = git ls-files -z '*.h' '*.cpp'

.PHONY: all configure test test-asan test-tsan fuzz demo bench format check-format clean

all: configure
	cmake --build $(BUILD)

configure:
	tools/setup
	cmake --preset $(PRESET)

test: all
	ctest --test-dir $(BUILD) --parallel $(shell nproc) --output-on-failure --no-tests=error

# Leaks are checked, and a failed allocation returns null, as the library turns it into GL_OUT_OF_MEMORY.
SANITIZERS = tests/sanitizers
ASAN_ENVIRONMENT = ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/$(SANITIZERS)/leaks.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENVIRONMENT = TSAN_OPTIONS=suppressions=$(CURDIR)/$(SANITIZERS)/threads.supp:halt_on_error=1:second_deadlock_stack=1

# The programs whose tests run on several threads.
THREADED_TESTS = util_threads_test compiler_types_test util_os_test util_cache_test pipe_aux_shared_objects_test lanepipe_test frontend_test robustness_test threaded_context_test gl_glthread_test \
	threaded_context_lanepipe_test threaded_context_spanpipe_test
# Programs of which only some cases run on several threads, each as program=filter: the whole program would make the
# stage long.
THREADED_CASES = gl_state_tracker_test=*driver_out_of_memory*:*images.groups_that_use_each_other*:*program_types* \
	zarn_draw_cpu_test=*foreign_thread_map* zarn_draw_api_test=*through_the_gl_thread* \
	zarn_context_cpu_test=*one_image_is_an_attachment_of_both_contexts*
THREADED_CASES_PROGRAMS = $(foreach case,$(THREADED_CASES),$(firstword $(subst =, ,$(case))))
# Tests of those programs that set an environment of their own: two contexts sharing objects on zarn's mock device.
THREADED_ENTRIES = zarn_mock_sharing_thread_false zarn_mock_sharing_thread_true

# Programs from outside the build carry no sanitiser run time, so they cannot load the sanitised libraries.
test-asan:
	tools/setup
	cmake --preset asan
	cmake --build build/asan
	$(ASAN_ENVIRONMENT) ctest --test-dir build/asan --parallel $(shell nproc) --output-on-failure --no-tests=error \
		--label-exclude applications

test-tsan:
	tools/setup
	cmake --preset tsan
	cmake --build build/tsan --target $(THREADED_TESTS) $(THREADED_CASES_PROGRAMS)
	$(TSAN_ENVIRONMENT) ctest --test-dir build/tsan --parallel $(shell nproc) --output-on-failure --no-tests=error \
		-R '^(($(subst $(eval) ,|,$(THREADED_TESTS)))(\.[a-z_0-9]+)?|$(subst $(eval) ,|,$(THREADED_ENTRIES)))$$'
	set -f; for case in $(THREADED_CASES); do \
		$(TSAN_ENVIRONMENT) build/tsan/bin/$${case%%=*} --gtest_brief=1 "--gtest_filter=$${case#*=}" || exit 1; \
	done

# Builds the fuzz targets; run one with build/fuzz/bin/fuzz_<name> -max_total_time=<seconds> <corpus folder>.
fuzz:
	tools/setup
	cmake --preset fuzz
	cmake --build build/fuzz --target fuzz

demo: configure
	cmake --build $(BUILD) --target brelind-demo
	$(BUILD)/bin/brelind-demo build/demo.png

bench: configure
	cmake --build $(BUILD) --target brelind-bench
	$(BUILD)/bin/brelind-bench

format:
	tools/setup
	$(SOURCES) | xargs -0 -P $(shell nproc) -n 64 clang-format-19 -i

check-format:
	tools/setup
	$(SOURCES) | xargs -0 -P $(shell nproc) -n 64 clang-format-19 --dry-run --Werror

clean:
	rm -rf build
