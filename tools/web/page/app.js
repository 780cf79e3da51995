// quorvex-web's page: takes the server's events (hello, settings, poll,
// trace), shows the devices' blocks, the trend and the frames, and posts
// commands.
'use strict';

const qvx = (() => {
  const $ = (id) => document.getElementById(id);
  const WORDS = { int16: 1, uint16: 1, hex: 1, bits: 1, int32: 2, uint32: 2, float: 2, double: 4 };
  const TYPES = Object.keys(WORDS);
  const TRACE_ROWS = 500;
  const NETWORK = ['tcp', 'tls', 'rtutcp', 'asciitcp', 'udp'];  // links to a host and port
  const SERIAL = ['rtu', 'ascii'];                               // links on a serial port
  const FRAMES = ['rtu', 'ascii', 'rtutcp', 'asciitcp'];         // RTU and ASCII frames: the line's echo matters
  const COLORS = ['#2458b3', '#c62828', '#1a7f37', '#8e44ad', '#d35400', '#00838f', '#6d4c41', '#ad1457'];

  const st = {
    caps: {}, limits: { blocks: 16, registers: 125, devices: 16 }, files: {}, settings: null,
    device: 0,            // the device the connect form shows
    views: [],            // per block: { el, rows: [{ tr, value, raw, text, changedAt }], key }
    series: [],           // ticked values: { key, label, table, address, type, order, device }
    xs: [], ys: [],       // trend data: seconds, and one array per series
    windowSec: 600, plot: null, dirty: false,
    tracePaused: false, traceHeld: 0,
    lastPoll: null,
    renderMs: [],         // time spent in each poll's handling, for the tests' numbers
  };

  // ---- commands ----
  // One command at a time, in the order they were given; `body` may be a
  // function, called when the command goes out, so a command built from
  // the settings sees what the commands before it made of them.
  // `quiet`: only a refusal shows in the message line.
  let queue = Promise.resolve();
  function command(body, quiet) {
    const sent = queue.then(() => send(typeof body === 'function' ? body() : body, quiet));
    queue = sent.catch(() => {});
    return sent;
  }

  async function send(body, quiet) {
    let res, j;
    try {
      res = await fetch('/api/command', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      j = await res.json();
    } catch (e) {
      j = { ok: false, error: 'the server did not answer: ' + e.message };
    }
    if (j.settings) showSettings(j.settings);
    const text = j.error || j.message || '';
    if (!quiet || !j.ok) message(text, j.ok ? 'ok' : 'bad');
    return j;
  }

  function message(text, kind) {
    const m = $('message');
    m.textContent = text;
    m.className = kind;
  }

  // ---- devices and the connect form ----
  const devices = () => (st.settings ? st.settings.devices : []);
  const deviceName = (i) => (devices()[i] ? devices()[i].shown : 'device ' + (i + 1));

  function fillDevices() {
    const sel = $('device-select');
    const list = devices();
    if (st.device > list.length) st.device = 0;
    const opts = list.map((d, i) => new Option(d.shown, String(i)));
    if (list.length < st.limits.devices) opts.push(new Option('+ new device', String(list.length)));
    sel.replaceChildren(...opts);
    sel.value = String(st.device);
    document.body.classList.toggle('one-device', list.length <= 1);
  }

  function fillForm() {
    fillDevices();
    // Fields being typed in keep what is typed.
    const a = document.activeElement;
    if (a && a.tagName === 'INPUT' && $('connect').contains(a)) return;
    const d = devices()[st.device];
    if (d) {
      const l = d.link;
      $('mode').value = l.mode;
      if (NETWORK.includes(l.mode)) { $('host').value = l.host; $('port').value = l.port; }
      if (l.mode === 'tls') { $('tls-ca').value = l.ca; $('tls-cert').value = l.cert; $('tls-key').value = l.key; }
      if (SERIAL.includes(l.mode)) {
        $('device').value = l.device; $('baud').value = l.baud; $('format').value = l.format; $('rs485').value = l.rs485;
      }
      if (FRAMES.includes(l.mode)) $('echo').value = l.echo;
      $('unit').value = d.unit;
      $('device-name').value = d.name;
    } else {
      $('device-name').value = '';
    }
    $('device-name').placeholder = 'device ' + (st.device + 1);
    $('remove-device').disabled = !d || devices().length <= 1;
    if (document.activeElement !== $('interval')) $('interval').value = st.settings.interval_ms;
    showMode();
  }

  function showMode() {
    const mode = $('mode').value;
    for (const el of document.querySelectorAll('#connect [data-modes]')) el.hidden = !el.dataset.modes.split(' ').includes(mode);
    if (SERIAL.includes(mode)) listPorts();
  }

  // A link chosen anew starts from its usual settings: Modbus/TCP Security
  // on port 802 (another port typed stays), a line at its framing's format
  // (RTU 8N1, ASCII the protocol's 7E1), chosen after the link.
  function modeChanged() {
    const mode = $('mode').value;
    const port = $('port').value;
    if (mode === 'tls' && port === '502') $('port').value = '802';
    if (mode !== 'tls' && port === '802') $('port').value = '502';
    if (SERIAL.includes(mode)) $('format').value = mode === 'ascii' ? '7E1' : '8N1';
    showMode();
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

  // The link as the form has it. TLS files are paths on the server's
  // machine: only the paths go, never a file's content.
  function linkFromForm() {
    const mode = $('mode').value;
    const link = { mode };
    if (NETWORK.includes(mode)) Object.assign(link, { host: $('host').value.trim(), port: Number($('port').value) });
    if (mode === 'tls') Object.assign(link, { ca: $('tls-ca').value.trim(), cert: $('tls-cert').value.trim(), key: $('tls-key').value.trim() });
    if (SERIAL.includes(mode)) {
      Object.assign(link, { device: $('device').value.trim(), baud: Number($('baud').value), format: $('format').value, rs485: $('rs485').value });
    }
    if (FRAMES.includes(mode)) link.echo = $('echo').value;
    return link;
  }

  // ---- blocks ----
  // Coils and discrete inputs: one bit per value, 0 or 1.
  const isBits = (b) => b.table === 'coils' || b.table === 'discrete';
  const typeAt = (b, i) => (isBits(b) ? 'uint16' : (b.rows && b.rows[i] && b.rows[i].type) || b.type);
  const widthAt = (b, i) => (isBits(b) ? 1 : WORDS[typeAt(b, i)]);
  const offsetAt = (b, i) => { let n = 0; for (let k = 0; k < i; k++) n += widthAt(b, k); return n; };
  const rowTypes = (b) => Array.from({ length: b.count }, (_, i) => typeAt(b, i)).join(',');
  const blockKey = (b) => [b.device, b.table, b.address, b.count, b.type, b.order, rowTypes(b)].join(':');
  // As the server keys values: one register or bit has no word order.
  const valueKey = (k) => {
    const one = k.table === 'coils' || k.table === 'discrete' || WORDS[k.type] === 1;
    return [k.device || 0, k.table, k.address, one && WORDS[k.type] !== 1 ? 'uint16' : k.type, one ? 'high' : k.order].join(':');
  };
  const keyOf = (b, i) => ({ device: b.device || 0, table: b.table, address: b.address + offsetAt(b, i), type: typeAt(b, i), order: b.order });
  const copyBlocks = () => st.settings.blocks.map((x) => ({ ...x, rows: (x.rows || []).map((r) => ({ ...r })) }));

  function readBlockForm(form, old) {
    const f = form.elements;
    const b = {
      device: Number(f.device.value || 0), address: Number(f.ref.value) - 1, count: Number(f.count.value),
      table: f.table.value, type: f.type.value, order: f.order.value,
    };
    if (isBits(b)) b.type = 'uint16';  // bits have no type of their own
    // Names stay with their rows; row types only where the block keeps its table kind.
    b.rows = (old && old.rows ? old.rows : []).slice(0, b.count).map((r) => {
      const row = r.name ? { name: r.name } : {};
      if (r.type && !isBits(b)) row.type = r.type;
      return row;
    });
    return b;
  }

  // `edit` makes the new block list from a copy of the settings' when the command goes out.
  function sendBlocks(edit) {
    return command(() => {
      const blocks = edit(copyBlocks());
      for (const b of blocks) {
        // Trailing empty rows say nothing.
        while (b.rows && b.rows.length && !b.rows[b.rows.length - 1].name && !b.rows[b.rows.length - 1].type) b.rows.pop();
      }
      return { cmd: 'blocks', blocks };
    });
  }

  // One row's name or type changed: the block list goes back with it.
  function setRow(index, i, change) {
    sendBlocks((blocks) => {
      const b = blocks[index];
      b.rows = b.rows || [];
      while (b.rows.length <= i) b.rows.push({});
      Object.assign(b.rows[i], change);
      if (!b.rows[i].name) delete b.rows[i].name;
      if (!b.rows[i].type) delete b.rows[i].type;
      return blocks;
    });
  }

  // "1 2 3" or "1, 2, 3": several values written from the row on.
  const splitValues = (text) => text.trim().split(/[\s,;]+/).filter((x) => x !== '');

  function buildBlock(b, index) {
    const el = $('block-template').content.firstElementChild.cloneNode(true);
    const form = el.querySelector('form');
    const f = form.elements;
    f.device.replaceChildren(...devices().map((d, i) => new Option(d.shown, String(i))));
    f.device.value = String(b.device || 0);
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
      const b = readBlockForm(form, null);
      sendBlocks((blocks) => {
        blocks[index] = { ...b, rows: readBlockForm(form, blocks[index]).rows };
        return blocks;
      });
    });
    el.querySelector('.remove').addEventListener('click', () => {
      sendBlocks((blocks) => blocks.filter((_, i) => i !== index));
    });
    const tbody = el.querySelector('tbody');
    const rows = [];
    const writable = b.table === 'holding' || b.table === 'coils';
    for (let i = 0; i < b.count; i++) {
      const address = b.address + offsetAt(b, i);
      const key = valueKey(keyOf(b, i));
      const tr = document.createElement('tr');
      tr.dataset.ref = address + 1;
      const tick = document.createElement('input');
      tick.type = 'checkbox';
      tick.className = 'tick';
      tick.checked = st.series.some((s) => s.key === key);
      tick.addEventListener('change', () => toggleSeries(b, i, tick.checked));
      const name = document.createElement('input');
      name.maxLength = 64;
      name.value = (b.rows && b.rows[i] && b.rows[i].name) || '';
      name.placeholder = 'name';
      name.addEventListener('change', () => setRow(index, i, { name: name.value.trim() }));
      let type = '';
      if (!isBits(b)) {
        type = document.createElement('select');
        type.append(new Option('(' + b.type + ')', ''), ...TYPES.map((t) => new Option(t, t)));
        type.value = (b.rows && b.rows[i] && b.rows[i].type) || '';
        type.addEventListener('change', () => setRow(index, i, { type: type.value }));
      }
      const cells = [tick, name, '[' + (address + 1) + ']', String(address), type, '', '\u2014'];
      for (const c of cells) {
        const td = document.createElement('td');
        if (c instanceof Node) td.appendChild(c); else td.textContent = c;
        tr.appendChild(td);
      }
      tr.children[1].className = 'name';
      tr.children[4].className = 'type';
      tr.children[5].className = 'raw';
      tr.children[6].className = 'value';
      const wtd = document.createElement('td');
      wtd.className = 'w';
      if (writable) {
        const wi = document.createElement('input');
        wi.placeholder = b.table === 'coils' ? '0 or 1' : typeAt(b, i);
        const wb = document.createElement('button');
        wb.type = 'button';
        wb.textContent = 'Write';
        const go = async () => {
          const values = splitValues(wi.value);
          const body = { cmd: 'write', device: b.device || 0, table: b.table, address, type: typeAt(b, i), order: b.order };
          if (values.length > 1) body.values = values; else body.value = wi.value;
          const fc = Number(f.fc.value);
          if (fc) body.fc = b.table === 'coils' ? (fc === 6 ? 5 : 15) : fc;
          const j = await command(body);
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
      rows.push({ tr, value: tr.children[6], raw: tr.children[5], name, text: null, changedAt: 0 });
    }
    return { el, rows, key: blockKey(b) };
  }

  function showBlocks(blocks) {
    const host = $('blocks');
    // Rebuild only what changed, so write fields being typed in survive.
    const old = st.views;
    st.views = blocks.map((b, i) => {
      const keep = old[i] && old[i].key === blockKey(b) ? old[i] : null;
      if (keep) {
        keep.rows.forEach((r, k) => {
          const n = (b.rows && b.rows[k] && b.rows[k].name) || '';
          if (document.activeElement !== r.name) r.name.value = n;
        });
      }
      return keep || buildBlock(b, i);
    });
    host.replaceChildren(...st.views.map((v) => v.el));
    $('add-block').disabled = blocks.length >= st.limits.blocks;
  }

  function addBlock() {
    sendBlocks((blocks) => {
      const last = blocks[blocks.length - 1];
      blocks.push(last
        ? { ...last, rows: [], address: Math.min(65524, last.address + offsetAt(last, last.count)) }
        : { device: st.device < devices().length ? st.device : 0, address: 0, count: 10, table: 'holding', type: 'uint16', order: 'high', rows: [] });
      return blocks;
    });
  }

  // ---- a poll ----
  function onPoll(p) {
    const t0 = performance.now();
    st.lastPoll = p;
    status(p);
    const now = Date.now();
    const blocks = st.settings ? st.settings.blocks : [];
    p.blocks.forEach((pb, bi) => {
      const view = st.views[bi];
      const b = blocks[bi];
      if (!view || !b) return;
      view.el.classList.toggle('failed', !pb.ok);
      view.el.querySelector('.block-error').textContent = pb.ok ? '' : pb.error || 'no reply';
      if (pb.valid !== undefined) view.el.querySelector('.block-counts').textContent = 'valid ' + pb.valid + ' \u00b7 errors ' + pb.errors;
      if (!pb.ok) return;
      view.rows.forEach((r, i) => {
        const text = pb.text[i];
        if (text !== r.text) {
          if (r.text !== null) { r.changedAt = now; r.tr.classList.add('changed'); }
          r.text = text;
          r.value.textContent = text;
          const o = offsetAt(b, i);
          const w = pb.words.slice(o, o + (isBits(b) ? 0 : widthAt(b, i)));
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
    const many = devices().length > 1;
    let text;
    if (p.ok) {
      text = 'polling ' + (many ? devices().length + ' devices' : (st.settings ? st.settings.describe : '')) + ': ok';
      if (p.rtt_ms != null) text += ', round trip ' + p.rtt_ms.toFixed(2) + ' ms';
    } else {
      const what = s.connect_failed || s.reason === 8 ? 'connect failed: ' : s.reason === 1 ? 'not connected: ' : 'poll failed: ';
      text = (many && s.device !== undefined ? deviceName(s.device) + ': ' : '') + what + (s.detail || s.reason_text || 'no reply');
      if (s.exception) text += ' (exception ' + String(s.exception).padStart(2, '0') + ': ' + s.exception_text + ')';
    }
    if (p.log) text += ' \u00b7 logging to ' + p.log.file + ' (' + p.log.rows + ' rows)';
    el.className = p.ok ? 'ok' : 'fail';
    $('status-text').textContent = text;
    showLog(p.log);
    const c = (p.devices && p.devices[st.device] ? p.devices[st.device].counters : p.counters) || {};
    const names = { requests: 'requests', replies: 'replies', timeouts: 'time-outs', bad_frames: 'bad frames',
      exceptions: 'exceptions', stale: 'stale dropped', failed: 'failed' };
    $('counters').textContent = (many ? deviceName(st.device) + ': ' : '') +
      Object.keys(names).filter((k) => k in c).map((k) => names[k] + ' ' + c[k]).join(' \u00b7 ');
  }

  // ---- trend ----
  function seriesOf(b, i) {
    const k = keyOf(b, i);
    const name = (b.rows && b.rows[i] && b.rows[i].name) || '';
    const label = (devices().length > 1 ? deviceName(k.device) + ' ' : '') + '[' + (k.address + 1) + '] ' +
      (name ? name + ' ' : '') + k.type;
    return { ...k, key: valueKey(k), label };
  }

  function toggleSeries(b, i, on) {
    const s = seriesOf(b, i);
    if (on) {
      if (st.series.some((x) => x.key === s.key)) return;
      st.series.push(s);
      st.ys.push(new Array(st.xs.length).fill(null));
    } else {
      const at = st.series.findIndex((x) => x.key === s.key);
      if (at < 0) return;
      st.series.splice(at, 1);
      st.ys.splice(at, 1);
    }
    st.trendPending = (st.trendPending || 0) + 1;
    command({ cmd: 'trend', values: st.series.map(({ device, table, address, type, order }) => ({ device, table, address, type, order })) }, true)
      .finally(() => { st.trendPending--; });
    makePlot();
    loadHistory();
  }

  // The server keeps the last hour of every polled value: the trend starts
  // with it, then the live polls go on from its last point.
  async function loadHistory() {
    const keys = st.series.map((s) => s.key);
    if (!keys.length) return;
    let got;
    try {
      got = await Promise.all(keys.map(async (k) => (await fetch('/api/history?key=' + encodeURIComponent(k))).json()));
    } catch (e) { return; }
    if (keys.join('|') !== st.series.map((s) => s.key).join('|')) return;  // the ticks changed meanwhile
    const base = got.find((g) => g.t) || { t: [] };
    const hist = base.t.map((t) => t / 1000);
    const last = hist.length ? hist[hist.length - 1] : -Infinity;
    const newer = st.xs.map((x, i) => [x, i]).filter(([x]) => x > last);
    st.xs = hist.concat(newer.map(([x]) => x));
    st.ys = got.map((g, si) => {
      const old = (g.v && g.v.length === hist.length) ? g.v : new Array(hist.length).fill(null);
      return old.concat(newer.map(([, i]) => (st.ys[si] ? st.ys[si][i] : null)));
    });
    st.historyPoints = hist.length;
    st.dirty = true;
    makePlot();
  }

  // The value of each ticked series in this poll, or null where it is missing.
  function record(p, blocks) {
    st.xs.push(p.t / 1000);
    st.series.forEach((s, si) => {
      let v = null;
      blocks.forEach((b, bi) => {
        const pb = p.blocks[bi];
        if (!pb || !pb.ok || (b.device || 0) !== s.device || b.table !== s.table || b.order !== s.order) return;
        for (let i = 0; i < b.count; i++) {
          const k = keyOf(b, i);
          if (k.address === s.address && k.type === s.type) v = pb.values[i];
        }
      });
      if (st.ys[si]) st.ys[si].push(v);
    });
    // Drop what fell out of the window, in chunks so it stays cheap.
    const limit = p.t / 1000 - Math.max(st.windowSec, 3600);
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

  // The ticks as the workspace has them, when they differ from the page's.
  function syncSeries() {
    if (st.trendPending) return;  // the page's own ticks are on their way
    const want = (st.settings.trend || []).map(valueKey);
    if (want.join('|') === st.series.map((s) => s.key).join('|')) return;
    const found = [];
    for (const k of st.settings.trend || []) {
      st.settings.blocks.forEach((b) => {
        for (let i = 0; i < b.count; i++) if (valueKey(keyOf(b, i)) === valueKey(k)) found.push(seriesOf(b, i));
      });
    }
    st.series = found;
    st.ys = found.map(() => new Array(st.xs.length).fill(null));
    for (const box of document.querySelectorAll('#blocks input.tick')) box.checked = false;
    st.settings.blocks.forEach((b, bi) => {
      const v = st.views[bi];
      if (!v) return;
      v.rows.forEach((r, i) => { r.tr.querySelector('input.tick').checked = found.some((s) => s.key === valueKey(keyOf(b, i))); });
    });
    makePlot();
    loadHistory();
  }

  function csv() {
    const head = ['time', ...st.series.map((s) => s.label)];
    const lines = [head.map((h) => '"' + h.replace(/"/g, '""') + '"').join(',')];
    st.xs.forEach((x, i) => {
      lines.push([new Date(x * 1000).toISOString(), ...st.ys.map((y) => (y[i] == null ? '' : y[i]))].join(','));
    });
    return lines.join('\n') + '\n';
  }

  function download(text, type, name) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  function exportCsv() {
    download(csv(), 'text/csv', 'quorvex-trend-' + new Date().toISOString().replace(/[:.]/g, '-') + '.csv');
  }

  // ---- logging on the server ----
  function showLog(log) {
    $('log-toggle').textContent = log ? 'Stop log' : 'Start log';
    $('log-file').disabled = !!log;
    $('log').dataset.running = log ? '1' : '';
  }

  function toggleLog(e) {
    e.preventDefault();
    if ($('log').dataset.running) return command({ cmd: 'log', action: 'stop' }).then(() => showLog(null));
    const values = st.series.map(({ device, table, address, type, order }) => ({ device, table, address, type, order }));
    return command({ cmd: 'log', action: 'start', file: $('log-file').value.trim() || 'values.csv', values })
      .then((j) => { if (j.ok) showLog({ file: j.message }); });
  }

  // ---- workspace ----
  async function saveWorkspace() {
    const text = await (await fetch('/api/workspace')).text();
    download(text, 'application/json', 'quorvex-web-workspace.json');
    if (st.files.workspace) await command({ cmd: 'save' });
    else message('workspace downloaded', 'ok');
  }

  async function loadWorkspace() {
    const file = $('ws-load').files[0];
    $('ws-load').value = '';
    if (!file) return;
    let ws;
    try {
      ws = JSON.parse(await file.text());
    } catch (e) {
      message('not loaded: ' + file.name + ' is not a JSON file', 'bad');
      return;
    }
    await command({ cmd: 'load', workspace: ws });
  }

  // ---- frame trace ----
  function onTrace(t) {
    if (st.tracePaused) { st.traceHeld += t.frames.length; $('trace-note').textContent = st.traceHeld + ' frames held back'; return; }
    const box = $('trace');
    const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    const many = devices().length > 1;
    for (const f of t.frames) {
      const row = document.createElement('div');
      row.className = f.dir;
      if (many) {
        const dev = document.createElement('span');
        dev.className = 'dev';
        dev.textContent = deviceName(f.device) + ' ';
        row.append(dev);
      }
      row.append(f.line);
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
  // The settings from an event or a command's answer, whichever is newer.
  function showSettings(s) {
    if (st.settings && s.revision < st.settings.revision) return;
    st.settings = s;
    fillForm();
    showBlocks(st.settings.blocks);
    syncSeries();
    showLog(st.settings.log);
    if (!devices().some((d) => d.connected)) {
      $('status').className = 'idle';
      $('status-text').textContent = 'disconnected: connect to ' + st.settings.describe + ' with the form above';
    }
  }

  function connectEvents() {
    const es = new EventSource('/events');
    es.addEventListener('hello', (e) => {
      const h = JSON.parse(e.data);
      st.caps = h.capabilities || {};
      st.limits = h.limits || st.limits;
      st.files = h.files || {};
      $('trace-note').textContent = st.caps.trace ? '' : 'the frame trace needs a library that reports its frames; this build does not';
      $('log-file').title = st.files.log_dir ? 'a file in ' + st.files.log_dir : 'start quorvex-web with --log-dir DIR to log to files';
    });
    es.addEventListener('settings', (e) => showSettings(JSON.parse(e.data)));
    es.addEventListener('poll', (e) => { if (st.settings && devices().some((d) => d.connected)) onPoll(JSON.parse(e.data)); });
    es.addEventListener('trace', (e) => onTrace(JSON.parse(e.data)));
    es.onerror = () => {
      $('status').className = 'fail';
      $('status-text').textContent = 'the quorvex-web server does not answer';
    };
  }

  function init() {
    $('mode').addEventListener('change', modeChanged);
    $('device').addEventListener('focus', listPorts);
    $('device-select').addEventListener('change', () => {
      st.device = Number($('device-select').value);
      $('device-select').blur();
      fillForm();
      if (st.lastPoll) status(st.lastPoll);
    });
    $('connect').addEventListener('submit', (e) => {
      e.preventDefault();
      const body = { cmd: 'connect', device: st.device, link: linkFromForm(), unit: Number($('unit').value) };
      const name = $('device-name').value.trim();
      if (name || devices()[st.device]) body.name = name;
      command(body);
    });
    $('do-disconnect').addEventListener('click', () => command({ cmd: 'disconnect', device: st.device }));
    $('remove-device').addEventListener('click', () => {
      command({ cmd: 'remove_device', device: st.device }).then((j) => { if (j.ok) { st.device = 0; fillForm(); } });
    });
    $('rate').addEventListener('submit', (e) => {
      e.preventDefault();
      command({ cmd: 'rate', interval_ms: Number($('interval').value) });
    });
    $('add-block').addEventListener('click', addBlock);
    $('window').addEventListener('change', () => { st.windowSec = Number($('window').value); st.dirty = true; draw(); });
    $('csv').addEventListener('click', exportCsv);
    $('log').addEventListener('submit', toggleLog);
    $('ws-save').addEventListener('click', saveWorkspace);
    $('ws-load').addEventListener('change', loadWorkspace);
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
  return { state: st, ingest: onPoll, csv, measureFrames, loadHistory };
})();
window.qvx = qvx;
