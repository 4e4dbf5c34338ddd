# The two commands of this tree:
#   make run    build everything and boot the simulated Marlendor Q17 board
#   make test   build everything and run every test
# Both install what is missing first (scripts/setup.sh).

BUILD   ?= build
JOBS    ?= $(shell nproc)
HOST    := $(BUILD)/host
TARGET  := $(BUILD)/target
FUZZ    := $(BUILD)/fuzz
# make fuzz: how long each fuzz target runs (make test gives each a few seconds)
FUZZ_SECONDS ?= 60
PYTHON  ?= python3
# Every build names its compilers, never the machine's cc/c++ (a Debian 12
# machine may have none): the host build GCC 12, the fuzz build clang-16
# below, the target build clang-16 in its toolchain file. scripts/setup.sh
# installs them.
HOST_CC  ?= gcc-12
HOST_CXX ?= g++-12

.PHONY: all run test setup build host target fuzz-targets fuzz clean

all: build

setup:
	@./scripts/setup.sh

$(TARGET)/build.ninja: | setup
	cmake -S . -B $(TARGET) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/AArch64Uefi.cmake

$(HOST)/build.ninja: | setup
	cmake -S . -B $(HOST) -G Ninja -DCMAKE_C_COMPILER=$(HOST_CC) -DCMAKE_CXX_COMPILER=$(HOST_CXX) \
	  -DZV_TARGET_BUILD=$(abspath $(TARGET)) -DZV_FUZZ_BUILD=$(abspath $(FUZZ))

$(FUZZ)/build.ninja: | setup
	cmake -S . -B $(FUZZ) -G Ninja -DZV_FUZZ=ON -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16

target: setup $(TARGET)/build.ninja
	cmake --build $(TARGET) -j $(JOBS)

host: setup $(HOST)/build.ninja
	cmake --build $(HOST) -j $(JOBS)

# The libFuzzer targets (clang, ASan/UBSan): build/fuzz/Fuzz/<Name>.
fuzz-targets: setup $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS) --target zv_fuzz_targets

build: target host fuzz-targets

test: build
	cd $(HOST) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS over a copy of its seed corpus;
# findings are kept in build/fuzz/work/<Name>/.
fuzz: fuzz-targets
	$(PYTHON) scripts/fuzz.py --list $(FUZZ)/Fuzz/targets.txt --seconds $(FUZZ_SECONDS) \
	  --jobs $(JOBS) --work $(FUZZ)/work

run: build
	@./scripts/run.sh $(HOST) $(TARGET)

clean:
	rm -rf $(BUILD)
