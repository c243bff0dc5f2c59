# Front door. `make demo` runs the main job on the bundled sample; `make
# check` builds everything and runs every test; `make install` and `make
# package` install the programs or wrap them in a Debian package. Each
# installs the Debian packages it needs when they are missing: demo and
# install only what building needs, package that and debhelper, the others
# everything (scripts/deps.txt). ./demo and ./check, at the top of the
# tree, install make first and then run make demo or make check.
JOBS ?= $(shell nproc)
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps deps-build deps-package configure programs build demo install package check-package \
	check check-asan check-tsan fuzz-build fuzz-smoke fuzz bench clean

all: build

deps:
	@scripts/install-deps.sh build run test package

deps-build:
	@scripts/install-deps.sh build

deps-package:
	@scripts/install-deps.sh build package

configure: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The programs, the add-on and what is installed with them; no tests.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

demo: programs
	@scripts/demo.sh $(BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=staging-root]. The programs
# are relinked with their installed RPATH first (preinstall), as CMake
# does for its own install target.
install: programs
	cmake --build $(BUILD) --target preinstall
	DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install $(BUILD) --prefix "$(PREFIX)"

# build-deb/quillon_<version>_<arch>.deb, installing under /usr, built from
# debian/ by dpkg-buildpackage (debhelper and CMake, configured as `make
# configure` does, with Debian's hardening flags). Only the programs and
# what is installed with them are built there; its .changes and .buildinfo
# stay in build-deb/ too, not in the folder above the tree.
DEB_BUILD = build-deb
package: deps-package
	version=$$(dpkg-parsechangelog -S Version) arch=$$(dpkg --print-architecture) && \
	dpkg-buildpackage -us -uc -b -j$(JOBS) \
		--buildinfo-option=-u$(DEB_BUILD) --changes-option=-u$(DEB_BUILD) \
		--buildinfo-file=$(DEB_BUILD)/quillon_$${version}_$${arch}.buildinfo \
		--changes-file=$(DEB_BUILD)/quillon_$${version}_$${arch}.changes

# The package checked from the outside: its file list and Depends, lintian,
# and the programs run from the unpacked tree.
check-package: deps package
	scripts/check-package.sh $(DEB_BUILD)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# except the tests labelled nosan (resident-size measurements, address-space
# limits), which mean nothing under ASan's shadow memory.
check-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=address,undefined -DQUILLON_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE nosan

# The concurrency tests under ThreadSanitizer.
check-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=thread -DQUILLON_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L concurrency

# The libFuzzer harnesses (clang 14, ASan and UBSan). fuzz-smoke runs each
# from its seed corpus for FUZZ_SMOKE_SECONDS, fuzz for FUZZ_SECONDS; both
# fail when a fuzzer finds something (see fuzz/run.sh).
FUZZ_BUILD ?= build-fuzz
FUZZ_SMOKE_SECONDS ?= 60
FUZZ_SECONDS ?= 1200

fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQUILLON_FUZZ=ON -DQUILLON_SANITIZE=address,undefined -DQUILLON_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz-smoke: fuzz-build
	JOBS=$(JOBS) fuzz/run.sh $(FUZZ_SMOKE_SECONDS) $(FUZZ_BUILD)

fuzz: fuzz-build
	JOBS=$(JOBS) fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-deb
	rm -rf debian/quillon debian/.debhelper debian/debhelper-build-stamp debian/files \
		debian/*.substvars debian/*.debhelper.log
