// The live view in a headless browser against quorvex-web and quorvex-sim:
// the table fills, the counter advances, a trend draws, a write comes back,
// coils and discrete inputs show as blocks and a coil is written, a bad
// value is refused, the frames panel shows the frames (or why it cannot), a
// stopped simulator shows in the status, and the connect form moves the view
// to a simulator serving RTU over TCP. In Chromium also:
// the page keeps up with ten minutes of trend and the server's memory stays
// flat; Firefox runs every part of the page but that long run.
//   node scenarios.mjs BUILD_DIR chromium|firefox [SCREENSHOT.png ...]
import { strict as assert } from 'node:assert';
import { BROWSERS, Checks, launchBrowser, rssKiB, startSim, startWeb, stop, until } from './rig.mjs';

const [build, browserName] = process.argv.slice(2, 4);
const shots = process.argv.slice(4);
if (!build || !BROWSERS.includes(browserName)) {
  console.error(`usage: node scenarios.mjs BUILD_DIR ${BROWSERS.join('|')} [SCREENSHOT.png ...]`);
  process.exit(2);
}
const LIFE = 170;            // seconds every child may live
const REALTIME_MS = 20000;   // the real-time part of the keep-up run

const checks = new Checks();
const sim = await startSim(build, LIFE);
let rtutcp = null;  // started by the connect-form check
// The simulator's live block: counter at 1001, a float sine at 1003-1004, a double at 1005-1008.
const web = await startWeb(build, LIFE, ['-p', String(sim.port), '-r', '1001', '-c', '8', '-l', '100', '127.0.0.1']);
const browser = await launchBrowser(browserName);
console.log(`web: in ${await browser.version()}`);
const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(e.message));

const cell = (ref) => page.$eval(`tr[data-ref="${ref}"] td.value`, (td) => td.textContent);
const rowSel = (block, ref) => `#blocks .block:nth-child(${block}) tr[data-ref="${ref}"]`;

try {
  await page.goto(web.url);

  await checks.run('the table fills with the simulator\'s values', async () => {
    await until(page, () => document.querySelector('tr[data-ref="1002"] td.value')?.textContent === '1001', null, 'register 1001');
    const status = await page.$eval('#status', (e) => e.className);
    assert.equal(status, 'ok');
  });

  await checks.run('the live counter advances', async () => {
    const first = Number(await cell(1001));
    await until(page, (v) => Number(document.querySelector('tr[data-ref="1001"] td.value').textContent) > v, first, 'counter');
    await until(page, () => document.querySelector('tr.changed'), null, 'a changed value marked');
  });

  await checks.run('a ticked register draws a trend', async () => {
    await page.click('tr[data-ref="1001"] input.tick');
    await until(page, () => window.qvx.state.xs.length >= 5 && document.querySelector('#chart canvas'), null, 'trend points');
    const ys = await page.evaluate(() => window.qvx.state.ys[0].filter((v) => v != null));
    assert.ok(ys.length >= 5 && ys[ys.length - 1] >= ys[0], `counter series ${ys}`);
    const csv = (await page.evaluate(() => window.qvx.csv())).trim().split('\n');
    assert.match(csv[0], /^"time","\[1001\] uint16"$/);
    assert.ok(csv.length >= 6 && /^\d{4}-\d\d-\d\dT/.test(csv[1]), csv.slice(0, 3).join(' | '));
  });

  await checks.run('a second block from the page, and a written float comes back on the next poll', async () => {
    await page.click('#add-block');
    await until(page, () => document.querySelectorAll('#blocks .block').length === 2, null, 'second block');
    const head = '#blocks .block:nth-child(2) form';
    await page.$eval(head, (f) => {
      f.elements.ref.value = 21; f.elements.count.value = 4; f.elements.type.value = 'float'; f.elements.order.value = 'high';
    });
    await page.click(`${head} button.apply`);
    await until(page, () => document.querySelector('#blocks .block:nth-child(2) tr[data-ref="27"]'), null, 'float block rows');
    await until(page, () => document.querySelector('#blocks .block:nth-child(2) tr[data-ref="21"] td.value').textContent !== '\u2014', null, 'float values');
    await page.type(`${rowSel(2, 21)} td.w input`, '21.5');
    await page.click(`${rowSel(2, 21)} td.w button`);
    await until(page, () => /^written/.test(document.getElementById('message').textContent), null, 'write acknowledged');
    await until(page, () => document.querySelector('#blocks .block:nth-child(2) tr[data-ref="21"] td.value').textContent === '21.5', null, 'value read back');
  });

  await checks.run('coils and discrete inputs as blocks of their own, and a coil written from the page comes back', async () => {
    // The simulator: coil i is on when i % 3 == 0, discrete input i is i & 1.
    for (const [n, table, count] of [[3, 'coils', 6], [4, 'discrete', 4]]) {
      // Clicked in the page itself: a pointer click lands where the button
      // was when it was aimed, and a redraw on a loaded machine can move it.
      await page.$eval('#add-block', (b) => b.click());
      await until(page, (k) => document.querySelectorAll('#blocks .block').length === k, n, `block ${n}`);
      const head = `#blocks .block:nth-child(${n}) form`;
      await page.$eval(head, (f, [t, c]) => {
        f.elements.ref.value = 1; f.elements.count.value = c; f.elements.table.value = t;
      }, [table, count]);
      await page.click(`${head} button.apply`);
      // The block redrawn with its rows, so the button below stays where the next click lands.
      await until(page, ([k, c]) => document.querySelectorAll(`#blocks .block:nth-child(${k}) tbody tr`).length === c &&
        window.qvx.state.settings.blocks[k - 1].count === c, [n, count], `block ${n} applied`);
    }
    // The values of block n's first rows, as one string of 0s and 1s, equal to `want`.
    const shows = ([n, want]) => [...want].every((_, i) =>
      document.querySelector(`#blocks .block:nth-child(${n}) tr[data-ref="${i + 1}"] td.value`)?.textContent === want[i]);
    await until(page, shows, [3, '100100'], 'coils 1-6');
    await until(page, shows, [4, '0101'], 'discrete inputs 1-4');
    assert.equal(await page.$(`${rowSel(4, 1)} td.w input`), null, 'a discrete input offers no write');
    const settings = await page.evaluate(() => window.qvx.state.settings.blocks.slice(2).map((b) => [b.table, b.type]));
    assert.deepEqual(settings, [['coils', 'uint16'], ['discrete', 'uint16']]);
    await page.type(`${rowSel(3, 2)} td.w input`, '1');
    await page.click(`${rowSel(3, 2)} td.w button`);
    await until(page, () => /^written: 1 \(coil 1\)/.test(document.getElementById('message').textContent), null, 'coil write acknowledged');
    await until(page, shows, [3, '110100'], 'the written coil read back');
    await page.type(`${rowSel(3, 3)} td.w input`, '2');
    await page.click(`${rowSel(3, 3)} td.w button`);
    await until(page, () => /a coil accepts 0 \(off\) or 1 \(on\)/.test(document.getElementById('message').textContent), null, 'a coil value refused');
  });

  await checks.run('a value that does not fit is refused with its message and nothing is written', async () => {
    const before = await cell(1002);
    await page.type('tr[data-ref="1002"] td.w input', '70000');
    await page.click('tr[data-ref="1002"] td.w button');
    // The previous check leaves its own refusal in the message line: wait
    // for this one's.
    await until(page, () => {
      const m = document.getElementById('message');
      return m.className === 'bad' && m.textContent.includes("'70000'");
    }, null, 'error message');
    const msg = await page.$eval('#message', (e) => e.textContent);
    assert.match(msg, /'70000' does not fit uint16/);
    assert.ok(await page.$('tr[data-ref="1002"] td.w input.bad'), 'the field is marked');
    await new Promise((r) => setTimeout(r, 400));  // a few polls
    assert.equal(await cell(1002), before);
    for (const text of ['abc', '1.5', '-1']) {
      await page.$eval('tr[data-ref="1002"] td.w input', (e, t) => { e.value = t; }, text);
      await page.click('tr[data-ref="1002"] td.w button');
      await until(page, (t) => document.getElementById('message').textContent.includes(`'${t}'`), text, `message for ${text}`);
    }
    assert.equal(await cell(1002), before);
  });

  await checks.run('the frames panel shows the frames on the wire, or says why it cannot', async () => {
    if (!(await page.evaluate(() => window.qvx.state.caps.trace))) {
      const note = await page.$eval('#trace-note', (e) => e.textContent);
      assert.match(note, /frame trace needs a library that reports its frames/);
      return 'no trace in this build: ' + note;
    }
    // The first block's request on Modbus TCP (length 6: unit 1, function 3, address 1000 = 03 E8,
    // 8 registers) and its reply (length 19: unit 1, function 3, 16 bytes of data), as the
    // poller's -v prints them: sent bytes in [..], received in <..>.
    await until(page, () => {
      const seen = (dir, re) => [...document.querySelectorAll(`#trace > div.${dir}`)].some((e) => re.test(e.textContent));
      return seen('tx', /^\d\d:\d\d:\d\d\.\d{3} TX \[..\]\[..\]\[00\]\[00\]\[00\]\[06\]\[01\]\[03\]\[03\]\[E8\]\[00\]\[08\]$/) &&
        seen('rx', /^\d\d:\d\d:\d\d\.\d{3} RX <..><..><00><00><00><13><01><03><10>(<[0-9A-F]{2}>){16}$/);
    }, null, 'the request and reply rows');
    await page.click('#trace-pause');
    const rows = await page.$$eval('#trace > div', (d) => d.length);
    await until(page, () => /held back/.test(document.getElementById('trace-note').textContent), null, 'frames held back');
    assert.equal(await page.$$eval('#trace > div', (d) => d.length), rows, 'rows added while paused');
    await page.click('#trace-pause');
  });

  for (const shot of shots) await page.screenshot({ path: shot });

  if (browserName === 'chromium') await checks.run('the page keeps up with ten minutes of trend at 10 polls/s, and the server\'s memory stays flat', async () => {
    // Four series: counter, the float sine (low word first in this block's order, so tick the float block's too).
    for (const ref of [21, 23]) await page.click(`${rowSel(2, ref)} input.tick`);
    await page.click('tr[data-ref="1002"] input.tick');
    await page.select('#window', '600');
    // Ten minutes of history at 10 polls/s, fed through the same handler the event stream uses.
    const fed = await page.evaluate(async () => {
      const q = window.qvx;
      const t0 = performance.now();
      const now = Date.now();
      const blocks = q.state.settings.blocks;
      for (let i = 6000; i > 0; i--) {
        const t = now - i * 100;
        q.ingest({
          ok: true, connected: true, t, rtt_ms: 0.2, status: { reason: 0, reason_text: 'ok' }, counters: {},
          blocks: blocks.map((b) => {
            const n = b.count * ({ int16: 1, uint16: 1, hex: 1, bits: 1, int32: 2, uint32: 2, float: 2, double: 4 })[b.type];
            const values = Array.from({ length: b.count }, (_, k) => Math.sin(t / 5000 + k) * 100);
            return { ok: true, values, text: values.map((v) => v.toFixed(3)), words: new Array(n).fill(0) };
          }),
        });
      }
      return { ms: performance.now() - t0, points: q.state.xs.length, series: q.state.ys.length };
    });
    assert.ok(fed.points >= 5900 && fed.series === 4, JSON.stringify(fed));
    const rss0 = rssKiB(web.child.pid);
    const polls0 = await page.evaluate(() => window.qvx.state.renderMs.length);
    const frames = await page.evaluate((ms) => window.qvx.measureFrames(ms), REALTIME_MS);
    const rss1 = rssKiB(web.child.pid);
    const polls = (await page.evaluate(() => window.qvx.state.renderMs.length)) - polls0;
    const handling = await page.evaluate(() => {
      const r = window.qvx.state.renderMs.slice(-100).sort((a, b) => a - b);
      return r[Math.floor(r.length / 2)];
    });
    const points = await page.evaluate(() => window.qvx.state.xs.length);
    const note = `fed 6000 polls in ${fed.ms.toFixed(0)} ms; ${points} points x 4 series; ${frames.frames} frames in ${REALTIME_MS / 1000} s, ` +
      `median ${frames.median.toFixed(1)} ms, p95 ${frames.p95.toFixed(1)} ms, max ${frames.max.toFixed(0)} ms; ` +
      `${polls} live polls, median handling ${handling.toFixed(2)} ms; server RSS ${rss0} -> ${rss1} KiB`;
    // Generous bounds: a loaded two-core machine, a software-rendered browser.
    assert.ok(frames.median < 100, `frame time median ${frames.median} ms: ${note}`);
    assert.ok(frames.p95 < 500, `frame time p95 ${frames.p95} ms: ${note}`);
    assert.ok(polls >= REALTIME_MS / 100 / 4, `only ${polls} polls reached the page: ${note}`);
    assert.ok(rss1 - rss0 < 8 * 1024, `server RSS grew by ${rss1 - rss0} KiB: ${note}`);
    return note;
  });

  await checks.run('a stopped simulator shows the reason in the status line', async () => {
    await stop(sim.child);
    await until(page, () => document.getElementById('status').className === 'fail', null, 'failed status', 15000);
    const text = await page.$eval('#status-text', (e) => e.textContent);
    assert.match(text, /^(poll failed|connect failed|not connected): .*(reply|closed|listener|refused)/, text);
    return text;
  });

  await checks.run('the connect form moves the view to RTU frames over TCP, and the table fills again', async () => {
    rtutcp = await startSim(build, LIFE, '--rtutcp');
    await page.select('#mode', 'rtutcp');
    assert.ok(await page.$eval('#host', (e) => e.offsetParent !== null), 'host field shown for rtutcp');
    assert.ok(await page.$eval('#baud', (e) => e.offsetParent === null), 'baud field hidden for rtutcp');
    await page.$eval('#host', (e) => { e.value = '127.0.0.1'; });
    await page.$eval('#port', (e, p) => { e.value = p; }, String(rtutcp.port));
    await page.click('#do-connect');
    await until(page, (p) => document.getElementById('status').className === 'ok' &&
      document.getElementById('status-text').textContent.startsWith(`polling Modbus RTU over TCP 127.0.0.1:${p}: ok`),
      rtutcp.port, 'ok status on RTU over TCP', 15000);
    await until(page, () => !document.querySelector('#blocks .block.failed') &&
      document.querySelector('tr[data-ref="1002"] td.value').textContent === '1001', null, 'the table filled');
    const first = Number(await cell(1001));
    await until(page, (v) => Number(document.querySelector('tr[data-ref="1001"] td.value').textContent) > v, first, 'counter');
    if (await page.evaluate(() => window.qvx.state.caps.trace)) {
      // The first block's request as an RTU frame: unit 1, function 3, address 1000, 8 registers, CRC.
      await until(page, () => [...document.querySelectorAll('#trace > div.tx')].some((e) => / TX \[01\]\[03\]\[03\]\[E8\]\[00\]\[08\]\[C4\]\[7C\]$/.test(e.textContent)),
        null, 'the RTU request in the frames panel');
    }
    return await page.$eval('#status-text', (e) => e.textContent);
  });

  await checks.run('no script errors in the page', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await browser.close().catch(() => {});
  await stop(web.child);
  await stop(sim.child);
  if (rtutcp) await stop(rtutcp.child);
}
process.exit(checks.summary() ? 0 : 1);
