// The live view as others reach it, in a headless browser: without its
// token the page is refused, the token in the address moves into a cookie
// no script can read, HTTPS with the test's own certificate, a Device field
// that offers the serial ports and refuses a path that is none, and the page
// still loading within a second, streaming and writing under 200 hostile
// clients.
//   node guard.mjs BUILD_DIR chromium|firefox [SCREENSHOT.png]
import { strict as assert } from 'node:assert';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BROWSERS, Checks, launchBrowser, startHostile, startSim, startWeb, stop, until } from './rig.mjs';

const [build, browserName, shot] = process.argv.slice(2, 5);
if (!build || !BROWSERS.includes(browserName)) {
  console.error(`usage: node guard.mjs BUILD_DIR ${BROWSERS.join('|')} [SCREENSHOT.png]`);
  process.exit(2);
}
const LIFE = 90;
const dir = mkdtempSync(join(tmpdir(), 'qvx-web-guard-'));
const TOKEN = 'guard-test.token_0123456789';
writeFileSync(join(dir, 'token'), TOKEN + '\n');
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
  '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'),
  '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });

const checks = new Checks();
const sim = await startSim(build, LIFE);
const live = ['-p', String(sim.port), '-r', '1001', '-c', '4', '-l', '100', '127.0.0.1'];
const plain = await startWeb(build, LIFE, live);
const tokened = await startWeb(build, LIFE, ['--token-file', join(dir, 'token'), ...live]);
const tls = await startWeb(build, LIFE, ['--tls-cert', join(dir, 'cert.pem'), '--tls-key', join(dir, 'key.pem'), ...live]);
// The certificate is the test's own, made a moment ago: no authority vouches for it.
const browser = await launchBrowser(browserName, { acceptInsecureCerts: true });
console.log(`web: in ${await browser.version()}`);
const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(e.message));
const filled = () => until(page, () => document.querySelector('tr[data-ref="1002"] td.value')?.textContent === '1001', null, 'the table');
const said = (re) => until(page, (src) => new RegExp(src).test(document.getElementById('message').textContent), re.source, `message ${re}`);
let hostile = null;

try {
  await checks.run('without its token the page is refused', async () => {
    const r = await page.goto(tokened.url);
    assert.equal(r.status(), 401);
    assert.match(await page.evaluate(() => document.body.textContent), /needs its token/);
  });

  await checks.run('the token in the address moves into a cookie that no script reads, and the page works', async () => {
    await page.goto(tokened.url + '?token=' + TOKEN);
    assert.equal(page.url(), tokened.url, 'the token left the address');
    await filled();
    assert.equal(await page.evaluate(() => document.cookie), '', 'the cookie is HttpOnly');
    // Register 1001 holds 1001: written, read back, and put back.
    for (const v of ['1234', '1001']) {
      await page.type('tr[data-ref="1002"] td.w input', v);
      await page.click('tr[data-ref="1002"] td.w button');
      await said(new RegExp(`^written: ${v} `));
      await until(page, (x) => document.querySelector('tr[data-ref="1002"] td.value').textContent === x, v, 'read back');
    }
  });

  await checks.run('HTTPS with the certificate given', async () => {
    assert.match(tls.url, /^https:\/\//);
    await page.goto(tls.url);
    await filled();
    assert.equal(await page.evaluate(() => location.protocol), 'https:');
  });

  await checks.run('the Device field offers the serial ports present and a path that is none is refused', async () => {
    await page.goto(plain.url);
    await filled();
    const ports = await page.evaluate(async () => (await (await fetch('/api/ports')).json()).ports.map((p) => p.path));
    await page.select('#mode', 'rtu');
    await until(page, (n) => document.querySelectorAll('#ports option').length === n, ports.length, 'the ports offered');
    await page.$eval('#device', (e, v) => { e.value = v; }, join(dir, 'token'));
    await page.click('#do-connect');
    await said(/is a regular file, not a serial port$/);
    assert.equal(await page.evaluate(() => window.qvx.state.settings.devices[0].link.mode), 'tcp', 'nothing changed');
    await page.select('#mode', 'tcp');
    return ports.length ? ports.join(', ') : 'no serial ports on this machine';
  });

  await checks.run('under 200 hostile clients the page loads within a second, streams and writes', async () => {
    hostile = await startHostile(build, Number(new URL(plain.url).port), 200, 6);
    await new Promise((r) => setTimeout(r, 2000));  // the slow heads and the unread streams are in
    const t0 = Date.now();
    await page.goto(plain.url);
    await filled();
    const loaded = Date.now() - t0;
    assert.ok(loaded < 1000, `the page took ${loaded} ms`);
    const first = Number(await page.$eval('tr[data-ref="1001"] td.value', (e) => e.textContent));
    await until(page, (v) => Number(document.querySelector('tr[data-ref="1001"] td.value').textContent) > v, first, 'the stream flows');
    await page.type('tr[data-ref="1003"] td.w input', '4321');
    await page.click('tr[data-ref="1003"] td.w button');
    await said(/^written: 4321 /);
    if (shot) await page.screenshot({ path: shot });
    const report = await hostile.report;
    return `page and its first values in ${loaded} ms; hostile clients: ${JSON.stringify(report)}`;
  });

  await checks.run('no script errors in the page', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await browser.close().catch(() => {});
  if (hostile) await stop(hostile.child);
  for (const p of [plain, tokened, tls, sim]) await stop(p.child);
  rmSync(dir, { recursive: true, force: true });
}
process.exit(checks.summary() ? 0 : 1);
