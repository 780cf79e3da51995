#!/usr/bin/env bash
# Release builds with both compilers must compile without a warning
# (-Werror): with g++ the library and the tools at -O3, where GCC's
# middle-end warnings differ from the -O2 test build; with clang++ the same
# and the suites, whose code the plain build compiles only with g++ (clang's
# warnings come from its front end, so the suites are built at -O0 there).
# The suites are not run again. build-release (g++) is configured for /usr,
# so the install and package stages use it for the /usr-style tree.
set -euo pipefail
: "${REPO:?}"
COMMON=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=ON
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)

echo "-- g++ Release"
cmake -S "$REPO" -B "$REPO/build-release" "${COMMON[@]}" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQUORVEX_BUILD_TESTS=OFF >/dev/null
ninja -C "$REPO/build-release"

echo "-- clang++-14 Release"
cmake -S "$REPO" -B "$REPO/build-release-clang" "${COMMON[@]}" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVEX_QUICK_TEST_BUILD=ON >/dev/null
ninja -C "$REPO/build-release-clang"
echo "05-release: g++ and clang++ Release builds are free of warnings"
