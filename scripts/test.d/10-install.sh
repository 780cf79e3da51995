#!/usr/bin/env bash
# Installs the library three ways and builds a small program outside the tree
# against each, through find_package (both exported targets) and through
# pkg-config: into a plain prefix (BUILD_DIR, by the README's $HOME/.local
# recipe, which also builds and runs the C example), as a /usr-style tree with the
# multiarch libdir staged with DESTDIR and then moved elsewhere
# (build-release, configured for /usr), and as a static-only build.
set -euo pipefail
: "${REPO:?}" "${BUILD_DIR:?}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
cache() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
fail() { echo "10-install: $*" >&2; exit 1; }

# check NAME PREFIX LIBDIR SHARED TREE: consumers of the tree at PREFIX,
# installed from the build tree TREE.
check() {
  local name=$1 prefix=$2 libdir=$3 shared=$4 tree=$5 out="$WORK/$1"
  mkdir -p "$out"
  cp "$REPO"/cmake/consumer/* "$out"/
  cmake -S "$out" -B "$out/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DQUORVEX_WANT_VERSION="$VERSION" >"$out/configure.log" || { cat "$out/configure.log"; fail "$name: configure"; }
  grep -q "quorvex $VERSION\$" "$out/configure.log" || fail "$name: find_package found another version"
  ninja -C "$out/build" >/dev/null
  # Run without any library path: the static one needs none, and the
  # shared one must not find a library outside the tree.
  "$out/build/consumer_static" >/dev/null
  if [ "$shared" = 1 ]; then
    LD_LIBRARY_PATH="$prefix/$libdir" "$out/build/consumer" >/dev/null
    readelf -d "$out/build/consumer" | grep -q 'NEEDED.*libquorvex\.so\.0' || fail "$name: consumer not linked to libquorvex.so.0"
  else
    "$out/build/consumer" >/dev/null
    [ -z "$(find "$prefix" -name 'libquorvex.so*')" ] || fail "$name: a static-only build installed a shared library"
  fi

  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  [ "$(pkg-config --modversion quorvex)" = "$VERSION" ] || fail "$name: quorvex.pc has another version"
  g++ -std=c++20 "$out/main.cpp" $(pkg-config --cflags --libs quorvex) -o "$out/consumer-pc"
  LD_LIBRARY_PATH="$prefix/$libdir" "$out/consumer-pc" >/dev/null
  unset PKG_CONFIG_PATH

  # Installed tools find their library through their RPATH, in the tree; a
  # tree built for /usr has its library in the loader's own path there and
  # carries none, so here it is shown the way.
  if [ -x "$prefix/bin/quorvex" ]; then
    local path=() loaded
    if [ "$(cache "$tree" CMAKE_INSTALL_PREFIX)" = /usr ]; then
      readelf -d "$prefix/bin/quorvex" | grep -Eq '\((RPATH|RUNPATH)\)' && fail "$name: a /usr tool has a RUNPATH"
      path=(LD_LIBRARY_PATH="$prefix/$libdir")
    fi
    [ "$(env "${path[@]}" "$prefix/bin/quorvex" --version)" = "quorvex $VERSION" ] || fail "$name: quorvex --version"
    loaded=$(env "${path[@]}" ldd "$prefix/bin/quorvex" | sed -n 's/^[[:space:]]*libquorvex\.so\.0 => \(.*\) (0x.*/\1/p')
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$prefix/$libdir/libquorvex.so.0")" ] ||
      fail "$name: the installed quorvex loads '$loaded', not the library beside it"
  fi
  echo "10-install: $name: find_package (quorvex::quorvex, quorvex::quorvex_static) and pkg-config consumers built and ran"
}

# A plain prefix: the README's $HOME/.local recipe as written, in a scratch
# HOME and a folder that holds only `build` and `examples`, with the C
# example run against the simulator it installed (on a free port, not the
# README's 1502).
recipe=$(awk '/^## Building against a non-system prefix/ { s = 1 } s && /^```sh/ { c = 1; next } c && /^```/ { exit } c' \
  "$REPO/README.md")
grep -q '^cmake --install build --prefix "$HOME/.local"$' <<<"$recipe" && grep -q '^cc .*examples/poll.c' <<<"$recipe" &&
  grep -q '^quorvex-sim --tcp 1502' <<<"$recipe" && grep -q '^\./poll-c 1502$' <<<"$recipe" ||
  fail "README.md: no \$HOME/.local recipe that builds examples/poll.c and runs it against quorvex-sim"
mkdir -p "$WORK/home" "$WORK/recipe"
ln -s "$BUILD_DIR" "$WORK/recipe/build"
ln -s "$REPO/examples" "$WORK/recipe/examples"
(cd "$WORK/recipe" && env -u PKG_CONFIG_PATH -u CMAKE_PREFIX_PATH HOME="$WORK/home" bash -euo pipefail -c "
$(grep -v -e '^quorvex-sim ' -e '^\./poll-c ' <<<"$recipe")
source '$REPO/scripts/lib/sim.sh'
trap stop_sim EXIT
start_sim quorvex-sim sim.log
./poll-c \$SIM_PORT") >"$WORK/poll-c.out" 2>&1 || { cat "$WORK/poll-c.out"; fail "the README's \$HOME/.local recipe"; }
[ "$(grep -c '^poll [123]: counter [0-9]*, sine -\{0,1\}[01]\.[0-9]*, seconds [0-9.]*$' "$WORK/poll-c.out")" = 3 ] &&
  grep -qx 'registers 30, 31: 7 8' "$WORK/poll-c.out" || { cat "$WORK/poll-c.out"; fail "examples/poll.c printed the above"; }
# The example is clean C11 too.
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$WORK/home/.local/include" "$REPO/examples/poll.c"
echo "10-install: the README's \$HOME/.local recipe built examples/poll.c, which polled and wrote the simulator"
# The README's many-devices program is examples/many.cpp, word for word;
# built against the same prefix, it polls three connections to a simulator
# that leaves the second unanswered.
awk '/^## Many devices from one thread/ { s = 1 } s && /^```cpp/ { c = 1; next } c && /^```/ { exit } c' "$REPO/README.md" |
  cmp -s - "$REPO/examples/many.cpp" || fail "README.md: the many-devices program is not examples/many.cpp"
(cd "$WORK/recipe" && env HOME="$WORK/home" PKG_CONFIG_PATH="$WORK/home/.local/lib/pkgconfig" bash -euo pipefail -c "
c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -o many examples/many.cpp \$(pkg-config --cflags --libs quorvex) \
  -Wl,-rpath,\$(pkg-config --variable=libdir quorvex)
source '$REPO/scripts/lib/sim.sh'
trap stop_sim EXIT
start_sim '$WORK/home/.local/bin/quorvex-sim' sim-many.log --mute-every 2
./many 127.0.0.1:\$SIM_PORT 127.0.0.1:\$SIM_PORT localhost:\$SIM_PORT") >"$WORK/many.out" 2>&1 ||
  { cat "$WORK/many.out"; fail "examples/many.cpp"; }
for c in 0 1; do
  grep -q "^cycle $c, device 0: counter [0-9]*$" "$WORK/many.out" && grep -q "^cycle $c, device 2: counter [0-9]*$" "$WORK/many.out" &&
    grep -qx "cycle $c, device 1: no reply in time" "$WORK/many.out" || { cat "$WORK/many.out"; fail "examples/many.cpp printed the above"; }
done
echo "10-install: examples/many.cpp polled two devices from one thread and timed the silent one out"
check "prefix (\$HOME/.local)" "$WORK/home/.local" "$(cache "$BUILD_DIR" CMAKE_INSTALL_LIBDIR)" 1 "$BUILD_DIR"

# A /usr-style tree: staged with DESTDIR as a packager does, then moved.
RELEASE="$REPO/build-release"
LIBDIR=$(cache "$RELEASE" CMAKE_INSTALL_LIBDIR)
[[ "$LIBDIR" == lib/*-linux-gnu ]] || fail "build-release: libdir '$LIBDIR' is not the multiarch one"
DESTDIR="$WORK/stage" cmake --install "$RELEASE" >/dev/null
[ -f "$WORK/stage/usr/$LIBDIR/libquorvex.so.0" ] || fail "no libquorvex.so.0 in the staged /usr/$LIBDIR"
mkdir -p "$WORK/moved"
mv "$WORK/stage/usr" "$WORK/moved/usr"
check "/usr-style (DESTDIR, moved)" "$WORK/moved/usr" "$LIBDIR" 1 "$RELEASE"

# The static library alone (BUILD_SHARED_LIBS=OFF).
cmake -S "$REPO" -B "$REPO/build-static" -G Ninja -DBUILD_SHARED_LIBS=OFF -DQUORVEX_WERROR=ON \
  -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_TOOLS=OFF >/dev/null
ninja -C "$REPO/build-static" >/dev/null
cmake --install "$REPO/build-static" --prefix "$WORK/static" >/dev/null
check "static only" "$WORK/static" "$(cache "$REPO/build-static" CMAKE_INSTALL_LIBDIR)" 0 "$REPO/build-static"
