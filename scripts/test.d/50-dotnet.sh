#!/usr/bin/env bash
# The .NET stage: xunit tests of QuorvexNET against the simulator with the
# native library from BUILD_DIR on the loader path, then the NuGet package
# (which must carry libquorvex.so), then the example built from that package
# alone, run against a fresh simulator.
set -euo pipefail
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
: "${BUILD_DIR:?}" "${REPO:?}"
command -v dotnet >/dev/null || { echo "dotnet: the .NET SDK is not on PATH" >&2; exit 1; }

DN="$REPO/bindings/dotnet"
OUT="$BUILD_DIR/dotnet"
SIM="$BUILD_DIR/tools/sim/quorvex-sim"
[ -x "$SIM" ] || { echo "dotnet: no simulator at $SIM" >&2; exit 1; }
[ -e "$BUILD_DIR/libquorvex.so" ] || { echo "dotnet: no libquorvex.so in $BUILD_DIR" >&2; exit 1; }
rm -rf "$OUT"
mkdir -p "$OUT"
ART=(--artifacts-path "$OUT/artifacts")
Q=(--nologo -v q -c Release)

# The machine's package folder holds everything the tests need: restore from
# it alone where it exists, so the stage works without a registry.
SRC=()
[ -d /opt/nuget/packages ] && SRC=(--source /opt/nuget/packages)
dotnet restore "$DN/QuorvexNET.Tests" --nologo -v q "${ART[@]}" "${SRC[@]}"

echo "dotnet: tests"
QUORVEX_SIM="$SIM" QUORVEX_REPO="$REPO" \
LD_LIBRARY_PATH="$BUILD_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  dotnet test "$DN/QuorvexNET.Tests" "${Q[@]}" "${ART[@]}" --no-restore

echo "dotnet: pack"
dotnet pack "$DN/QuorvexNET" "${Q[@]}" "${ART[@]}" -p:QuorvexNativeDir="$BUILD_DIR" -o "$OUT/nupkg" >/dev/null
NUPKG=$(ls "$OUT"/nupkg/QuorvexNET.*.nupkg)
ENTRIES=$(unzip -Z1 "$NUPKG")   # listed whole first: grep -q would cut the pipe short
grep -qx 'runtimes/linux-x64/native/libquorvex.so' <<<"$ENTRIES" \
  || { echo "dotnet: $NUPKG lacks runtimes/linux-x64/native/libquorvex.so" >&2; exit 1; }
echo "dotnet: $(basename "$NUPKG") carries runtimes/linux-x64/native/libquorvex.so"
# Its version is the project's, and it says its licence and carries the README.
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
[ "$(basename "$NUPKG")" = "QuorvexNET.$VERSION.nupkg" ] ||
  { echo "dotnet: $(basename "$NUPKG") is not version $VERSION" >&2; exit 1; }
NUSPEC=$(unzip -p "$NUPKG" QuorvexNET.nuspec)
grep -qx 'README.md' <<<"$ENTRIES" && grep -q '<readme>README.md</readme>' <<<"$NUSPEC" &&
  grep -q '<license type="expression">MIT</license>' <<<"$NUSPEC" ||
  { echo "dotnet: $(basename "$NUPKG") lacks the MIT licence expression or the README" >&2; exit 1; }

# The example restores QuorvexNET from the packed folder only, into a package
# cache of its own, and runs without the build folder on the loader path.
echo "dotnet: example from the package"
dotnet build "$DN/Example" "${Q[@]}" "${ART[@]}" -p:RestoreSources="$OUT/nupkg" \
  -p:RestorePackagesPath="$OUT/packages" -o "$OUT/example" >/dev/null

SIMLOG="$OUT/sim.out"
"$SIM" --tcp 0 --seconds 60 >"$SIMLOG" &
SIMPID=$!
trap 'kill "$SIMPID" 2>/dev/null || true; wait "$SIMPID" 2>/dev/null || true' EXIT
PORT=
for _ in $(seq 100); do
  PORT=$(sed -n 's/^quorvex-sim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$SIMLOG")
  [ -n "$PORT" ] && break
  sleep 0.05
done
[ -n "$PORT" ] || { echo "dotnet: simulator did not get ready" >&2; exit 1; }
env -u LD_LIBRARY_PATH dotnet "$OUT/example/Example.dll" "$PORT" | tee "$OUT/example.out"
grep -q '^float at 20: 3.25, registers 30..32: 7 8 9$' "$OUT/example.out"
echo "dotnet: example polled the simulator"
