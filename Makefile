# The everyday commands. Each installs what is missing and builds what it needs; CMake does the real work.

PRESET ?= release
BUILD = build/$(PRESET)
SOURCES = git ls-files -z '*.h' '*.cpp'

.PHONY: all configure test demo bench format check-format clean

all: configure
	cmake --build $(BUILD)

configure:
	tools/setup
	cmake --preset $(PRESET)

test: all
	ctest --test-dir $(BUILD) --parallel $(shell nproc) --output-on-failure --no-tests=error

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
