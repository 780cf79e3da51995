#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a small program
# outside the tree against it, through find_package and through pkg-config.
set -euo pipefail
PREFIX=$(mktemp -d)
WORK=$(mktemp -d)
trap 'rm -rf "$PREFIX" "$WORK"' EXIT

cmake --install "$BUILD_DIR" --prefix "$PREFIX" >/dev/null
cp "$REPO"/cmake/consumer/* "$WORK"/

cmake -S "$WORK" -B "$WORK/build" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
ninja -C "$WORK/build" >/dev/null
LD_LIBRARY_PATH="$PREFIX/lib" "$WORK/build/consumer"

export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig"
g++ -std=c++20 "$WORK/main.cpp" $(pkg-config --cflags --libs quorvex) -o "$WORK/consumer-pc"
LD_LIBRARY_PATH="$PREFIX/lib" "$WORK/consumer-pc"
echo "install: find_package and pkg-config consumers built and ran"
