# Front door. `make run` and `make test` are the two commands a newcomer needs.
JOBS ?= $(shell nproc)
CMAKE_BUILD = cmake --build --preset
CTEST = ctest --output-on-failure -j $(JOBS) --test-dir

.PHONY: all setup build run test sys disk host asan m32 nt-current nt-earlier fuzz clean

all: build

setup:
	@bash scripts/setup.sh

host: setup
	@cmake --preset host >/dev/null
	@$(CMAKE_BUILD) host -j $(JOBS)

asan: setup
	@cmake --preset asan >/dev/null
	@$(CMAKE_BUILD) asan -j $(JOBS)

m32: setup
	@cmake --preset m32 >/dev/null
	@$(CMAKE_BUILD) m32 -j $(JOBS)

nt-current: setup
	@cmake --preset nt-current >/dev/null
	@$(CMAKE_BUILD) nt-current -j $(JOBS)

nt-earlier: setup
	@cmake --preset nt-earlier >/dev/null
	@$(CMAKE_BUILD) nt-earlier -j $(JOBS)

# The libFuzzer programs (clang, ASan, UBSan, scaled wait bounds), each run
# for FUZZ_SECONDS: `make fuzz FUZZ_SECONDS=60`; then the ones that drive
# requests again on both kernel images built with the same scaled bounds
# (build/nt-fuzz/, never shipped), each input compared with the hosted build:
# the image runs go to each target's image server of the host tree.
FUZZ_SECONDS ?= 60
fuzz: setup
	@cmake --preset fuzz >/dev/null
	@$(CMAKE_BUILD) fuzz -j $(JOBS)
	@cmake --preset nt-fuzz-current >/dev/null
	@$(CMAKE_BUILD) nt-fuzz-current -j $(JOBS)
	@cmake --preset nt-fuzz-earlier >/dev/null
	@$(CMAKE_BUILD) nt-fuzz-earlier -j $(JOBS)
	@cmake --preset host >/dev/null
	@$(CMAKE_BUILD) host -j $(JOBS) --target request_sequence_image_server hostile_device_image_server \
		failing_device_image_server
	@bash scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS) build/nt-fuzz build/host/fuzz

# The shipped driver for both interface generations.
sys: nt-current nt-earlier

# The driver floppy that installs either of them (build/nt/orvane-disk.img).
disk: sys
	@bash nt/make_disk.sh build/nt

build: host

# The main job: the orvane command on the built-in machine. It installs and
# builds the command alone; a tree it starts has no tests, benchmarks or NBD
# plugin (their packages are not needed), which `make host` adds later.
run:
	@bash scripts/setup.sh command
	@test -f build/host/CMakeCache.txt || \
		cmake --preset host -DORVANE_TESTS=OFF -DORVANE_BENCHMARKS=OFF -DORVANE_NBD=OFF >/dev/null
	@$(CMAKE_BUILD) host -j $(JOBS) --target orvane
	@build/bin/orvane scan

# Everything: both kernel images (with their checks) and the driver floppy,
# the hosted suite, the sanitizer suite and the 32-bit suite.
test: disk host asan m32
	$(CTEST) build/host
	$(CTEST) build/asan
	$(CTEST) build/m32

clean:
	rm -rf build
