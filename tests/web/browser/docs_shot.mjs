// Makes the README's picture of the page: the simulator's live registers,
// the counter and the sine in the trend. Run by hand after a build:
//   cp tests/web/browser/*.mjs build/web-browser/ && node build/web-browser/docs_shot.mjs build docs/quorvex-web.png
import { launchBrowser, startSim, startWeb, stop, until } from './rig.mjs';

const [build, out] = process.argv.slice(2);
const sim = await startSim(build, 90);
const web = await startWeb(build, 90, ['-p', String(sim.port), '-r', '1001', '-c', '2', '-l', '100', '127.0.0.1']);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(web.url);
  await until(page, () => window.qvx.state.settings, null, 'settings');
  await page.evaluate(() => fetch('/api/command', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd: 'blocks', blocks: [
      { address: 1000, count: 2, type: 'uint16', order: 'high' },
      { address: 1002, count: 1, type: 'float', order: 'high' },
      { address: 1004, count: 1, type: 'double', order: 'library' },
      { address: 20, count: 6, type: 'int16', order: 'high' },
    ] }),
  }));
  await until(page, () => document.querySelectorAll('#blocks .block').length === 4, null, 'blocks');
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
  await stop(web.child);
  await stop(sim.child);
}
