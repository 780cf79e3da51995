// The processes a browser test drives: quorvex-sim on a free loopback port,
// quorvex-web connected to it on another, and headless Chromium or Firefox
// (Debian's firefox-esr, driven over WebDriver BiDi). Every child is given
// --seconds so it stops by itself even if this script dies.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

// Starts a program and resolves with it and the first stdout line matching `re`.
export function startUntil(path, args, re, limitMs = 10000) {
  return new Promise((resolve, reject) => {
    const child = spawn(path, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const timer = setTimeout(() => reject(new Error(`${path}: no line matching ${re} within ${limitMs} ms`)), limitMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${path} exited (${code}) before it was ready`)); });
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = line.match(re);
      if (m) { clearTimeout(timer); child.removeAllListeners('exit'); resolve({ child, match: m }); }
    });
  });
}

// link: --tcp, --rtutcp, --udp or --tls (with `extra`: --ca, --cert, --key);
// the ready line names the port it picked.
export async function startSim(build, seconds, link = '--tcp', extra = []) {
  const { child, match } = await startUntil(`${build}/tools/sim/quorvex-sim`,
    [link, '0', '--seconds', String(seconds), ...extra], / on 127\.0\.0\.1:(\d+)/);
  return { child, port: Number(match[1]) };
}

// The simulator on a tty: link --rtu or --ascii, `extra` such as --format 8E1.
export async function startLineSim(build, seconds, link, tty, extra = []) {
  const { child } = await startUntil(`${build}/tools/sim/quorvex-sim`,
    [link, tty, '--seconds', String(seconds), ...extra], /serving (RTU|ASCII) on /);
  return { child };
}

// Two ptys joined like a null-modem cable (socat), as the links `a` and `b`.
export async function startPtyPair(a, b, seconds) {
  const child = spawn('timeout', [String(seconds), 'socat', `pty,raw,echo=0,link=${a}`, `pty,raw,echo=0,link=${b}`],
    { stdio: 'ignore' });
  const end = Date.now() + 5000;
  while (!(existsSync(a) && existsSync(b))) {
    if (Date.now() > end || child.exitCode !== null) throw new Error(`socat: no ptys at ${a} and ${b}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return { child };
}

// `wrapper`: a command that runs the rest of its line, such as setpriv.
export async function startWeb(build, seconds, args, wrapper = []) {
  const line = [...wrapper, `${build}/tools/web/quorvex-web`, '--listen', '127.0.0.1:0', '--seconds', String(seconds), ...args];
  const { child, match } = await startUntil(line[0], line.slice(1), /serving (https?:\/\/\S+)/);
  return { child, url: match[1] };
}

// A simulator whose every client is left unanswered: a device that accepts and never replies.
export async function startSilentSim(build, seconds) {
  const { child, match } = await startUntil(`${build}/tools/sim/quorvex-sim`,
    ['--tcp', '0', '--mute-every', '1', '--seconds', String(seconds)], / on 127\.0\.0\.1:(\d+)/);
  return { child, port: Number(match[1]) };
}

// The test's hostile clients (tests/web/hostile.cpp) against `port`; resolves
// once every connection is open, with a promise of their report.
export async function startHostile(build, port, count, seconds) {
  const child = spawn(`${build}/tests/web/web_hostile`, [String(port), String(count), String(seconds)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  let ready, report;
  const isReady = new Promise((r) => { ready = r; });
  const done = new Promise((r) => { report = r; });
  lines.on('line', (line) => {
    if (line === 'hostile: ready') ready();
    else if (line.startsWith('hostile: {')) report(JSON.parse(line.slice(9)));
  });
  child.on('exit', () => { ready(); report(null); });
  await isReady;
  return { child, report: done };
}

export function rssKiB(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) : NaN;
}

export function stop(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

export const BROWSERS = ['chromium', 'firefox'];

// `extra`: more launch options, such as acceptInsecureCerts for the test's own certificate.
export function launchBrowser(name = 'chromium', extra = {}) {
  const defaultViewport = { width: 1366, height: 860 };
  if (name === 'firefox') {
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      defaultViewport,
      ...extra,
    });
  }
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--window-size=1366,860'],
    defaultViewport,
    ...extra,
  });
}

// Polls `fn` in the page until it returns something truthy.
export async function until(page, fn, arg, what, limitMs = 10000) {
  try {
    return await page.waitForFunction(fn, { timeout: limitMs, polling: 50 }, arg);
  } catch (e) {
    throw new Error(`${what}: not within ${limitMs} ms`);
  }
}

// Runs named checks in order, prints one line each and a tally.
export class Checks {
  constructor() { this.passed = 0; this.failed = 0; }
  async run(name, fn) {
    const t0 = Date.now();
    try {
      const note = await fn();
      this.passed++;
      console.log(`ok - ${name} (${Date.now() - t0} ms)${note ? ': ' + note : ''}`);
    } catch (e) {
      this.failed++;
      console.log(`not ok - ${name}: ${e.message}`);
    }
  }
  summary() { console.log(`web: ${this.passed} passed, ${this.failed} failed`); return this.failed === 0; }
}
