#!/usr/bin/env bash
# The .NET stage: xunit tests of QuorvexNET against the simulator with the
# native library from BUILD_DIR on the loader path, then the NuGet package
# (which must carry the stripped Release libquorvex.so), then the example
# built from that package in a project of its own, as the README says, run
# against a fresh simulator, and the README's many-devices program.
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

# The tests' packages come from the NuGet sources the machine is configured
# with, as for any user: nothing in the tree names a machine's folder.
dotnet restore "$DN/QuorvexNET.Tests" --nologo -v q "${ART[@]}"

echo "dotnet: tests"
QUORVEX_SIM="$SIM" QUORVEX_REPO="$REPO" \
LD_LIBRARY_PATH="$BUILD_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  dotnet test "$DN/QuorvexNET.Tests" "${Q[@]}" "${ART[@]}" --no-restore

# The package is packed from the Release build (05-release's build-release),
# as the README says, and carries its library stripped.
echo "dotnet: pack"
RELEASE="$REPO/build-release"
[ "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$RELEASE/CMakeCache.txt" 2>/dev/null)" = Release ] &&
  [ -e "$RELEASE/libquorvex.so" ] || { echo "dotnet: no Release build with libquorvex.so in $RELEASE" >&2; exit 1; }
dotnet pack "$DN/QuorvexNET" "${Q[@]}" "${ART[@]}" -p:QuorvexNativeDir="$RELEASE" -o "$OUT/nupkg" >/dev/null
NUPKG=$(ls "$OUT"/nupkg/QuorvexNET.*.nupkg)
ENTRIES=$(unzip -Z1 "$NUPKG")   # listed whole first: grep -q would cut the pipe short
grep -qx 'runtimes/linux-x64/native/libquorvex.so' <<<"$ENTRIES" \
  || { echo "dotnet: $NUPKG lacks runtimes/linux-x64/native/libquorvex.so" >&2; exit 1; }
unzip -p "$NUPKG" runtimes/linux-x64/native/libquorvex.so >"$OUT/packed.so"
sections=$(readelf -SW "$OUT/packed.so")
! grep -Eq '\.(symtab|debug_[a-z]+|comment) ' <<<"$sections" &&
  readelf -dW "$OUT/packed.so" | grep -q 'SONAME.*\[libquorvex\.so\.0\]' ||
  { echo "dotnet: the packed libquorvex.so is not the stripped library: $(grep -Eo '\.(symtab|debug_[a-z]+|comment) ' <<<"$sections" | xargs)" >&2; exit 1; }
echo "dotnet: $(basename "$NUPKG") carries the stripped Release libquorvex.so ($(stat -c %s "$OUT/packed.so") bytes; the build's is $(stat -c %s -L "$RELEASE/libquorvex.so"))"
# Its version is the project's, and it says its licence and carries the README.
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
[ "$(basename "$NUPKG")" = "QuorvexNET.$VERSION.nupkg" ] ||
  { echo "dotnet: $(basename "$NUPKG") is not version $VERSION" >&2; exit 1; }
NUSPEC=$(unzip -p "$NUPKG" QuorvexNET.nuspec)
grep -qx 'README.md' <<<"$ENTRIES" && grep -q '<readme>README.md</readme>' <<<"$NUSPEC" &&
  grep -q '<license type="expression">MIT</license>' <<<"$NUSPEC" ||
  { echo "dotnet: $(basename "$NUPKG") lacks the MIT licence expression or the README" >&2; exit 1; }

# The README's recipe, in a project of its own outside the tree: a
# nuget.config beside it (the README's, naming the packed folder), `dotnet add
# package`, then a clean restore (no obj/, an empty package cache) and build
# of the example, which runs without the build folder on the loader path.
echo "dotnet: a project of its own with the README's nuget.config"
config=$(awk '/^\*\*As a package\*\*/ { s = 1 } s && /^```xml/ { c = 1; next } c && /^```/ { exit } c' "$REPO/README.md")
grep -q '/path/to/quorvex/nupkg' <<<"$config" || { echo "dotnet: no nuget.config for the package in README.md" >&2; exit 1; }
APP="$OUT/app"
dotnet new console -o "$APP" --no-restore >/dev/null
sed "s|/path/to/quorvex/nupkg|$OUT/nupkg|" <<<"$config" >"$APP/nuget.config"
(cd "$APP" && NUGET_PACKAGES="$OUT/packages-add" dotnet add package QuorvexNET >/dev/null)
cp "$DN/Example/Program.cs" "$APP/Program.cs"
rm -rf "$APP/obj" "$APP/bin"
(cd "$APP" && NUGET_PACKAGES="$OUT/packages" dotnet build -v q --nologo -c Release -o "$OUT/app-out" >/dev/null)
# The tree's own Example project restores from the packed folder alone, as
# the README runs it.
dotnet build "$DN/Example" "${Q[@]}" "${ART[@]}" -p:RestoreSources="$OUT/nupkg" \
  -p:RestorePackagesPath="$OUT/packages" -o "$OUT/example" >/dev/null

# Starts a simulator on a free port with the options given, its output in
# $1; sets PORT. Every simulator started is stopped on exit.
SIMPIDS=()
trap 'for p in "${SIMPIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done' EXIT
start_sim() {
  local log=$1
  shift
  "$SIM" --tcp 0 --seconds 60 "$@" >"$log" &
  SIMPIDS+=($!)
  PORT=
  for _ in $(seq 100); do
    PORT=$(sed -n 's/^quorvex-sim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$PORT" ] && return 0
    sleep 0.05
  done
  echo "dotnet: simulator did not get ready" >&2
  exit 1
}

start_sim "$OUT/sim.out"
env -u LD_LIBRARY_PATH dotnet "$OUT/app-out/app.dll" "$PORT" | tee "$OUT/example.out"
grep -q '^float at 20: 3.25, registers 30..32: 7 8 9$' "$OUT/example.out"
echo "dotnet: example polled the simulator"

# The README's many-devices program as written, built from the package in the
# same way (the example's project file and the tree's build properties), run
# against a simulator that leaves every third client unanswered.
echo "dotnet: the README's many-devices program from the package"
MANY="$OUT/many"
mkdir -p "$MANY"
awk '/^\*\*Many devices from one thread\.\*\*/ { s = 1 } s && /^```csharp/ { c = 1; next } c && /^```/ { exit } c' \
  "$REPO/README.md" >"$MANY/Program.cs"
grep -q 'WaitAny' "$MANY/Program.cs" || { echo "dotnet: no many-devices program in README.md" >&2; exit 1; }
cp "$DN/Example/Example.csproj" "$MANY/Many.csproj"
dotnet build "$MANY" "${Q[@]}" -p:DirectoryBuildPropsPath="$DN/Directory.Build.props" \
  -p:RestoreSources="$OUT/nupkg" -p:RestorePackagesPath="$OUT/packages" -o "$OUT/many-bin" >/dev/null
start_sim "$OUT/sim-muted.out" --mute-every 3
env -u LD_LIBRARY_PATH dotnet "$OUT/many-bin/Many.dll" "$PORT" "$PORT" "$PORT" | tee "$OUT/many.out"
grep -qx 'device 0: 30 31 32' "$OUT/many.out" && grep -qx 'device 1: 30 31 32' "$OUT/many.out" &&
  [ "$(tail -n 1 "$OUT/many.out")" = 'device 2: no reply in time' ] && [ "$(wc -l <"$OUT/many.out")" -eq 3 ] ||
  { echo "dotnet: the many-devices program did not poll two devices and time the silent one out" >&2; exit 1; }
echo "dotnet: the many-devices program polled two devices and timed the silent one out"
