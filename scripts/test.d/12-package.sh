#!/usr/bin/env bash
# The Debian packages: scripts/package on build-release (configured for /usr
# by 05-release.sh), their contents and control fields read with dpkg-deb,
# then all three unpacked into a scratch root, where the packaged simulator
# serves the packaged poller and the README's TCP example, built the way the
# README says against that root.
set -euo pipefail
: "${REPO:?}"
RELEASE="$REPO/build-release"
WORK=$(mktemp -d)
# shellcheck source=../lib/sim.sh
source "$REPO/scripts/lib/sim.sh"
trap 'stop_sim; rm -rf "$WORK"' EXIT
fail() { echo "12-package: $*" >&2; exit 1; }
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$RELEASE/CMakeCache.txt")
LIBDIR=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$RELEASE/CMakeCache.txt")
ARCH=$(dpkg --print-architecture)

"$REPO/scripts/package" "$RELEASE" >/dev/null
deb() { echo "$RELEASE/packages/$1_${VERSION}_$ARCH.deb"; }

# Each package holds what it should; no file is in two of them.
declare -A WANT=(
  [libquorvex0]="usr/$LIBDIR/libquorvex.so.0 usr/$LIBDIR/libquorvex.so.$VERSION"
  [libquorvex-dev]="usr/include/quorvex/quorvex.hpp usr/include/quorvex/quorvex.h usr/include/quorvex/export.h
    usr/$LIBDIR/libquorvex.so usr/$LIBDIR/libquorvex.a usr/$LIBDIR/pkgconfig/quorvex.pc
    usr/$LIBDIR/cmake/quorvex/quorvexConfig.cmake usr/$LIBDIR/cmake/quorvex/quorvexConfigVersion.cmake
    usr/$LIBDIR/cmake/quorvex/quorvexTargets.cmake"
  [quorvex-tools]="usr/bin/quorvex usr/bin/quorvex-sim usr/bin/quorvex-web usr/share/man/man1/quorvex.1.gz
    usr/share/man/man1/quorvex-sim.1.gz usr/share/man/man1/quorvex-web.1.gz"
  [quorvex-gateway]="usr/bin/quorvex-gateway usr/share/man/man1/quorvex-gateway.1.gz
    usr/lib/systemd/system/quorvex-gateway.service usr/share/doc/quorvex-gateway/examples/gateway.toml"
)
ROOT="$WORK/root"
for p in "${!WANT[@]}"; do
  f=$(deb "$p")
  [ -f "$f" ] || fail "no $(basename "$f") in $RELEASE/packages"
  dpkg-deb -c "$f" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$WORK/$p.files"
  for want in ${WANT[$p]} "usr/share/doc/$p/copyright"; do
    grep -qx "$want" "$WORK/$p.files" || fail "$p lacks /$want"
  done
  dpkg-deb --fsys-tarfile "$f" | tar -xO "./usr/share/doc/$p/copyright" >"$WORK/$p.copyright"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$WORK/$p.copyright" &&
    grep -q '^License: MIT$' "$WORK/$p.copyright" || fail "$p: copyright is not a DEP-5 file with License: MIT"
  dpkg-deb -x "$f" "$ROOT"
done
dup=$(cat "$WORK"/*.files | sort | uniq -d)
[ -z "$dup" ] || fail "files in more than one package: $dup"

# Dependencies: on the library package of this version, and what dpkg-shlibdeps found.
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
[[ "$(depends libquorvex0)" == *libc6* ]] || fail "libquorvex0 Depends: $(depends libquorvex0)"
[[ "$(depends libquorvex-dev)" == *"libquorvex0 (= $VERSION)"* ]] || fail "libquorvex-dev Depends: $(depends libquorvex-dev)"
[[ "$(depends quorvex-tools)" == *"libquorvex0 (= $VERSION)"*libmodbus5* ]] || fail "quorvex-tools Depends: $(depends quorvex-tools)"
[[ "$(depends quorvex-gateway)" == *"libquorvex0 (= $VERSION)"*libmosquitto1*libsqlite3*libtomlplusplus3* ]] ||
  fail "quorvex-gateway Depends: $(depends quorvex-gateway)"
dpkg-deb -I "$(deb libquorvex0)" shlibs | grep -qx "libquorvex 0 libquorvex0 (>= $VERSION)" ||
  fail "libquorvex0 has no shlibs entry for libquorvex.so.0"
for p in "${!WANT[@]}"; do echo "12-package: $(basename "$(deb "$p")"): $(wc -l <"$WORK/$p.files") files, Depends: $(depends "$p")"; done

for page in "$ROOT"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# The unpacked tools run from the scratch root, on the library beside them.
BIN="$ROOT/usr/bin"
for tool in quorvex quorvex-web quorvex-gateway; do
  [ "$(env -u LD_LIBRARY_PATH "$BIN/$tool" --version)" = "$tool $VERSION" ] || fail "packaged $tool --version"
done
env -u LD_LIBRARY_PATH "$BIN/quorvex-gateway" --check "$ROOT/usr/share/doc/quorvex-gateway/examples/gateway.toml" |
  grep -qx '4 devices, 6 requests a cycle' || fail "the packaged gateway does not take its packaged example"
start_sim "$BIN/quorvex-sim" "$WORK/sim.log"
env -u LD_LIBRARY_PATH "$BIN/quorvex" -1 -0 -p "$SIM_PORT" -r 5 127.0.0.1 | grep -qxF "$(printf '[5]: \t5')" ||
  fail "the packaged quorvex did not read the packaged simulator"

# The README's TCP example and its build line, as written, against the root.
mkdir -p "$WORK/example"
awk '/^## Modbus TCP/ { s = 1 } s && /^```cpp/ { c = 1; next } c && /^```/ { exit } c' "$REPO/README.md" \
  >"$WORK/example/poll.cpp"
build=$(awk '/^## Modbus TCP/ { s = 1; next } s && /^## / { exit } s && /^    c\+\+ / { sub(/^    /, ""); print; exit }' "$REPO/README.md")
grep -q 'ConnectIP' "$WORK/example/poll.cpp" && [ -n "$build" ] || fail "no TCP example or build line in README.md"
(cd "$WORK/example" && PKG_CONFIG_PATH="$ROOT/usr/$LIBDIR/pkgconfig" bash -c "$build")
env -u LD_LIBRARY_PATH "$WORK/example/poll" "$SIM_PORT" | tee "$WORK/example.out"
grep -q '^counter [0-9]*  float ' "$WORK/example.out" &&
  grep -qx 'float at 100: 21.5, register 102: 42' "$WORK/example.out" ||
  fail "the README example did not poll and write the packaged simulator"
echo "12-package: the README's TCP example built against the unpacked packages and ran"
