# Thin wrapper around CMake: `make` builds, `make test` builds and runs every
# test, `make demo` fits the bundled example, `make bench` runs the
# benchmarks, `make clean` removes the build trees.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test clean configure demo bench bench-peers deps-build deps-test screenshot test-cluster bench-batch deps-cluster fuzz-nifti fuzz fuzz-smoke fuzz-build package static bench-bounded bench-widths bench-penalty

all: build

# Installs whatever Debian packages the build and the tests need and are missing.
deps-build:
	scripts/install-deps build

deps-test:
	scripts/install-deps build test

deps-cluster:
	scripts/install-deps build test cluster

configure: deps-build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps-test build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# molvane-batch on the real engines: shards under GNU parallel, and a job
# array on a single-node Slurm cluster the test starts and stops (as root).
test-cluster: deps-cluster build
	tests/cluster/parallel_test.sh $(BUILD_DIR)
	tests/cluster/slurm_test.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-bench build-fuzz build-package build-static build-python

# Benchmarks of the model (Google Benchmark), in a build tree of their own.
bench:
	scripts/install-deps build bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOLVANE_BUILD_BENCH=ON -DMOLVANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target molvane_bench
	./build-bench/bench/molvane_bench
	$(MAKE) bench-batch

# Throughput of molvane-batch: BATCH_FITS fits of the demo at 1, 2, 4, 8
# and all cores (a few minutes for 1000 demo fits; see docs/PERFORMANCE.md).
BATCH_FITS ?= 1000
BATCH_SPECTRUM ?= demo
bench-batch:
	scripts/install-deps build bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOLVANE_BUILD_BENCH=ON -DMOLVANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target molvane_batch_bench
	./build-bench/bench/molvane_batch_bench --fits $(BATCH_FITS) --spectrum $(BATCH_SPECTRUM)

# Whole molvane processes against lmfit and scipy's least_squares fitting
# the same synthetic spectra in-process, timed in one run (Debian's python3
# with its numpy, scipy and lmfit).
bench-peers: configure
	scripts/install-deps build bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target molvane
	/usr/bin/python3 bench/peers/peers.py $(BUILD_DIR)/molvane

# Writes the demo spectrum and control file into a scratch folder of the
# build tree, fits it there and compares the fit with the demo's truth.
# Only the program and the demo generator are built for it.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target molvane make_demo
	rm -rf $(BUILD_DIR)/demo
	mkdir -p $(BUILD_DIR)/demo
	$(BUILD_DIR)/examples/make_demo write $(BUILD_DIR)/demo
	cd $(BUILD_DIR)/demo && ../molvane . demo.dat demo.par
	$(BUILD_DIR)/examples/make_demo compare $(BUILD_DIR)/demo

# Renews the README's screenshot of the demo's report (docs/report-demo.png)
# with the browser test, which makes it from the report in headless Chromium.
screenshot: deps-test build
	/usr/bin/python3 tests/browser/report_browser_test.py --molvane $(BUILD_DIR)/molvane \
	  --examples examples --screenshot docs/report-demo.png

# Fuzz targets of the readers (libFuzzer, clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build tree of their own. `make fuzz`
# runs every target for FUZZ_SECONDS, `make fuzz-smoke` for
# FUZZ_SMOKE_SECONDS; FUZZ_PARALLEL targets run at a time. The corpora grow
# in build-fuzz/corpus; crashes are kept in build-fuzz/findings.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 30
FUZZ_PARALLEL ?= 4

fuzz-build:
	scripts/install-deps build test
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DMOLVANE_BUILD_FUZZ=ON -DMOLVANE_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

fuzz-smoke: fuzz-build
	scripts/run-fuzz build-fuzz $(FUZZ_SMOKE_SECONDS) $(FUZZ_PARALLEL)

# Fuzzes the NIfTI-MRS reader for FUZZ_SECONDS seconds (libFuzzer, clang),
# starting from a seed corpus of valid files, in a build tree of its own.
fuzz-nifti:
	scripts/install-deps build test
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DMOLVANE_BUILD_FUZZ=ON -DMOLVANE_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target nifti_mrs_fuzz nifti_mrs_seeds
	rm -rf build-fuzz/nifti-corpus && mkdir -p build-fuzz/nifti-corpus
	build-fuzz/tests/fuzz/nifti_mrs_seeds build-fuzz/nifti-corpus
	build-fuzz/tests/fuzz/nifti_mrs_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -artifact_prefix=build-fuzz/ \
	  -rss_limit_mb=4096 build-fuzz/nifti-corpus

# The Debian package (CPack): the three programs in /usr/bin, the Python
# module in Debian's python3 and the documentation, as
# build-package/molvane_VERSION_ARCH.deb; `apt-get install ./build-package/molvane_*.deb`
# installs it with the libraries it needs.
package: deps-test
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DMOLVANE_PYTHON_INSTALL_DIR=lib/python3/dist-packages -DMOLVANE_BUILD_TESTS=OFF
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB

# Fully static programs (every library from its archive, the C library
# included) in build-static/, for any x86-64 Linux without Debian's
# libraries.
static: deps-build
	cmake -S . -B build-static -DCMAKE_BUILD_TYPE=Release -DMOLVANE_FULLY_STATIC=ON \
	  -DMOLVANE_BUILD_TESTS=OFF -DMOLVANE_BUILD_PYTHON=OFF
	cmake --build build-static -j $(JOBS) --target molvane molvane-batch molvane-import make_demo

# Bounded Levenberg-Marquardt steps against scipy's least_squares (trf) with
# the same bounds: chi-square of both on cases with active bounds.
bench-bounded: configure
	scripts/install-deps build bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target molvane
	/usr/bin/python3 bench/peers/bounded.py $(BUILD_DIR)/molvane

# Levenberg-Marquardt steps on 30 synthetic 22-pattern spectra whose true
# Gaussian width includes 0, with ranges 0 and 1: steps at their iteration
# limit and the iterations of bounded against unbounded steps.
bench-widths: configure
	scripts/install-deps build bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target molvane
	/usr/bin/python3 bench/peers/width_sweep.py $(BUILD_DIR)/molvane 30

# The spline baseline's penalty (auto against fixed weights in units of the
# noise) on truth-known in-vivo-like and clean 22-pattern spectra: RMSE of
# the NAA, tCr and Ins areas. PENALTY_SPECTRA spectra of each kind.
PENALTY_SPECTRA ?= 20
bench-penalty: configure
	scripts/install-deps build bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target molvane
	/usr/bin/python3 bench/peers/baseline_penalty.py $(BUILD_DIR)/molvane $(PENALTY_SPECTRA)
