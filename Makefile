# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=
ifeq ($(CI),true)
  CMAKE_FLAGS += -DVE_LUNA_WERROR=ON
endif

.PHONY: setup build run test fuzz clean demo bench windows package package-test

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

test: setup
	@bash scripts/test.sh

fuzz: setup
	@bash scripts/fuzz.sh $${FUZZ_SECONDS:-600}

# The Windows x86-64 build, cross-compiled into build-windows/ with its zip in build-windows/dist/.
windows: setup
	@bash scripts/windows.sh

clean:
	rm -rf build build-*

# The application beside a simulated fleet in network namespaces of its own (tools/devsim).
demo: build
	@bash tools/devsim/demo.sh $(BUILD)

# Every benchmark under bench/ and one table of figures and targets (bench/report/).
bench: setup $(BUILD)/build.ninja
	@bash scripts/setup.sh --bench
	@bash bench/report/run.sh $(BUILD)


# The Debian package (build-package/ve-luna_*.deb), checked with lintian and desktop-file-validate.
package:
	@bash scripts/package.sh

# Installs that package on this machine, starts it from the PATH, then removes it again.
package-test: package
	@bash tests/package/test_package.sh
