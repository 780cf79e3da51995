#!/usr/bin/env bash
# The Debian packages: scripts/package on build-release (configured for /usr
# with the distribution's flags by 05-release.sh), lintian-clean at the error
# and warning levels; their contents, control files and binaries read with
# dpkg-deb and readelf; then all four unpacked into a scratch root, where the
# packaged simulator serves the packaged poller and the README's TCP example,
# built the way the README says against that root.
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

# scripts/package fails on any lintian error or warning; the informational
# tags it shows are left for a reader (the README says which and why).
"$REPO/scripts/package" "$RELEASE" | grep -v '^\[' || fail "scripts/package (lintian above)"
DEB_VERSION=$VERSION-1
deb() { echo "$RELEASE/packages/$1_${DEB_VERSION}_$ARCH.deb"; }

# Each package holds what it should; no file is in two of them.
declare -A WANT=(
  [libquorvex0]="usr/$LIBDIR/libquorvex.so.0 usr/$LIBDIR/libquorvex.so.$VERSION"
  [libquorvex-dev]="usr/include/quorvex/quorvex.hpp usr/include/quorvex/quorvex.h usr/include/quorvex/export.h
    usr/include/quorvex/types.h usr/$LIBDIR/libquorvex.so usr/$LIBDIR/libquorvex.a usr/$LIBDIR/pkgconfig/quorvex.pc
    usr/$LIBDIR/cmake/quorvex/quorvexConfig.cmake usr/$LIBDIR/cmake/quorvex/quorvexConfigVersion.cmake
    usr/$LIBDIR/cmake/quorvex/quorvexTargets.cmake"
  [quorvex-tools]="usr/bin/quorvex usr/bin/quorvex-sim usr/share/man/man1/quorvex.1.gz usr/share/man/man1/quorvex-sim.1.gz"
  [quorvex-web]="usr/bin/quorvex-web usr/share/man/man1/quorvex-web.1.gz"
  [quorvex-gateway]="usr/bin/quorvex-gateway usr/share/man/man1/quorvex-gateway.1.gz
    usr/lib/systemd/system/quorvex-gateway.service usr/share/doc/quorvex-gateway/examples/gateway.toml"
)
ROOT="$WORK/root"
for p in "${!WANT[@]}"; do
  f=$(deb "$p")
  [ -f "$f" ] || fail "no $(basename "$f") in $RELEASE/packages"
  dpkg-deb -c "$f" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$WORK/$p.files"
  for want in ${WANT[$p]} usr/share/doc/$p/{copyright,changelog.Debian.gz,changelog.gz}; do
    grep -qx "$want" "$WORK/$p.files" || fail "$p lacks /$want"
  done
  dpkg-deb --fsys-tarfile "$f" | tar -xO "./usr/share/doc/$p/copyright" >"$WORK/$p.copyright"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$WORK/$p.copyright" &&
    grep -q '^License: MIT$' "$WORK/$p.copyright" &&
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$REPO/LICENSE")" "$WORK/$p.copyright" ||
    fail "$p: copyright is not a DEP-5 file with LICENSE's notice and License: MIT"
  dpkg-deb --fsys-tarfile "$f" | tar -xO "./usr/share/doc/$p/changelog.Debian.gz" | gzip -dc | head -1 |
    grep -q "^quorvex ($DEB_VERSION) " || fail "$p: changelog.Debian.gz does not start with $DEB_VERSION"
  # No maintainer scripts: ldconfig runs from dpkg's trigger.
  dpkg-deb --ctrl-tarfile "$f" | tar -t | grep -Eq '(preinst|postinst|prerm|postrm)$' && fail "$p has maintainer scripts"
  dpkg-deb -x "$f" "$ROOT"
done
dup=$(cat "$WORK"/*.files | sort | uniq -d)
[ -z "$dup" ] || fail "files in more than one package: $dup"

# Dependencies: on the library package of this version, and what dpkg-shlibdeps found.
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
[[ "$(depends libquorvex0)" == *libc6* ]] || fail "libquorvex0 Depends: $(depends libquorvex0)"
[[ "$(depends libquorvex-dev)" == *"libquorvex0 (= $DEB_VERSION)"* ]] || fail "libquorvex-dev Depends: $(depends libquorvex-dev)"
[[ "$(depends quorvex-tools)" == *"libquorvex0 (= $DEB_VERSION)"*libmodbus5* ]] || fail "quorvex-tools Depends: $(depends quorvex-tools)"
[[ "$(depends quorvex-web)" == *"libquorvex0 (= $DEB_VERSION)"* ]] || fail "quorvex-web Depends: $(depends quorvex-web)"
[[ "$(depends quorvex-tools)" != *httplib* ]] || fail "quorvex-tools depends on the web server's library"
# With TLS built in, the library links OpenSSL's, and the static library and
# the CMake package name it for their users.
if grep -q '^QUORVEX_TLS:BOOL=ON' "$RELEASE/CMakeCache.txt"; then
  [[ "$(depends libquorvex0)" == *libssl3* ]] || fail "libquorvex0 Depends without libssl3: $(depends libquorvex0)"
  [[ "$(depends libquorvex-dev)" == *libssl-dev* ]] || fail "libquorvex-dev Depends without libssl-dev: $(depends libquorvex-dev)"
fi
[[ "$(depends quorvex-gateway)" == *"libquorvex0 (= $DEB_VERSION)"*libmosquitto1*libsqlite3*libtomlplusplus3* ]] ||
  fail "quorvex-gateway Depends: $(depends quorvex-gateway)"
for p in "${!WANT[@]}"; do echo "12-package: $(basename "$(deb "$p")"): $(wc -l <"$WORK/$p.files") files, Depends: $(depends "$p")"; done

# The library package: ldconfig by trigger, and shlibs and symbols files for
# the packages built against it. Every symbol the library exports is in the
# symbols file and nothing else: at the release cmake/libquorvex0.symbols
# gives it, a symbol new since then at this version.
control() { dpkg-deb -I "$(deb libquorvex0)" "$1"; }
control triggers | grep -qx 'activate-noawait ldconfig' || fail "libquorvex0 has no ldconfig trigger"
control shlibs | grep -qx "libquorvex 0 libquorvex0 (>= $VERSION)" || fail "libquorvex0 has no shlibs entry for libquorvex.so.0"
control symbols >"$WORK/symbols"
[ "$(head -2 "$WORK/symbols")" = "$(printf 'libquorvex.so.0 libquorvex0 #MINVER#\n* Build-Depends-Package: libquorvex-dev')" ] ||
  fail "libquorvex0's symbols file starts: $(head -2 "$WORK/symbols")"
nm -D --defined-only "$ROOT/usr/$LIBDIR/libquorvex.so.$VERSION" | awk '{ print $3 }' |
  awk -v v="$VERSION" 'NR == FNR { if (FNR > 2) { split($1, s, "@"); first[s[1]] = $2 } next }
                       { print " " $1 "@Base " ($1 in first ? first[$1] : v) }' "$REPO/cmake/libquorvex0.symbols" - |
  sort >"$WORK/exported"
tail -n +3 "$WORK/symbols" | sort | diff - "$WORK/exported" >"$WORK/symbols.diff" ||
  fail "libquorvex0's symbols file and the library's exports differ: $(cat "$WORK/symbols.diff")"
echo "12-package: libquorvex0: ldconfig trigger, shlibs, symbols file of the $(wc -l <"$WORK/exported") exported symbols ($(grep -c " $VERSION\$" "$WORK/exported") new in $VERSION)"

# Everything installed under /usr: no RUNPATH, built with the distribution's
# hardening (RELRO, immediate binding, stack protector, fortified calls).
while IFS= read -r elf; do
  name=${elf#"$ROOT"/}
  readelf -dW "$elf" | grep -Eq '\((RPATH|RUNPATH)\)' && fail "/$name has a RUNPATH: $(readelf -dW "$elf" | grep -E 'R(UN)?PATH')"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "/$name: no RELRO"
  readelf -dW "$elf" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "/$name: not bound now"
  syms=$(readelf -sW --dyn-syms "$elf")
  grep -q '__stack_chk_fail' <<<"$syms" || fail "/$name: no stack protector"
  grep -Eq '__[a-z]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$syms")" || fail "/$name: no fortified calls"
done < <(find "$ROOT/usr" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print)
echo "12-package: no RUNPATH under /usr; RELRO, BIND_NOW, stack protector and fortified calls in every binary"

# quorvex.pc names /usr, so pkg-config drops -I/usr/include and the libdir's -L.
PC="$ROOT/usr/$LIBDIR/pkgconfig"
grep -qx 'prefix=/usr' "$PC/quorvex.pc" || fail "the packaged quorvex.pc: $(head -1 "$PC/quorvex.pc")"
[ "$(PKG_CONFIG_PATH="$PC" pkg-config --cflags --libs quorvex | xargs)" = "-lquorvex" ] ||
  fail "pkg-config --cflags --libs quorvex from the package: $(PKG_CONFIG_PATH="$PC" pkg-config --cflags --libs quorvex)"

for page in "$ROOT"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# The unpacked tools run from the scratch root; installed, the library is in
# the loader's own path, here it has to be told.
BIN="$ROOT/usr/bin"
export LD_LIBRARY_PATH="$ROOT/usr/$LIBDIR"
for tool in quorvex quorvex-web quorvex-gateway; do
  [ "$("$BIN/$tool" --version)" = "$tool $VERSION" ] || fail "packaged $tool --version"
done
# The example names a PLC's TLS files under /etc/quorvex, opened at load:
# as shipped only they are missing; put in place, the whole file is taken.
EXAMPLE="$ROOT/usr/share/doc/quorvex-gateway/examples/gateway.toml"
missing=$("$BIN/quorvex-gateway" --check "$EXAMPLE" 2>&1 | grep -c "cannot read '/etc/quorvex/") || true
[ "$missing" -eq 3 ] || fail "the packaged example: $("$BIN/quorvex-gateway" --check "$EXAMPLE" 2>&1)"
sed "s#/etc/quorvex/[a-z-]*\.\(pem\|key\)#$EXAMPLE#" "$EXAMPLE" >"$WORK/gateway.toml"
"$BIN/quorvex-gateway" --check "$WORK/gateway.toml" |
  grep -qx '6 devices, 8 requests a cycle' || fail "the packaged gateway does not take its packaged example"
start_sim "$BIN/quorvex-sim" "$WORK/sim.log"
"$BIN/quorvex" -1 -0 -p "$SIM_PORT" -r 5 127.0.0.1 | grep -qxF "$(printf '[5]: \t5')" ||
  fail "the packaged quorvex did not read the packaged simulator"
unset LD_LIBRARY_PATH

# The README's TCP example and its build line, as written, against the root.
mkdir -p "$WORK/example"
awk '/^## Modbus TCP/ { s = 1 } s && /^```cpp/ { c = 1; next } c && /^```/ { exit } c' "$REPO/README.md" \
  >"$WORK/example/poll.cpp"
build=$(awk '/^## Modbus TCP/ { s = 1; next } s && /^## / { exit } s && /^    c\+\+ / { sub(/^    /, ""); print; exit }' "$REPO/README.md")
grep -q 'ConnectIP' "$WORK/example/poll.cpp" && [ -n "$build" ] || fail "no TCP example or build line in README.md"
# The root stands for /usr: pkg-config's sysroot puts it before every path.
(cd "$WORK/example" && PKG_CONFIG_SYSROOT_DIR="$ROOT" PKG_CONFIG_PATH="$PC" bash -c "$build")
env -u LD_LIBRARY_PATH "$WORK/example/poll" "$SIM_PORT" | tee "$WORK/example.out"
grep -q '^counter [0-9]*  float ' "$WORK/example.out" &&
  grep -qx 'float at 100: 21.5, register 102: 42' "$WORK/example.out" ||
  fail "the README example did not poll and write the packaged simulator"
echo "12-package: the README's TCP example built against the unpacked packages and ran"
