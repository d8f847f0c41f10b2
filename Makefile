# Top-level entry points. Every target installs what it needs first on Debian 12.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# The Debian packages the build, the tests and the application need.
DEB_PACKAGES := cmake ninja-build g++ make lld pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
	libvulkan-dev mesa-vulkan-drivers libshaderc-dev glslang-dev spirv-tools vulkan-validationlayers \
	libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libbrotli-dev \
	libarchive-dev uuid-dev libfmt-dev libgtk-3-dev libwebkit2gtk-4.1-dev libpng-dev xvfb xauth minisign \
	woff2 fonts-dejavu-core python3

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps fuzz-deps bench-deps format-deps configure build test bench fuzz format format-check clean run install

# Node.js and npm come from Debian when the machine has none.
NODE_MISSING = command -v node >/dev/null || missing="$$missing nodejs"; \
	command -v npm >/dev/null || missing="$$missing npm";

# Installs those of the Debian packages $(1) that are not installed, and those that the shell
# commands $(2) add to the list `missing` (apt-get, through sudo when not root).
define install_missing
	@missing=$$(for p in $(1); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	$(2) \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi
endef

deps:
	$(call install_missing,$(DEB_PACKAGES),$(NODE_MISSING))
	@# The page's three.js, exactly as pinned by its package-lock; installed again only when the
	@# lock changed since the last install, so that a start needs no network.
	@cd tessalune-app/web && if ! cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null; then \
		echo "Installing the page's npm packages"; \
		npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock; \
	fi

# Ninja starts a target's compiles before the libraries it links are finished. A build folder
# configured earlier for another generator is configured afresh.
define for_ninja
	@if [ -f $(1)/CMakeCache.txt ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $(1)/CMakeCache.txt; then \
		echo "$(1) was configured for another generator: configuring it again"; \
		rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; \
	fi
endef

# Only warnings and errors from configuring. The status lines left out include FindVulkan's
# "missing components: glslc glslangValidator": those are optional shader compiler programs that
# the build does not use (the shaders are compiled by the shaderc library).
# A configured folder is configured again by the build itself when the CMake files change.
configure: deps
	$(call for_ninja,$(BUILD_DIR))
	@[ -f $(BUILD_DIR)/CMakeCache.txt ] && [ -f $(BUILD_DIR)/build.ninja ] || \
		cmake -G Ninja -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=NOTICE

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# GUI test programs that passed only when run again are named at the end, with their first
# attempt's output, so a retry never hides a fault without a trace.
test: build
	@rm -rf $(BUILD_DIR)/gui-test-output
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@for f in $(BUILD_DIR)/gui-test-output/*.first-attempt.log; do [ -f "$$f" ] || continue; \
		echo "== passed on a second attempt; the first attempt's output ($$f):"; tail -n 40 "$$f"; done

# What the benchmarks compare with: the page server against nginx under wrk.
BENCH_PACKAGES := wrk nginx

bench-deps: deps
	$(call install_missing,$(BENCH_PACKAGES))

bench: build bench-deps
	cmake --build $(BUILD_DIR) --target run_benchmarks

# Starts the application from the build tree (its webroot is build/share/tessalune/webroot).
run: build
	$(BUILD_DIR)/bin/tessalune

# Lays the application out as a relocatable bundle folder: make install PREFIX=~/Applications/Tessalune
# (packaged builds carry no test hooks).
PREFIX ?= $(HOME)/.local/opt/tessalune
RELEASE_BUILD_DIR ?= build-release
install: deps
	$(call for_ninja,$(RELEASE_BUILD_DIR))
	cmake -G Ninja -S . -B $(RELEASE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DTESSALUNE_TEST_HOOKS=OFF -DTESSALUNE_BENCH=OFF \
		-DCMAKE_INSTALL_MESSAGE=NEVER --log-level=NOTICE
	cmake --build $(RELEASE_BUILD_DIR) --target tessalune -j $(JOBS)
	cmake --install $(RELEASE_BUILD_DIR) --prefix "$(PREFIX)" --component Unspecified
	@# The bundle records the version it holds: an update is checked against the file inside its
	@# signed archive, never against the feed's word alone.
	@version=$$(sed -n 's/^constexpr std::string_view version_text = "\([^"]*\)";$$/\1/p' tessalune-app/src/main_inner.cpp); \
	if [ -z "$$version" ]; then echo "make install: no version_text in tessalune-app/src/main_inner.cpp" >&2; exit 1; fi; \
	printf '%s\n' "$$version" > "$(PREFIX)/bundle-version"

# libFuzzer smoke run of the decoders of what the page sends (clang 16: see yarn-sim-plugin).
FUZZ_PACKAGES := clang-16 libclang-rt-16-dev
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 20

fuzz-deps: deps
	$(call install_missing,$(FUZZ_PACKAGES))

fuzz: fuzz-deps
	$(call for_ninja,$(FUZZ_BUILD_DIR))
	CC=clang-16 CXX=clang++-16 cmake -G Ninja -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTESSALUNE_FUZZ=ON -DTESSALUNE_BENCH=OFF --log-level=NOTICE
	cmake --build $(FUZZ_BUILD_DIR) --target fuzz_targets -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-smoke $(FUZZ_BUILD_DIR)

# The formatted sources: every C++ file, and the page's JavaScript modules, tests and tools.
CXX_SOURCES = git ls-files -z '*.cpp' '*.hpp' '*.h'
JS_SOURCES = git ls-files -z 'tessalune-app/staged/*.js' 'tessalune-app/web-tests/*.js' \
	'tessalune-app/web-tests/*.mjs' 'tessalune-app/tools/*.js' 'tessalune-app/tools/*.mjs'
PRETTIER := tessalune-app/web/node_modules/.bin/prettier

format-deps: deps
	$(call install_missing,clang-format)

# Formats every C++ file (as .clang-format says) and every page module (as
# tessalune-app/.prettierrc.json says, with the pinned formatter from the page's npm packages).
format: format-deps
	@$(CXX_SOURCES) | xargs -0 clang-format -i
	@$(JS_SOURCES) | xargs -0 $(PRETTIER) --log-level warn --write
	@echo "Formatted the C++ and JavaScript files; git diff --stat shows what changed"

# Fails naming each file that `make format` would change, and fails on its own when a formatter
# is missing or cannot run.
format-check: format-deps
	@scripts/format-check $(PRETTIER)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR) $(RELEASE_BUILD_DIR)
