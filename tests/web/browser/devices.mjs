// What integrators expect of the live view, in a headless browser: a second
// device from the connect form with a block of its own, names and types per
// row, counts per block, several values in one write with the function code
// chosen, a ticked value's trend that starts with its history, a silent
// device that holds nothing up and whose Disconnect takes effect within one
// reply limit, a CSV log on the server, and the workspace saved and loaded.
//   node devices.mjs BUILD_DIR chromium|firefox [SCREENSHOT.png]
import { strict as assert } from 'node:assert';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BROWSERS, Checks, launchBrowser, startSilentSim, startSim, startWeb, stop, until } from './rig.mjs';

const [build, browserName, shot] = process.argv.slice(2, 5);
if (!build || !BROWSERS.includes(browserName)) {
  console.error(`usage: node devices.mjs BUILD_DIR ${BROWSERS.join('|')} [SCREENSHOT.png]`);
  process.exit(2);
}
const LIFE = 120;
const dir = mkdtempSync(join(tmpdir(), 'qvx-web-devices-'));
const wsFile = join(dir, 'plant.json');

const checks = new Checks();
const sim = await startSim(build, LIFE);
const rtutcp = await startSim(build, LIFE, '--rtutcp');
const silent = await startSilentSim(build, LIFE);
const web = await startWeb(build, LIFE, ['--log-dir', dir, '--workspace', wsFile,
  '-p', String(sim.port), '-r', '1001', '-c', '4', '-l', '100', '127.0.0.1']);
const browser = await launchBrowser(browserName);
console.log(`web: in ${await browser.version()}`);
const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(e.message));

const block = (n) => `#blocks .block:nth-child(${n})`;
const cell = (n, ref) => `${block(n)} tr[data-ref="${ref}"]`;
const text = (sel) => page.$eval(sel, (e) => e.textContent);
const said = (re) => until(page, (src) => new RegExp(src).test(document.getElementById('message').textContent), re.source, `message ${re}`);

// Fills the connect form for device `n` (one past the last: a new one) and sends it.
async function connect(n, name, mode, port) {
  await page.select('#device-select', String(n));
  await page.select('#mode', mode);
  await page.$eval('#device-name', (e, v) => { e.value = v; }, name);
  await page.$eval('#host', (e) => { e.value = '127.0.0.1'; });
  await page.$eval('#port', (e, v) => { e.value = v; }, String(port));
  await page.click('#do-connect');
  await until(page, (k) => window.qvx.state.settings.devices.length > k, n, `device ${n + 1}`);
}

// A new block for device `d`, `count` values from reference `ref`.
async function addBlock(n, d, ref, count) {
  await page.click('#add-block');
  await until(page, (k) => document.querySelectorAll('#blocks .block').length === k, n, `block ${n}`);
  await page.$eval(`${block(n)} form`, (f, [dev, r, c]) => {
    f.elements.device.value = String(dev); f.elements.ref.value = r; f.elements.count.value = c;
    f.elements.table.value = 'holding'; f.elements.type.value = 'uint16';
  }, [d, ref, count]);
  await page.click(`${block(n)} button.apply`);
  // Redrawn with its rows, so the buttons below stay where the next click lands.
  await until(page, ([k, dev, c]) => window.qvx.state.settings.blocks[k - 1]?.device === dev &&
    document.querySelectorAll(`#blocks .block:nth-child(${k}) tbody tr`).length === c, [n, d, count], `block ${n} on device ${d + 1}`);
}

try {
  await page.goto(web.url);
  await until(page, () => document.querySelector('tr[data-ref="1002"] td.value')?.textContent === '1001', null, 'first device');

  await checks.run('a second device from the connect form, with a name and a block of its own', async () => {
    assert.ok(await page.$eval('body', (b) => b.classList.contains('one-device')), 'one device: no device choice in the blocks');
    await connect(1, 'converter', 'rtutcp', rtutcp.port);
    await said(/^connected: Modbus RTU over TCP 127\.0\.0\.1:/);
    await addBlock(2, 1, 1, 4);
    await until(page, (sel) => ['0', '1', '2', '3'].every((v, i) =>
      document.querySelector(`${sel} tr[data-ref="${i + 1}"] td.value`)?.textContent === v), block(2), 'the converter\'s registers');
    assert.equal(await page.$eval('body', (b) => b.classList.contains('one-device')), false);
    const names = await page.$$eval('#device-select option', (o) => o.map((x) => x.textContent));
    assert.deepEqual(names.slice(0, 2), ['device 1', 'converter']);
  });

  await checks.run('rows have names and types of their own, and blocks count their valid and failed reads', async () => {
    await page.$eval(`${cell(1, 1001)} td.name input`, (e) => { e.value = 'counter'; e.dispatchEvent(new Event('change')); });
    await until(page, () => window.qvx.state.settings.blocks[0].rows[0]?.name === 'counter', null, 'the name kept by the server');
    // Row 1 of the converter's block as an int32 (CDAB, the -r block's order): registers 0 and 1 hold 0 and 1.
    await page.select(`${cell(2, 1)} td.type select`, 'int32');
    await until(page, (sel) => document.querySelector(`${sel} tr[data-ref="1"] td.value`)?.textContent === '65536' &&
      document.querySelector(`${sel} tr[data-ref="3"] td.value`)?.textContent === '2', block(2), 'the int32 row and the row after it');
    const counts = await text(`${block(2)} .block-counts`);
    assert.match(counts, /^valid \d+ · errors 0$/);
    await until(page, ([sel, c]) => document.querySelector(`${sel} .block-counts`).textContent !== c, [block(2), counts], 'the count grows');
  });

  await checks.run('several values in one write, with function code 16 or one request each (6)', async () => {
    await page.select(`${block(2)} form select[name=fc]`, '16');
    await page.type(`${cell(2, 3)} td.w input`, '7 8 9');
    await page.click(`${cell(2, 3)} td.w button`);
    await said(/^written: 7, 8, 9 \(3 uint16 values at address 2, function code 16, converter\)$/);
    await until(page, (sel) => ['7', '8', '9'].every((v, i) =>
      document.querySelector(`${sel} tr[data-ref="${i + 3}"] td.value`).textContent === v), block(2), 'the three values read back');
    await page.select(`${block(2)} form select[name=fc]`, '6');
    await page.type(`${cell(2, 3)} td.w input`, '4, 5');
    await page.click(`${cell(2, 3)} td.w button`);
    await said(/^written: 4, 5 \(2 uint16 values at address 2, function code 6, converter\)$/);
    await page.select(`${block(2)} form select[name=fc]`, '16');
    await page.type(`${cell(2, 5)} td.w input`, '1');
    await page.click(`${cell(2, 5)} td.w button`);
    await said(/^written: 1 \(uint16 at address 4, function code 16, converter\)$/);
  });

  await checks.run('a ticked value\'s trend starts with the server\'s history of it', async () => {
    await new Promise((r) => setTimeout(r, 1500));  // the value has a history of seconds by now
    const ticked = Date.now() / 1000;
    await page.click(`${cell(1, 1002)} input.tick`);
    await until(page, (t) => window.qvx.state.xs.length >= 2 && window.qvx.state.xs[0] < t - 1.5 &&
      window.qvx.state.ys[0].filter((v, i) => v === 1001 && window.qvx.state.xs[i] < t).length >= 2, ticked, 'history before the tick');
    const first = await page.evaluate(() => window.qvx.state.xs[0]);
    return `trend starts ${(ticked - first).toFixed(1)} s before the tick`;
  });

  await checks.run('a silent device holds nothing up, and its Disconnect takes effect within one reply limit', async () => {
    await connect(2, 'silent', 'tcp', silent.port);
    await addBlock(3, 2, 1, 2);
    await until(page, () => /^silent: poll failed: no reply in time/.test(document.getElementById('status-text').textContent),
      null, 'the silent device in the status line', 15000);
    const before = Number(await text(`${cell(1, 1001)} td.value`));
    await until(page, (v) => Number(document.querySelector('tr[data-ref="1001"] td.value').textContent) > v, before, 'the counter goes on', 5000);
    await page.select('#device-select', '2');
    const t0 = Date.now();
    await page.click('#do-disconnect');
    await until(page, () => document.getElementById('status').className === 'ok', null, 'ok once the silent device is disconnected', 5000);
    const took = Date.now() - t0;
    assert.ok(took < 3000, `took ${took} ms`);
    assert.equal(await text(`${block(3)} .block-error`), 'disconnected');
    await page.select('#device-select', '0');
    return `disconnected in ${took} ms`;
  });

  await checks.run('the ticked values go to a CSV file on the server, shown in the status line', async () => {
    await page.$eval('#log-file', (e) => { e.value = 'plant.csv'; });
    await page.click('#log-toggle');
    await said(/^logging to \/.*\/plant\.csv$/);
    await until(page, () => {
      const m = document.getElementById('status-text').textContent.match(/ · logging to \/.*plant\.csv \((\d+) rows\)$/);
      return m && Number(m[1]) >= 3;
    }, null, 'rows in the status line');
    await page.click('#log-toggle');
    await said(/^log stopped: /);
    const lines = readFileSync(join(dir, 'plant.csv'), 'utf8').trim().split('\n');
    assert.equal(lines[0], 'time,device 1 holding 1001 (uint16)');
    assert.ok(lines.length >= 4 && lines.slice(1).every((l) => /^\d{4}-\d\d-\d\dT[\d:.]+Z,1001$/.test(l)), lines.slice(0, 3).join(' | '));
    return `${lines.length - 1} rows`;
  });

  if (shot) await page.screenshot({ path: shot });

  await checks.run('the workspace is saved on the server and loaded from a file in the page', async () => {
    await page.click('#ws-save');
    await said(new RegExp(`^saved: ${wsFile.replace(/[.]/g, '\\.')}$`));
    const ws = JSON.parse(readFileSync(wsFile, 'utf8'));
    assert.deepEqual(ws.devices.map((d) => d.name), ['', 'converter', 'silent']);
    assert.equal(ws.blocks[0].rows[0].name, 'counter');
    assert.equal(ws.blocks[1].rows[0].type, 'int32');
    assert.equal(ws.trend.length, 1);
    const input = await page.$('#ws-load');
    const bad = join(dir, 'bad.json');
    writeFileSync(bad, JSON.stringify({ ...ws, devices: [{ link: { mode: 'rtu', device: wsFile } }, ...ws.devices.slice(1)] }));
    await input.uploadFile(bad);
    await said(/is a regular file, not a serial port; nothing loaded/);
    const notJson = join(dir, 'notes.json');
    writeFileSync(notJson, 'setpoint=5\n');
    await input.uploadFile(notJson);
    await said(/^not loaded: notes\.json is not a JSON file$/);
    const good = join(dir, 'good.json');
    writeFileSync(good, JSON.stringify({ ...ws, interval_ms: 250, devices: ws.devices.slice(0, 2), blocks: ws.blocks.slice(0, 2) }));
    await input.uploadFile(good);
    await said(/^workspace loaded: 2 devices, 2 blocks$/);
    await until(page, () => document.getElementById('interval').value === '250' &&
      document.querySelectorAll('#blocks .block').length === 2, null, 'the loaded settings');
    await until(page, () => document.querySelector('tr[data-ref="1002"] td.value')?.textContent === '1001', null, 'polling again');
  });

  await checks.run('no script errors in the page', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await browser.close().catch(() => {});
  for (const p of [web, sim, rtutcp, silent]) await stop(p.child);
  rmSync(dir, { recursive: true, force: true });
}
process.exit(checks.summary() ? 0 : 1);
