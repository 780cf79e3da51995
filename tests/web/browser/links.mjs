// The connect form's links beyond plain TCP, in a headless browser: a TLS
// device whose CA, certificate and key are paths on the server's side (only
// the paths cross the page), a CA that did not sign it named as the TLS
// failure, a line at 8E1 (RTU) and one at 7E1 (ASCII) on ptys against the
// simulator, an RS-485 mode the port lacks and a port this user may not
// open named as the system says, and all of it in the saved workspace.
//   node links.mjs BUILD_DIR chromium|firefox [SCREENSHOT.png]
import { strict as assert } from 'node:assert';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BROWSERS, Checks, launchBrowser, startLineSim, startPtyPair, startSim, startWeb, stop, until } from './rig.mjs';

const [build, browserName, shot] = process.argv.slice(2, 5);
if (!build || !BROWSERS.includes(browserName)) {
  console.error(`usage: node links.mjs BUILD_DIR ${BROWSERS.join('|')} [SCREENSHOT.png]`);
  process.exit(2);
}
const LIFE = 90;
const dir = mkdtempSync(join(tmpdir(), 'qvx-web-links-'));
chmodSync(dir, 0o755);  // the view run as nobody looks into it
const at = (name) => join(dir, name);
const wsFile = at('plant.json');

// A CA, the simulator's certificate for 127.0.0.1, this client's with the
// role "operator", and a CA that signed none of them, as the README makes them.
function openssl(...args) { execFileSync('openssl', args, { stdio: 'ignore' }); }
const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
for (const ca of ['ca', 'other']) {
  openssl('req', '-x509', ...ec, '-days', '2', '-subj', `/CN=${ca}`, '-keyout', at(`${ca}.key`), '-out', at(`${ca}.pem`),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
}
writeFileSync(at('server.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
writeFileSync(at('client.ext'), 'extendedKeyUsage=clientAuth\n1.3.6.1.4.1.50316.802.1=ASN1:UTF8String:operator\n');
for (const who of ['server', 'client']) {
  openssl('req', ...ec, '-subj', `/CN=${who}`, '-keyout', at(`${who}.key`), '-out', at(`${who}.csr`));
  openssl('x509', '-req', '-in', at(`${who}.csr`), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', at(`${who}.ext`), '-out', at(`${who}.pem`));
}

const checks = new Checks();
const tls = await startSim(build, LIFE, '--tls', ['--ca', at('ca.pem'), '--cert', at('server.pem'), '--key', at('server.key')]);
const lines = [];
for (const n of [1, 2, 3]) lines.push(await startPtyPair(at(`tty${n}a`), at(`tty${n}b`), LIFE));
const rtu = await startLineSim(build, LIFE, '--rtu', at('tty1b'), ['--format', '8E1']);
const ascii = await startLineSim(build, LIFE, '--ascii', at('tty2b'), ['--format', '7E1']);
// No target: the page opens on the connect form, with a block of registers 1001-1002 for device 1.
const web = await startWeb(build, LIFE, ['--workspace', wsFile, '-r', '1001', '-c', '2', '-l', '100']);
const root = process.getuid() === 0;
const nobody = root ? await startWeb(build, LIFE, [], ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']) : null;
const browser = await launchBrowser(browserName);
console.log(`web: in ${await browser.version()}`);
const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(e.message));
// Every body the page sends, as the page hands it to fetch.
const recordBodies = () => page.evaluate(() => {
  const send = window.fetch;
  window.sentBodies = [];
  window.fetch = (url, opts) => { if (opts && opts.body) window.sentBodies.push(String(opts.body)); return send(url, opts); };
});

const said = (re) => until(page, (src) => new RegExp(src).test(document.getElementById('message').textContent), re.source, `message ${re}`);
const shown = (id) => page.$eval(`#${id}`, (e) => !e.closest('label').hidden);
const setField = (id, v) => page.$eval(`#${id}`, (e, x) => { e.value = x; }, v);
const post = (body) => page.evaluate((b) => fetch('/api/command', {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b),
}).then((r) => r.json()), body);

// The connect form for device `n` (one past the last: a new one), with `mode` chosen as a user does.
async function form(n, mode) {
  await page.select('#device-select', String(n));
  await page.select('#mode', mode);
}

try {
  await page.goto(web.url);
  await until(page, () => window.qvx.state.settings, null, 'the settings');
  await recordBodies();

  await checks.run('TLS from the connect form: the files are paths on the server, and only the paths cross the page', async () => {
    await form(0, 'tls');
    assert.equal(await page.$eval('#port', (e) => e.value), '802', 'Modbus/TCP Security\'s port');
    for (const id of ['host', 'port', 'tls-ca', 'tls-cert', 'tls-key']) assert.ok(await shown(id), `${id} shown`);
    for (const id of ['device', 'baud', 'format', 'rs485', 'echo']) assert.equal(await shown(id), false, `${id} hidden`);
    assert.equal(await page.$('#connect input[type=file]'), null, 'no file upload in the connect form');
    await setField('port', String(tls.port));
    await setField('tls-ca', at('ca.pem'));
    await setField('tls-cert', at('client.pem'));
    await setField('tls-key', at('client.key'));
    await page.click('#do-connect');
    await said(new RegExp(`^connected: Modbus/TCP Security 127\\.0\\.0\\.1:${tls.port}$`));
    await until(page, () => document.querySelector('tr[data-ref="1002"] td.value')?.textContent === '1001', null, 'register 1001 over TLS');
    const key = readFileSync(at('client.key'), 'utf8');
    const posted = await page.evaluate(() => window.sentBodies);
    const sent = posted.find((b) => b.includes('"connect"'));
    assert.ok(sent && sent.includes(JSON.stringify(at('client.key'))), 'the key\'s path went');
    assert.ok(posted.every((b) => !b.includes('PRIVATE KEY') && !b.includes(key.split('\n')[1])), 'no key content went');
  });

  await checks.run('a CA that did not sign the device is named as the TLS failure', async () => {
    await form(1, 'tls');
    await setField('port', String(tls.port));
    await setField('tls-ca', at('other.pem'));
    await setField('tls-cert', at('client.pem'));
    await setField('tls-key', at('client.key'));
    await page.click('#do-connect');
    await said(/^connect failed: Modbus\/TCP Security 127\.0\.0\.1:\d+: TLS: unknown CA$/);
    await setField('tls-key', dir);
    await page.click('#do-connect');
    await said(/^link\.key '.*' is a directory, not a PEM file$/);
    await page.click('#remove-device');
    await said(/^removed device 2 and its blocks$/);
  });

  await checks.run('a line at 8E1 (RTU) and one at 7E1 (ASCII) on ptys, each with its format', async () => {
    await form(1, 'rtu');
    for (const id of ['device', 'baud', 'format', 'rs485', 'echo']) assert.ok(await shown(id), `${id} shown`);
    assert.equal(await shown('tls-ca'), false);
    assert.equal(await page.$eval('#format', (e) => e.value), '8N1', 'RTU opens 8N1 unless told');
    await setField('device', at('tty1a'));
    await page.select('#format', '8E1');
    await page.click('#do-connect');
    await said(new RegExp(`^connected: Modbus RTU ${at('tty1a')} at 19200 baud 8E1$`));
    await form(2, 'ascii');
    assert.equal(await page.$eval('#format', (e) => e.value), '7E1', 'ASCII\'s own format');
    await setField('device', at('tty2a'));
    await page.select('#echo', 'clean');
    await page.click('#do-connect');
    await said(new RegExp(`^connected: Modbus ASCII ${at('tty2a')} at 19200 baud 7E1$`));
    const first = await page.evaluate(() => window.qvx.state.settings.blocks.map(({ device, address, count }) => ({ device, address, count })));
    const r = await post({ cmd: 'blocks', blocks: [...first, { device: 1, address: 10, count: 3 }, { device: 2, address: 20, count: 3 }] });
    assert.equal(r.ok, true, r.error);
    await until(page, () => ['10', '11', '12', '20', '21', '22'].every((v, i) =>
      document.querySelector(`#blocks .block:nth-child(${i < 3 ? 2 : 3}) tr[data-ref="${(i < 3 ? 11 : 21) + (i % 3)}"] td.value`)?.textContent === v),
    null, 'the registers of both lines');
    await page.type('#blocks .block:nth-child(3) tr[data-ref="22"] td.w input', '2727');
    await page.click('#blocks .block:nth-child(3) tr[data-ref="22"] td.w button');
    await said(/^written: 2727 \(uint16 at address 21, device 3\)$/);
  });

  await checks.run('an RS-485 mode the port lacks is named as the system says', async () => {
    await form(3, 'rtu');
    await setField('device', at('tty3a'));
    await page.select('#rs485', 'rts-on-send');
    await page.click('#do-connect');
    await said(/: not a serial port: .*tty3a \(or one without the RS-485 mode "rts-on-send" asks for\)$/);
    await page.click('#remove-device');
    await said(/^removed device 4 and its blocks$/);
  });

  if (shot) await page.screenshot({ path: shot });

  await checks.run('the saved workspace keeps each link\'s settings', async () => {
    await page.click('#ws-save');
    await said(/^saved: /);
    const ws = JSON.parse(readFileSync(wsFile, 'utf8'));
    assert.deepEqual(ws.devices.map((d) => d.link), [
      { mode: 'tls', host: '127.0.0.1', port: tls.port, ca: at('ca.pem'), cert: at('client.pem'), key: at('client.key') },
      { mode: 'rtu', device: at('tty1a'), baud: 19200, format: '8E1', rs485: 'untouched', echo: 'learn' },
      { mode: 'ascii', device: at('tty2a'), baud: 19200, format: '7E1', rs485: 'untouched', echo: 'clean' },
    ]);
    assert.ok(!readFileSync(wsFile, 'utf8').includes('PRIVATE KEY'));
  });

  await checks.run('a port this user may not open is named as the system says', async () => {
    if (!nobody) return 'skipped: running the view as another user needs root';
    await page.goto(nobody.url);
    await until(page, () => window.qvx.state.settings, null, 'the settings');
    await form(0, 'rtu');
    const pts = realpathSync(at('tty3a'));
    await setField('device', pts);
    await page.click('#do-connect');
    await said(new RegExp(`^link\\.device: permission denied: ${pts} \\(add the user to the dialout group\\)$`));
    return pts;
  });

  await checks.run('no script errors in the page', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await browser.close().catch(() => {});
  for (const p of [web, nobody, rtu, ascii, tls, ...lines]) if (p) await stop(p.child);
  rmSync(dir, { recursive: true, force: true });
}
process.exit(checks.summary() ? 0 : 1);
