# The two commands of the quick start: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo deps clean test-sanitize test-i386 test-cross fuzz bench format-check

all: build

deps:
	@tools/deps

# CMake reads CXXFLAGS and LDFLAGS from the environment but not CPPFLAGS;
# like debhelper, pass those with CXXFLAGS. All are read when the build tree
# is first configured (`make clean` to change them).
configure = CXXFLAGS='$(CXXFLAGS) $(CPPFLAGS)' cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps
	$(configure)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	tools/demo $(BUILD)

# The benchmarks in bench/ (latency against playerctl --follow, and the
# load), on private buses; not part of `make test`.
bench: build
	@tools/bench-deps
	$(BUILD)/bench/bench --tunetrail $(BUILD)/tunetrail --playerctl playerctl --out $(BUILD)/bench

# The whole test suite, the binary under test included, under AddressSanitizer
# (with leak checking) and UBSan.
test-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNETRAIL_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Everything built for i386 (32-bit x86) with Debian's cross compiler, and
# the whole test suite run here: an amd64 machine runs i386 programs, and the
# tests' bus daemon is the machine's own. On Debian 12 as root it first
# installs what it needs with multiarch; as a normal user it names it.
test-i386:
	@tools/deps --i386
	cmake -S . -B build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
	cmake --build build-i386 -j $(JOBS)
	ctest --test-dir build-i386 --output-on-failure -j $(JOBS)

# Everything built for ARCH (s390x, big-endian; arm64; armhf, 32-bit ARM)
# with Debian's cross compiler in build-ARCH/, and the whole test suite run
# here under qemu-user: the test programs and the binary under test are
# ARCH's, the bus daemon and the other tools they start this machine's.
# That architecture's libraries come into build-ARCH/sysroot
# (tools/cross-sysroot). The tests' waits are scaled by
# TUNETRAIL_TEST_TIME_FACTOR, CROSS_TIME_FACTOR here. On Debian 12 as root it
# first installs the cross compiler and qemu-user-static; as a normal user it
# names them.
CROSS_ARCHES = s390x arm64 armhf
CROSS_TIME_FACTOR ?= 5
test-cross:
	@case " $(CROSS_ARCHES) " in *" $(ARCH) "*) ;; \
	  *) echo "make test-cross: set ARCH to one of $(CROSS_ARCHES), as in make test-cross ARCH=s390x" >&2; exit 2;; esac
	@tools/deps --cross $(ARCH)
	tools/cross-sysroot $(ARCH) $(CURDIR)/build-$(ARCH)/sysroot
	TUNETRAIL_TEST_TIME_FACTOR=$(CROSS_TIME_FACTOR) cmake -S . -B build-$(ARCH) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/$(ARCH).cmake -DTUNETRAIL_SYSROOT=$(CURDIR)/build-$(ARCH)/sysroot
	cmake --build build-$(ARCH) -j $(JOBS)
	TUNETRAIL_TEST_TIME_FACTOR=$(CROSS_TIME_FACTOR) ctest --test-dir build-$(ARCH) --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS, starting from the corpus in fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz:
	@tools/deps --build clang libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTUNETRAIL_FUZZ=ON -DTUNETRAIL_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	tools/fuzz build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-sanitize build-i386 build-fuzz $(addprefix build-,$(CROSS_ARCHES))

# The C++ sources laid out as .clang-format says; changes nothing.
FORMAT_DIRS = src tests fakes bench bench/common bench/latency bench/load demo fuzz
FORMAT_SOURCES = $(sort $(wildcard $(foreach dir,$(FORMAT_DIRS),$(dir)/*.cpp $(dir)/*.h)))
format-check:
	@tools/deps --build clang-format
	clang-format --dry-run --Werror $(FORMAT_SOURCES)

# Installing ships what `make` built in $(BUILD): its settings are the
# shipped ones, and tests and test-only binaries are never installed.
# After a user's `make`, `sudo make install` builds nothing in that tree
# unless the program is missing, so no file there becomes root's and the
# user's next `make` can still write everywhere in it.
.PHONY: install package source-package program check-reproducible check-clean-build
PREFIX ?= /usr/local

# The program: brought up to date in a build tree of our own; in someone
# else's (under sudo after a user's `make`) built only if it is missing, and
# otherwise taken as it is.
program:
	@if [ -O $(BUILD) ] || [ ! -e $(BUILD)/tunetrail ]; then \
	  tools/deps && \
	  $(configure) && \
	  cmake --build $(BUILD) --target tunetrail -j $(JOBS); \
	fi

# bin/tunetrail, share/man/man1/tunetrail.1 and share/doc/tunetrail under
# PREFIX, staged under DESTDIR when that is set. cmake --install always
# writes its list of the installed files into the build tree; in a tree that
# is not ours, that list would be the one file there we own, so it goes.
install: program
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)' --strip
	@[ -O $(BUILD) ] || rm -f $(BUILD)/install_manifest.txt

# Building a package needs no root (debian/control: Rules-Requires-Root: no).
# Run as root in a tree that is not root's, as under `sudo make package`
# after a user's `make`, the package targets build as the tree's owner, so
# that every file they write there stays the user's; only the packages they
# need are installed as root.
as_owner = $(shell [ "$$(id -u)" -ne 0 ] || [ -O . ] || { owner=$$(stat -c %u .); \
  echo setpriv --reuid=$$owner --regid=$$(stat -c %g .) --clear-groups -- \
    env HOME=$$(getent passwd $$owner | cut -d : -f 6 | grep . || echo /nonexistent); })

# $(BUILD)/tunetrail_VERSION_ARCH.deb, for `apt install ./build/tunetrail_*.deb`,
# and its debug symbols, tunetrail-dbgsym_VERSION_ARCH.deb. Built as Debian
# builds its packages, by dpkg-buildpackage from debian/, on a copy of the
# sources in $(BUILD)/package/tunetrail: it works inside the tree it builds
# and writes the packages beside it, and so stays within $(BUILD). The
# package build builds the tests and runs them, and so needs what they
# need, unless DEB_BUILD_OPTIONS holds nocheck, which turns on the nocheck
# build profile too, as Debian's build tools do.
PACKAGE_SOURCES = CMakeLists.txt LICENSE README.md cmake debian man src fakes tests demo
nocheck = $(filter nocheck,$(DEB_BUILD_OPTIONS))
package:
	@tools/deps --build build-essential debhelper lintian devscripts $(if $(nocheck),,dbus-daemon libgtest-dev valgrind)
	$(as_owner) rm -rf $(BUILD)/package $(BUILD)/*.deb \
	  $(filter-out %_source.changes %_source.buildinfo,$(wildcard $(BUILD)/tunetrail_*.changes $(BUILD)/tunetrail_*.buildinfo))
	$(as_owner) mkdir -p $(BUILD)/package/tunetrail
	$(as_owner) cp -R $(PACKAGE_SOURCES) $(BUILD)/package/tunetrail/
	cd $(BUILD)/package/tunetrail && $(as_owner) dpkg-buildpackage -b -us -uc -J$(JOBS) $(if $(nocheck),-Pnocheck)
	$(as_owner) mv $(BUILD)/package/*.deb $(BUILD)/package/*.changes $(BUILD)/package/*.buildinfo $(BUILD)/
	@ls $(BUILD)/tunetrail_*.deb

# $(BUILD)/tunetrail_VERSION.dsc and tunetrail_VERSION.tar.xz, the source
# package a distribution takes, with its tunetrail_VERSION_source.changes:
# what git tracks, as it is in the work tree, and nothing else (no build
# trees, no editor's or CI's leftovers). dpkg-source leaves out the files of
# git itself. Built by dpkg-buildpackage in $(BUILD)/source/tunetrail.
source-package:
	@tools/deps --build build-essential debhelper lintian devscripts
	@$(as_owner) git rev-parse --is-inside-work-tree >/dev/null 2>&1 || \
	  { echo "make source-package: needs a git work tree, to know which files are the sources" >&2; exit 1; }
	$(as_owner) rm -rf $(BUILD)/source $(BUILD)/tunetrail_*.dsc $(BUILD)/tunetrail_*.tar.* $(BUILD)/tunetrail_*_source.*
	$(as_owner) mkdir -p $(BUILD)/source/tunetrail
	$(as_owner) git ls-files -z | $(as_owner) xargs -0 cp -P --parents -t $(BUILD)/source/tunetrail
	cd $(BUILD)/source/tunetrail && $(as_owner) dpkg-buildpackage -S -us -uc
	$(as_owner) mv $(BUILD)/source/*.dsc $(BUILD)/source/*.tar.* $(BUILD)/source/*_source.* $(BUILD)/
	@ls $(BUILD)/tunetrail_*.dsc

# Two builds of the package from clean clones of HEAD, in two directories,
# give the same bytes.
check-reproducible:
	tools/check-reproducible

# The source package built as a distribution builds it: in a fresh Debian 12
# chroot that holds build-essential and the Build-Depends alone, from the
# Debian archive that apt here uses, its .deb files compared with those of
# `make package`. Needs root; the chroot is kept in $(BUILD)/clean-build/.
check-clean-build:
	BUILD=$(BUILD) JOBS=$(JOBS) tools/check-clean-build
