# The two commands of this tree:
#   make run    build everything and boot the simulated Marlendor Q17 board
#   make test   build everything and run every test
# Both install what is missing first (scripts/setup.sh).

BUILD   ?= build
JOBS    ?= $(shell nproc)
HOST    := $(BUILD)/host
TARGET  := $(BUILD)/target

.PHONY: all run test setup build host target clean

all: build

setup:
	@./scripts/setup.sh

$(TARGET)/build.ninja: | setup
	cmake -S . -B $(TARGET) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/AArch64Uefi.cmake

$(HOST)/build.ninja: | setup
	cmake -S . -B $(HOST) -G Ninja -DZV_TARGET_BUILD=$(abspath $(TARGET))

target: setup $(TARGET)/build.ninja
	cmake --build $(TARGET) -j $(JOBS)

host: setup $(HOST)/build.ninja
	cmake --build $(HOST) -j $(JOBS)

build: target host

test: build
	cd $(HOST) && ctest --output-on-failure -j $(JOBS)

run: build
	@./scripts/run.sh $(HOST) $(TARGET)

clean:
	rm -rf $(BUILD)
