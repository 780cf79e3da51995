// quorvex-web's page: takes the server's events (hello, settings, poll,
// trace), shows the blocks, the trend and the frames, and posts commands.
'use strict';

const qvx = (() => {
  const $ = (id) => document.getElementById(id);
  const WORDS = { int16: 1, uint16: 1, hex: 1, bits: 1, int32: 2, uint32: 2, float: 2, double: 4 };
  const TRACE_ROWS = 500;
  const NETWORK = ['tcp', 'rtutcp', 'udp'];  // links to a host and port
  const COLORS = ['#2458b3', '#c62828', '#1a7f37', '#8e44ad', '#d35400', '#00838f', '#6d4c41', '#ad1457'];

  const st = {
    caps: {}, limits: { blocks: 16, registers: 125 }, settings: null,
    views: [],            // per block: { el, rows: [{ tr, value, raw, text, changedAt }] , key }
    series: [],           // ticked values: { key, label, table, address, type, order }
    xs: [], ys: [],       // trend data: seconds, and one array per series
    windowSec: 600, plot: null, dirty: false,
    tracePaused: false, traceHeld: 0,
    renderMs: [],         // time spent in each poll's handling, for the tests' numbers
  };

  // ---- commands ----
  async function command(body) {
    let res, j;
    try {
      res = await fetch('/api/command', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      j = await res.json();
    } catch (e) {
      j = { ok: false, error: 'the server did not answer: ' + e.message };
    }
    const text = j.error || j.message || '';
    message(text, j.ok ? 'ok' : 'bad');
    return j;
  }

  function message(text, kind) {
    const m = $('message');
    m.textContent = text;
    m.className = kind;
  }

  // ---- connect form and rate ----
  function fillForm(s) {
    if (document.activeElement && $('connect').contains(document.activeElement)) return;
    const l = s.link;
    $('mode').value = l.mode;
    if (NETWORK.includes(l.mode)) { $('host').value = l.host; $('port').value = l.port; }
    if (l.mode === 'rtu') { $('device').value = l.device; $('baud').value = l.baud; }
    $('unit').value = s.unit;
    if (document.activeElement !== $('interval')) $('interval').value = s.interval_ms;
    showMode();
  }

  function showMode() {
    document.body.className = 'mode-' + $('mode').value;
    if ($('mode').value === 'rtu') listPorts();
  }

  // The serial ports present on the server's machine, offered in the Device field.
  async function listPorts() {
    let ports = [];
    try {
      ports = (await (await fetch('/api/ports')).json()).ports || [];
    } catch (e) { return; }
    $('ports').replaceChildren(...ports.map((p) => {
      const o = document.createElement('option');
      o.value = p.path;
      if (p.device !== p.path) o.label = p.device;
      return o;
    }));
  }

  function linkFromForm() {
    const mode = $('mode').value;
    if (NETWORK.includes(mode)) return { mode, host: $('host').value.trim(), port: Number($('port').value) };
    if (mode === 'rtu') return { mode, device: $('device').value.trim(), baud: Number($('baud').value) };
    return { mode };
  }

  // ---- blocks ----
  const blockKey = (b) => [b.table, b.address, b.count, b.type, b.order].join(':');
  // Coils and discrete inputs: one bit per value, 0 or 1.
  const isBits = (b) => b.table === 'coils' || b.table === 'discrete';
  const widthOf = (b) => (isBits(b) ? 1 : WORDS[b.type]);
  const valueKey = (b, i) => [b.table, b.address + i * widthOf(b), b.type, b.order].join(':');

  function readBlockForm(form) {
    const f = form.elements;
    const b = {
      address: Number(f.ref.value) - 1, count: Number(f.count.value),
      table: f.table.value, type: f.type.value, order: f.order.value,
    };
    if (isBits(b)) b.type = 'uint16';  // bits have no type of their own
    return b;
  }


  function sendBlocks(blocks) { return command({ cmd: 'blocks', blocks }); }

  function buildBlock(b, index) {
    const el = $('block-template').content.firstElementChild.cloneNode(true);
    const form = el.querySelector('form');
    const f = form.elements;
    f.ref.value = b.address + 1; f.count.value = b.count;
    f.table.value = b.table; f.type.value = b.type; f.order.value = b.order;
    const input = f.table.querySelector('option[value=input]');
    if (!st.caps.choose_table) {
      input.disabled = true;
      input.title = 'this build of the library reads holding registers';
    }
    for (const o of f.table.querySelectorAll('option[value=coils], option[value=discrete]')) {
      if (!st.caps.bits) {
        o.disabled = true;
        o.title = 'this build of the library reads registers only';
      }
    }
    f.type.disabled = f.order.disabled = isBits(b);
    f.table.addEventListener('change', () => { f.type.disabled = f.order.disabled = isBits({ table: f.table.value }); });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const blocks = st.settings.blocks.map((x) => ({ ...x }));
      blocks[index] = readBlockForm(form);
      sendBlocks(blocks);
    });
    el.querySelector('.remove').addEventListener('click', () => {
      sendBlocks(st.settings.blocks.filter((_, i) => i !== index));
    });
    const tbody = el.querySelector('tbody');
    const rows = [];
    const width = widthOf(b);
    const writable = b.table === 'holding' || b.table === 'coils';
    for (let i = 0; i < b.count; i++) {
      const address = b.address + i * width;
      const key = valueKey(b, i);
      const tr = document.createElement('tr');
      tr.dataset.ref = address + 1;
      const tick = document.createElement('input');
      tick.type = 'checkbox';
      tick.className = 'tick';
      tick.checked = st.series.some((s) => s.key === key);
      tick.addEventListener('change', () => toggleSeries(b, address, key, tick.checked));
      const cells = [tick, '[' + (address + 1) + ']', String(address), '', '\u2014'];
      for (const c of cells) {
        const td = document.createElement('td');
        if (c instanceof Node) td.appendChild(c); else td.textContent = c;
        tr.appendChild(td);
      }
      tr.children[3].className = 'raw';
      tr.children[4].className = 'value';
      const wtd = document.createElement('td');
      wtd.className = 'w';
      if (writable) {
        const wi = document.createElement('input');
        wi.placeholder = b.table === 'coils' ? '0 or 1' : b.type;
        const wb = document.createElement('button');
        wb.type = 'button';
        wb.textContent = 'Write';
        const go = async () => {
          const j = await command({ cmd: 'write', table: b.table, address, type: b.type, order: b.order, value: wi.value });
          wi.classList.toggle('bad', !j.ok);
          wi.title = j.ok ? '' : (j.error || j.message || '');
          if (j.ok) wi.value = '';
        };
        wb.addEventListener('click', go);
        wi.addEventListener('keydown', (e) => { if (e.key === 'Enter') go(); });
        wtd.append(wi, wb);
      }
      tr.appendChild(wtd);
      tbody.appendChild(tr);
      rows.push({ tr, value: tr.children[4], raw: tr.children[3], text: null, changedAt: 0 });
    }
    return { el, rows, key: blockKey(b) };
  }

  function showBlocks(blocks) {
    const host = $('blocks');
    // Rebuild only what changed, so write fields being typed in survive.
    const old = st.views;
    st.views = blocks.map((b, i) => {
      const keep = old[i] && old[i].key === blockKey(b) ? old[i] : null;
      return keep || buildBlock(b, i);
    });
    host.replaceChildren(...st.views.map((v) => v.el));
    $('add-block').disabled = blocks.length >= st.limits.blocks;
  }

  function addBlock() {
    const blocks = st.settings.blocks.map((x) => ({ ...x }));
    const last = blocks[blocks.length - 1];
    const next = last
      ? { ...last, address: Math.min(65524, last.address + last.count * widthOf(last)) }
      : { address: 0, count: 10, table: 'holding', type: 'uint16', order: 'high' };
    blocks.push(next);
    sendBlocks(blocks);
  }

  // ---- a poll ----
  function onPoll(p) {
    const t0 = performance.now();
    status(p);
    const now = Date.now();
    const blocks = st.settings ? st.settings.blocks : [];
    p.blocks.forEach((pb, bi) => {
      const view = st.views[bi];
      if (!view) return;
      view.el.classList.toggle('failed', !pb.ok);
      view.el.querySelector('.block-error').textContent = pb.ok ? '' : pb.error || 'no reply';
      if (!pb.ok) return;
      const width = widthOf(blocks[bi]);
      view.rows.forEach((r, i) => {
        const text = pb.text[i];
        if (text !== r.text) {
          if (r.text !== null) { r.changedAt = now; r.tr.classList.add('changed'); }
          r.text = text;
          r.value.textContent = text;
          const w = pb.words.slice(i * width, (i + 1) * width);
          r.raw.textContent = w.map((x) => x.toString(16).toUpperCase().padStart(4, '0')).join(' ');
        } else if (r.changedAt && now - r.changedAt > 1000) {
          r.changedAt = 0;
          r.tr.classList.remove('changed');
        }
      });
    });
    if (st.series.length) record(p, blocks);
    st.renderMs.push(performance.now() - t0);
    if (st.renderMs.length > 2000) st.renderMs.splice(0, 1000);
  }

  function status(p) {
    const el = $('status');
    const s = p.status || {};
    let text;
    if (p.ok) {
      text = 'polling ' + (st.settings ? st.settings.describe : '') + ': ok';
      if (p.rtt_ms != null) text += ', round trip ' + p.rtt_ms.toFixed(2) + ' ms';
    } else {
      const what = s.reason === 8 ? 'connect failed: ' : s.reason === 1 ? 'not connected: ' : 'poll failed: ';
      text = what + (s.detail || s.reason_text || 'no reply');
      if (s.exception) text += ' (exception ' + String(s.exception).padStart(2, '0') + ': ' + s.exception_text + ')';
    }
    el.className = p.ok ? 'ok' : 'fail';
    $('status-text').textContent = text;
    const c = p.counters || {};
    const names = { requests: 'requests', replies: 'replies', timeouts: 'time-outs', bad_frames: 'bad frames',
      exceptions: 'exceptions', stale: 'stale dropped', failed: 'failed' };
    $('counters').textContent = Object.keys(names).filter((k) => k in c).map((k) => names[k] + ' ' + c[k]).join(' \u00b7 ');
  }

  // ---- trend ----
  function toggleSeries(b, address, key, on) {
    if (on) {
      if (st.series.some((s) => s.key === key)) return;
      st.series.push({ key, label: '[' + (address + 1) + '] ' + b.type, table: b.table, address, type: b.type, order: b.order });
      st.ys.push(new Array(st.xs.length).fill(null));
    } else {
      const i = st.series.findIndex((s) => s.key === key);
      if (i < 0) return;
      st.series.splice(i, 1);
      st.ys.splice(i, 1);
    }
    makePlot();
  }

  // The value of each ticked series in this poll, or null where it is missing.
  function record(p, blocks) {
    st.xs.push(p.t / 1000);
    st.series.forEach((s, si) => {
      let v = null;
      blocks.forEach((b, bi) => {
        const pb = p.blocks[bi];
        if (!pb || !pb.ok || b.table !== s.table || b.type !== s.type || b.order !== s.order) return;
        const i = (s.address - b.address) / widthOf(b);
        if (Number.isInteger(i) && i >= 0 && i < b.count) v = pb.values[i];
      });
      st.ys[si].push(v);
    });
    // Drop what fell out of the window, in chunks so it stays cheap.
    const limit = p.t / 1000 - st.windowSec;
    if (st.xs.length > 64 && st.xs[32] < limit) {
      let n = 0;
      while (n < st.xs.length && st.xs[n] < limit) n++;
      st.xs.splice(0, n);
      st.ys.forEach((y) => y.splice(0, n));
    }
    st.dirty = true;
    requestAnimationFrame(draw);
  }

  function draw() {
    if (!st.dirty || !st.plot) return;
    st.dirty = false;
    const last = st.xs.length ? st.xs[st.xs.length - 1] : Date.now() / 1000;
    st.plot.batch(() => {
      st.plot.setData([st.xs, ...st.ys], false);
      st.plot.setScale('x', { min: last - st.windowSec, max: last });
    });
  }

  function makePlot() {
    const box = $('chart');
    if (st.plot) { st.plot.destroy(); st.plot = null; }
    $('chart-hint').style.display = st.series.length ? 'none' : '';
    if (!st.series.length) return;
    const opts = {
      width: Math.max(300, box.clientWidth - 2), height: 260,
      scales: { x: { time: true } },
      series: [{}, ...st.series.map((s, i) => ({ label: s.label, stroke: COLORS[i % COLORS.length], width: 1.5, spanGaps: false }))],
      axes: [{}, { size: 60 }],
      legend: { live: true },
      cursor: { drag: { x: false, y: false } },
    };
    st.plot = new uPlot(opts, [st.xs, ...st.ys], box);
    st.dirty = true;
    draw();
  }

  function csv() {
    const head = ['time', ...st.series.map((s) => s.label)];
    const lines = [head.map((h) => '"' + h.replace(/"/g, '""') + '"').join(',')];
    st.xs.forEach((x, i) => {
      lines.push([new Date(x * 1000).toISOString(), ...st.ys.map((y) => (y[i] == null ? '' : y[i]))].join(','));
    });
    return lines.join('\n') + '\n';
  }

  function exportCsv() {
    const url = URL.createObjectURL(new Blob([csv()], { type: 'text/csv' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = 'quorvex-trend-' + new Date().toISOString().replace(/[:.]/g, '-') + '.csv';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  // ---- frame trace ----
  function onTrace(t) {
    if (st.tracePaused) { st.traceHeld += t.frames.length; $('trace-note').textContent = st.traceHeld + ' frames held back'; return; }
    const box = $('trace');
    const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    for (const f of t.frames) {
      const row = document.createElement('div');
      row.className = f.dir;
      const d = new Date(f.t);
      row.textContent = d.toTimeString().slice(0, 8) + '.' + String(d.getMilliseconds()).padStart(3, '0') + ' ' +
        (f.dir === 'tx' ? '> ' : '< ') + f.hex;
      box.appendChild(row);
    }
    while (box.childElementCount > TRACE_ROWS) box.firstElementChild.remove();
    if (atEnd) box.scrollTop = box.scrollHeight;
  }

  // ---- frame time, for the tests and the curious ----
  function measureFrames(ms) {
    return new Promise((resolve) => {
      const deltas = [];
      let last = performance.now();
      const end = last + ms;
      const step = (now) => {
        deltas.push(now - last);
        last = now;
        if (now < end) requestAnimationFrame(step);
        else {
          const sorted = [...deltas].sort((a, b) => a - b);
          const q = (f) => sorted[Math.min(sorted.length - 1, Math.floor(f * sorted.length))];
          resolve({ frames: deltas.length, median: q(0.5), p95: q(0.95), max: sorted[sorted.length - 1] });
        }
      };
      requestAnimationFrame(step);
    });
  }

  // ---- events from the server ----
  function connectEvents() {
    const es = new EventSource('/events');
    es.addEventListener('hello', (e) => {
      const h = JSON.parse(e.data);
      st.caps = h.capabilities || {};
      st.limits = h.limits || st.limits;
      $('trace-note').textContent = st.caps.trace ? '' : 'the frame trace needs a library that reports its frames; this build does not';
    });
    es.addEventListener('settings', (e) => {
      st.settings = JSON.parse(e.data);
      fillForm(st.settings);
      showBlocks(st.settings.blocks);
      if (!st.settings.connected) {
        $('status').className = 'idle';
        $('status-text').textContent = 'disconnected: connect to ' + st.settings.describe + ' with the form above';
      }
    });
    es.addEventListener('poll', (e) => { if (st.settings && st.settings.connected) onPoll(JSON.parse(e.data)); });
    es.addEventListener('trace', (e) => onTrace(JSON.parse(e.data)));
    es.onerror = () => {
      $('status').className = 'fail';
      $('status-text').textContent = 'the quorvex-web server does not answer';
    };
  }

  function init() {
    $('mode').addEventListener('change', showMode);
    $('device').addEventListener('focus', listPorts);
    $('connect').addEventListener('submit', (e) => {
      e.preventDefault();
      command({ cmd: 'connect', link: linkFromForm(), unit: Number($('unit').value) });
    });
    $('do-disconnect').addEventListener('click', () => command({ cmd: 'disconnect' }));
    $('rate').addEventListener('submit', (e) => {
      e.preventDefault();
      command({ cmd: 'rate', interval_ms: Number($('interval').value) });
    });
    $('add-block').addEventListener('click', addBlock);
    $('window').addEventListener('change', () => { st.windowSec = Number($('window').value); st.dirty = true; draw(); });
    $('csv').addEventListener('click', exportCsv);
    $('trace-pause').addEventListener('click', () => {
      st.tracePaused = !st.tracePaused;
      $('trace-pause').textContent = st.tracePaused ? 'Resume' : 'Pause';
      if (!st.tracePaused) { st.traceHeld = 0; $('trace-note').textContent = ''; }
    });
    $('trace-clear').addEventListener('click', () => $('trace').replaceChildren());
    window.addEventListener('resize', () => { if (st.plot) st.plot.setSize({ width: Math.max(300, $('chart').clientWidth - 2), height: 260 }); });
    showMode();
    connectEvents();
  }

  document.addEventListener('DOMContentLoaded', init);
  return { state: st, ingest: onPoll, csv, measureFrames };
})();
window.qvx = qvx;
