#!/usr/bin/env bash
# Release builds of the library and the tools with both compilers must
# compile without a warning (-Werror) at -O3, where GCC's middle-end warnings
# differ from the -O2 test build. The suites are compiled by the plain and
# ASan builds (g++) and by the clang fuzz build's targets, not again here.
# build-release (g++) is configured for /usr with the distribution's
# hardening flags, as scripts/package configures it, so the install and
# package stages use it for the /usr-style tree and the packages.
set -euo pipefail
: "${REPO:?}"
COMMON=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=ON
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)

echo "-- g++ Release"
cmake -S "$REPO" -B "$REPO/build-release" "${COMMON[@]}" -DCMAKE_INSTALL_PREFIX=/usr -DQUORVEX_DISTRO_FLAGS=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQUORVEX_BUILD_TESTS=OFF >/dev/null
ninja -C "$REPO/build-release"

echo "-- clang++-14 Release"
cmake -S "$REPO" -B "$REPO/build-release-clang" "${COMMON[@]}" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVEX_BUILD_TESTS=OFF >/dev/null
ninja -C "$REPO/build-release-clang"
echo "05-release: g++ and clang++ Release builds are free of warnings"
