// Makes the README's picture of the page: two simulators as two named
// devices, named rows, the counter and the sine in the trend. Run by hand
// after a build:
//   cp tests/web/browser/*.mjs build/web-browser/ && node build/web-browser/docs_shot.mjs build docs/quorvex-web.png
import { launchBrowser, startSim, startWeb, stop, until } from './rig.mjs';

const [build, out] = process.argv.slice(2);
const sim = await startSim(build, 90);
const converter = await startSim(build, 90, '--rtutcp');
const web = await startWeb(build, 90, ['-p', String(sim.port), '-r', '1001', '-c', '2', '-l', '100', '127.0.0.1']);
const browser = await launchBrowser();
const post = (page, body) => page.evaluate((b) => fetch('/api/command', {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b),
}).then((r) => r.json()), body);
try {
  const page = await browser.newPage();
  await page.goto(web.url);
  await until(page, () => window.qvx.state.settings, null, 'settings');
  await post(page, { cmd: 'connect', device: 0, name: 'line 1 PLC', link: { mode: 'tcp', host: '127.0.0.1', port: sim.port } });
  await post(page, { cmd: 'connect', device: 1, name: 'dosing pump', link: { mode: 'rtutcp', host: '127.0.0.1', port: converter.port } });
  await post(page, { cmd: 'blocks', blocks: [
    { device: 0, address: 1000, count: 3, type: 'uint16', order: 'high',
      rows: [{ name: 'cycles' }, { name: 'recipe' }, { name: 'flow m³/h', type: 'float' }] },
    { device: 1, address: 20, count: 4, type: 'int16', order: 'high', rows: [{ name: 'setpoint' }, { name: 'stroke %' }] },
  ] });
  await until(page, () => document.querySelectorAll('#blocks .block').length === 2, null, 'blocks');
  await page.select('#window', '60');
  await until(page, () => document.querySelector('tr[data-ref="1003"] td.value')?.textContent !== '\u2014', null, 'values');
  await page.click('tr[data-ref="1001"] input.tick');
  await page.click('tr[data-ref="1003"] input.tick');
  await page.type('tr[data-ref="21"] td.w input', '-1250');
  await page.click('tr[data-ref="21"] td.w button');
  await new Promise((r) => setTimeout(r, 40000));
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  for (const p of [web, sim, converter]) await stop(p.child);
}
