# The two commands of the quick start: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo deps clean test-sanitize fuzz bench

all: build

deps:
	@tools/deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	tools/demo $(BUILD)

# tunetrail against playerctl --follow on a private bus; not part of `make test`.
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

# Each fuzz target for FUZZ_SECONDS, starting from the corpus in fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz:
	@tools/deps --build clang libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTUNETRAIL_FUZZ=ON -DTUNETRAIL_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	tools/fuzz build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz

# Installing and packaging build the program alone, with the settings it is
# shipped with, in a tree of its own; tests may configure $(BUILD) otherwise.
.PHONY: install package
PREFIX ?= /usr/local
PRODUCT_BUILD ?= $(BUILD)/product

define build-product
cmake -S . -B $(PRODUCT_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNETRAIL_TESTS=OFF \
  -DTUNETRAIL_CALL_TIMEOUT_MS=-1
cmake --build $(PRODUCT_BUILD) -j $(JOBS)
endef

# bin/tunetrail, share/man/man1/tunetrail.1 and share/doc/tunetrail under
# PREFIX, staged under DESTDIR when that is set.
install:
	@tools/deps --build
	$(build-product)
	DESTDIR='$(DESTDIR)' cmake --install $(PRODUCT_BUILD) --prefix '$(PREFIX)' --strip

# $(BUILD)/tunetrail_VERSION_ARCH.deb, for `apt install ./build/tunetrail_*.deb`.
package:
	@tools/deps --build dpkg-dev file
	$(build-product)
	rm -f $(BUILD)/tunetrail_*.deb
	cpack --config $(PRODUCT_BUILD)/CPackConfig.cmake -B $(abspath $(BUILD))
	@ls $(BUILD)/tunetrail_*.deb
