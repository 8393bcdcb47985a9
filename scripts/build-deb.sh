#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package as a distribution builds one: Debian's compiler and linker flags
# from dpkg-buildflags with every hardening feature (fortify, stack protector, relro, bindnow,
# PIE), the installed programs only, then `cpack -G DEB`. Prints the package's path last.
#   scripts/build-deb.sh [BUILD_DIR [CMAKE_OPTION...]]     (BUILD_DIR: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-deb}
shift || true
programs=(tarnflow tarnflow-cli tarnflow-phonesim tarnflow-sample-images)

scripts/install-deps.sh --packaging

# CMake has no CPPFLAGS, so the preprocessor's flags (_FORTIFY_SOURCE) go with the compiler's.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Build type None: the optimisation and debug flags are Debian's alone, as debhelper builds.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DTARNFLOW_BUILD_TESTS=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
cmake --build "$build" -j2 --target "${programs[@]}" tarnflow_compressed_docs

rm -f "$build"/tarnflow_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tarnflow_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "build-deb: cpack made no single tarnflow .deb" >&2
    exit 1
fi
echo "${debs[0]}"
