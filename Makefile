# Thin wrapper over CMake + CTest.
#   make           bootstrap + release build in build/
#   make run       build, then start the main window on the virtual recorder (from build/bin)
#   make iso       build, then write an ISO image of DIR (default: data/) to build/quarnel.iso and list it
#   make test      bootstrap + sanitized debug build in build-test/ + all tests
#   make screenshots  pictures of every window in build/screenshots/ (Xvfb)
#   make bench     release build + benchmarks (data in BENCH_DATA, default under $TMPDIR or /tmp)
#   make install   release build, installed below PREFIX (default /usr/local; DESTDIR honoured)
#   make package   the Debian package quarnelburn_*.deb in build-package/ (scripts/build-deb)

JOBS  ?= $(shell nproc)
PREFIX ?= /usr/local
DIR   ?= data
BUILD := build
TESTB := build-test
GEN   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build run iso test bench bootstrap clean format screenshots install package

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# The program finds ./libwnaspi32.so in build/bin: the virtual recorder's
# drives (store: $$QUARNELBURN_VDRIVE, else vdrive/ in the program folder).
run: build
	cd $(BUILD)/bin && ./quarnelburn

iso: build
	$(BUILD)/bin/quarnel-mkiso -o $(BUILD)/quarnel.iso "$(DIR)"
	isoinfo -J -l -i $(BUILD)/quarnel.iso

test: bootstrap
	@test -f $(TESTB)/CMakeCache.txt || cmake -S . -B $(TESTB) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON
	cmake --build $(TESTB) -j $(JOBS)
	cd $(TESTB) && ctest --output-on-failure -j $(JOBS) --timeout 1200

# Pictures of the windows in build/screenshots/, rendered under Xvfb.
screenshots: build
	rm -rf $(BUILD)/screenshots
	xvfb-run -a -s "-screen 0 1600x1000x24" $(BUILD)/bin/quarnel-screenshots $(BUILD)/screenshots

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: bootstrap
	JOBS=$(JOBS) scripts/build-deb

bench: build
	bench/run-all $(BUILD) $(BENCH_DATA)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TESTB) build-package
