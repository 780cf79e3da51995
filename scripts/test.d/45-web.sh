#!/usr/bin/env bash
# The live view in real browsers: headless Chromium and Firefox driven by
# puppeteer-core (installed by npm ci into the build tree, at the versions
# package-lock.json pins; Firefox over WebDriver BiDi) against quorvex-web
# connected to quorvex-sim: the page (scenarios.mjs), several devices and
# what integrators expect of them (devices.mjs), the token, HTTPS, serial
# ports and 200 hostile clients (guard.mjs), TLS devices, line formats,
# Modbus ASCII and the system's reasons from the connect form (links.mjs,
# on socat ptys). Leaves a screenshot of each.
set -euo pipefail
: "${REPO:?}" "${BUILD_DIR:?}"
for tool in node npm chromium firefox-esr socat openssl; do
  command -v "$tool" >/dev/null ||
    { echo "45-web: $tool not found (Debian packages nodejs, chromium, firefox-esr, socat, openssl)" >&2; exit 1; }
done
[ -x "$BUILD_DIR/tools/web/quorvex-web" ] && [ -x "$BUILD_DIR/tests/web/web_hostile" ] ||
  { echo "45-web: quorvex-web or its tests were not built (needs libcpp-httplib-dev, nlohmann-json3-dev, libssl-dev)" >&2; exit 1; }

NODE_DIR="$BUILD_DIR/web-browser"
mkdir -p "$NODE_DIR"
cp "$REPO"/tests/web/browser/*.mjs "$REPO"/tests/web/browser/package.json "$NODE_DIR"/
# npm ci starts from nothing each time; skip it while the lock file is unchanged.
if ! cmp -s "$REPO/tests/web/browser/package-lock.json" "$NODE_DIR/package-lock.json" || [ ! -d "$NODE_DIR/node_modules" ]; then
  cp "$REPO/tests/web/browser/package-lock.json" "$NODE_DIR"/
  (cd "$NODE_DIR" && npm_config_cache="$NODE_DIR/.npm" npm ci --no-audit --no-fund --loglevel=error)
fi

mkdir -p "$BUILD_DIR/tests/web"
# One browser after the other: the Chromium run measures frame times.
for browser in chromium firefox; do
  suffix=""
  [ "$browser" = chromium ] || suffix="-$browser"
  for run in scenarios devices guard links; do
    shot="$BUILD_DIR/tests/web/quorvex-web$suffix.png"
    [ "$run" = scenarios ] || shot="$BUILD_DIR/tests/web/quorvex-web-$run$suffix.png"
    echo "45-web: $browser: $run"
    timeout 300 node "$NODE_DIR/$run.mjs" "$BUILD_DIR" "$browser" "$shot"
    echo "45-web: screenshot in $shot"
  done
done
