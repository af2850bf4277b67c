// The page: gathers the chosen files in the order the browser lists them,
// hands them to the engine's workers, and shows what the run printed.
'use strict';

const $ = (id) => document.getElementById(id);
// Several engines, each a worker with its own module and database, scan a
// share of a folder's files each: runs of the walk that follow one another.
// A file's lines and its part of the report do not depend on the others, so
// the page puts the shares together in the order of the walk, exactly as one
// run prints them, and adds up the totals.
const ENGINES = Math.max(1, Math.min(4, navigator.hardwareConcurrency || 1));
const workers = [];
for (let k = 0; k < ENGINES; k++) {
  const w = new Worker('worker.js');
  w.onmessage = (event) => fromWorker(k, event.data);
  w.onerror = workerFailed;
  workers.push(w);
}
// Every engine answers each database it is given; the page takes the answer
// when all have (they load the same bytes, so they agree).
let dbRound = { name: null, answers: [] };
let dbLoaded = false;
let scanning = false;
let run = null; // the scan under way or last finished
let job = null; // what the workers read files for: the scan, or an extraction of its files
let extraction = null; // the extraction under way, for a zip
let rows = [];
let nears = []; // the Near lines of the last scan
let sortKey = null, sortUp = true;
const links = {};

function setBusy(busy) {
  scanning = busy;
  for (const id of ['folder', 'files', 'db-file', 'save-files', 'files-of']) $(id).disabled = busy || !dbLoaded;
  $('drop').classList.toggle('busy', busy);
}
setBusy(false);

function formatBytes(n) {
  if (n < 1024) return n + ' bytes';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KiB';
  return (n / 1024 / 1024).toFixed(1) + ' MiB';
}

// ---- What is scanned --------------------------------------------------------
// Every entry is { path, file }, the path relative to the folder above the
// root: "ROOT/sub/NAME" for a folder, "NAME" for one file. Several things
// chosen at once are scanned as one folder called "selection".
function fromFileList(list, folder) {
  const files = Array.from(list);
  if (folder && files.length && files[0].webkitRelativePath) {
    const root = files[0].webkitRelativePath.split('/')[0];
    return { root, entries: walkFolderList(files.map((f) => ({ path: f.webkitRelativePath, file: f }))) };
  }
  if (files.length === 1) return { root: files[0].name, entries: [{ path: files[0].name, file: files[0] }] };
  return { root: 'selection', entries: files.map((f) => ({ path: 'selection/' + f.name, file: f })) };
}

// A folder input gives a flat list: each folder's files in the order the
// folder lists them, then its subfolders, which the browser enumerates from
// a stack, so in the reverse of the folder's own order. The walk is depth
// first: a folder's files in the order given, then its subfolders in the
// folder's own order (the reverse of how they came).
function walkFolderList(list) {
  const top = { files: [], dirs: new Map() };
  for (const e of list) {
    const parts = e.path.split('/');
    let node = top;
    for (const part of parts.slice(0, -1)) {
      if (!node.dirs.has(part)) node.dirs.set(part, { files: [], dirs: new Map() });
      node = node.dirs.get(part);
    }
    node.files.push(e);
  }
  const out = [];
  const walk = (node) => {
    for (const f of node.files) out.push(f);
    for (const child of Array.from(node.dirs.values()).reverse()) walk(child);
  };
  walk(top);
  return out;
}

function readAllEntries(reader) {
  return new Promise((resolve, reject) => {
    const all = [];
    const next = () => reader.readEntries((batch) => {
      if (!batch.length) resolve(all);
      else { for (const e of batch) all.push(e); next(); }
    }, reject);
    next();
  });
}

// A dropped folder is walked depth first, each folder's entries in the
// order the browser lists them.
async function collect(entry, path, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({ path, file });
  } else if (entry.isDirectory) {
    for (const child of await readAllEntries(entry.createReader()))
      await collect(child, path + '/' + child.name, out);
  }
}

async function fromDrop(items) {
  const tops = Array.from(items).map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
  if (tops.length === 1) {
    const entries = [];
    await collect(tops[0], tops[0].name, entries);
    return { root: tops[0].name, entries };
  }
  const entries = [];
  for (const top of tops) await collect(top, 'selection/' + top.name, entries);
  return { root: 'selection', entries };
}

// ---- Running a scan ---------------------------------------------------------
async function start(chosen) {
  if (scanning || !dbLoaded) return;
  const began = performance.now();
  const seen = new Set();
  const entries = chosen.entries.filter((e) => !seen.has(e.path) && seen.add(e.path));
  if (!entries.length) {
    $('db-message').textContent = 'Nothing to scan: the folder holds no files.';
    return;
  }
  $('db-message').textContent = '';
  // One file is scanned as itself, by one engine.
  const folder = entries.length > 1 || entries[0].path !== chosen.root;
  const n = folder ? Math.min(chosen.engines || ENGINES, entries.length) : 1;
  const shares = [];
  for (let k = 0; k < n; k++) {
    const part = entries.slice(Math.floor(k * entries.length / n), Math.floor((k + 1) * entries.length / n));
    shares.push({ paths: part.map((e) => e.path), files: part.map((e) => e.file), lines: [], done: null, filesDone: 0 });
  }
  run = job = { root: chosen.root, entries, shares, lines: [], began, filesDone: 0, bytesRead: 0, chosen };
  setBusy(true);
  $('results').hidden = true;
  $('run').hidden = false;
  $('scanning').textContent = 'Scanning ' + chosen.root + ' (' + entries.length + ' files)';
  showProgress();
  shares.forEach((share, k) => workers[k].postMessage({ type: 'scan', root: chosen.root, paths: share.paths }));
}

function showProgress() {
  $('progress').max = run.entries.length;
  $('progress').value = run.filesDone;
  $('progress-text').textContent = run.filesDone + ' of ' + run.entries.length + ' files done, ' +
    formatBytes(run.bytesRead) + ' read';
}

// ---- Reading the files for the engine ----------------------------------------
// The worker asks for the files in the order of its walk, a little ahead of
// it. Each is read here without waiting (several at once) and handed over:
// its bytes when it has at most WHOLE of them, else the file itself, which
// the worker reads in slices. A file's size is never asked for before it is
// read: the browser answers that question with a wait each time.
const WHOLE = 8 << 20;
let readings = []; // by engine: { worker, serial, files, queue, active, outbox }

// A FileReader, which reads a file in one piece (a stream comes in pieces,
// each a turn of the page's loop: twice the time over many small files).
// Its first progress event, which comes only while a large file is still
// being read, tells the file's size: past WHOLE the read stops there.
function readWhole(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onprogress = (e) => {
      if (e.lengthComputable && e.total > WHOLE) {
        reader.onload = reader.onerror = reader.onabort = null;
        reader.abort();
        resolve(null);
      }
    };
    reader.onload = () => {
      const bytes = new Uint8Array(reader.result);
      resolve(bytes.length > WHOLE ? null : bytes);
    };
    reader.onerror = reader.onabort = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

function readFor(k, m) {
  let r = readings[k];
  if (!r || r.serial !== m.serial) {
    r = readings[k] = { worker: workers[k], serial: m.serial, files: job.shares[k].files, queue: [], active: 0,
                        outbox: null };
  }
  for (let i = m.from; i < m.until && i < r.files.length; i++) r.queue.push(i);
  pumpReads(r);
}

// What was read goes over in batches: the worker takes messages in only
// while its engine waits, so one message should bring all that is ready.
function send(r, item, transfer) {
  if (!r.outbox) {
    r.outbox = { files: [], transfer: [] };
    setTimeout(() => {
      const o = r.outbox;
      r.outbox = null;
      r.worker.postMessage({ type: 'files', serial: r.serial, files: o.files }, o.transfer);
    }, 0);
  }
  r.outbox.files.push(item);
  for (const t of transfer) r.outbox.transfer.push(t);
}

function pumpReads(r) {
  while (r && r.active < 16 && r.queue.length) {
    const index = r.queue.shift();
    const file = r.files[index];
    r.active++;
    readWhole(file).catch(() => null).then((bytes) => {
      if (bytes) {
        send(r, { index, bytes: bytes.buffer }, [bytes.buffer]);
        if (readings.includes(r)) job.bytesRead += bytes.length;
      } else {
        send(r, { index, file }, []);
      }
    }).finally(() => {
      r.active--;
      if (readings.includes(r)) pumpReads(r);
    });
  }
}

$('folder').addEventListener('change', (e) => { start(fromFileList(e.target.files, true)); e.target.value = ''; });
$('files').addEventListener('change', (e) => { start(fromFileList(e.target.files, false)); e.target.value = ''; });
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  fromDrop(e.dataTransfer.items).then(start, (err) => { $('db-message').textContent = String(err); });
});

$('db-file').addEventListener('change', (e) => {
  const file = e.target.files[0];
  e.target.value = '';
  if (!file || scanning) return;
  file.arrayBuffer().then((bytes) => {
    dbRound = { name: file.name, answers: [] };
    workers.forEach((w, k) => {
      const own = k === workers.length - 1 ? bytes : bytes.slice(0);
      w.postMessage({ type: 'database', name: file.name, bytes: own }, [own]);
    });
  });
});

function fromWorker(k, m) {
  if (m.type === 'database') {
    dbRound.answers[k] = m;
    if (dbRound.answers.filter(Boolean).length === workers.length) database(dbRound.answers[0]);
  } else if (m.type === 'lines') {
    for (const l of m.lines) run.shares[k].lines.push(l);
  } else if (m.type === 'read') {
    readFor(k, m);
  } else if (m.type === 'progress') {
    run.shares[k].filesDone = m.files;
    run.filesDone = run.shares.reduce((sum, s) => sum + s.filesDone, 0);
    showProgress();
  } else if (m.type === 'done') {
    run.shares[k].done = m;
    if (run.shares.every((s) => s.done)) {
      readings = [];
      together(run).then((whole) => {
        if (!whole) {
          // Shares that do not fit together (cannot be): the scan again, by one engine.
          setBusy(false);
          start(Object.assign({}, run.chosen, { engines: 1 }));
          return;
        }
        run.lines = whole.lines;
        run.unread = run.shares.map((s) => s.done.unread || '').join('').split('\n').filter(Boolean)
          .map((l) => l.split('\t'));
        return turn().then(() => {
          finish(whole.done);
          if (whole.done.report) workers[0].postMessage({ type: 'lists', report: whole.done.report.slice(0) });
          else lists({ have: null, miss: null });
        });
      });
    }
  } else if (m.type === 'lists') {
    lists(m);
  } else if (m.type === 'extracted') {
    extracted(k, m);
  }
}

function database(m) {
  if (m.ok) {
    dbLoaded = true;
    $('db-status').textContent = 'Database: ' + m.name + '\n' + m.text;
    $('db-message').textContent = '';
  } else {
    // A reason ends with its own full stop; none is added to it.
    const why = m.notDatabase
      ? "'" + m.name + "' is not a VORN database" + (m.text ? ': ' + m.text : '') + '.'
      : m.name + ' is not a database VORN can use: ' + m.text.replace(/\.$/, '') + '.';
    $('db-message').textContent = why + (dbLoaded ? ' The database loaded before stays in use.' : '');
  }
  setBusy(scanning);
}

function workerFailed(e) {
  $('db-message').textContent = 'The engine stopped: ' + (e.message || 'an error in its worker') +
    '. Reload the page to start again.';
  setBusy(false);
}

// ---- Putting the shares together ---------------------------------------------
// A folder's walk, depth first, each folder's entries in the order they came
// (the order the workers mount and list them): every entry as its path and
// whether it is a file.
function walkOf(paths) {
  const top = new Map();
  for (const p of paths) {
    const parts = p.split('/');
    let node = top;
    for (let i = 1; i < parts.length && node; i++) {
      const at = parts.slice(0, i + 1).join('/');
      if (!node.has(at)) node.set(at, i === parts.length - 1 ? null : new Map());
      node = node.get(at);
    }
  }
  const out = [];
  const walk = (node) => {
    for (const [path, child] of node) {
      out.push({ path, file: !child });
      if (child) walk(child);
    }
  };
  walk(top);
  return out;
}

const TOTALS = /^Files: (\d+)\. Checksums: (\d+)\. Found: (\d+)\.$/;
const SEPARATOR = 50; // the report's line of dashes before each entry of a folder

// Where each line of a report ends, its line end included (line i runs
// from the end of line i - 1, or 0): numbers only, nothing a line to
// collect afterwards.
function lineEnds(bytes) {
  const out = [];
  for (let i = bytes.indexOf(10); i >= 0; i = bytes.indexOf(10, i + 1)) out.push(i + 1);
  if ((out.length ? out[out.length - 1] : 0) < bytes.length) out.push(bytes.length);
  return out;
}

function isSeparator(bytes, from, to) {
  if (to - from !== SEPARATOR + 1 || bytes[to - 1] !== 10) return false;
  for (let i = from; i < to - 1; i++) if (bytes[i] !== 45) return false;
  return true;
}

// A turn of the page's loop: long work done in turns leaves the page
// answering in between.
function turn() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// What the engines printed and reported, as one run over the whole folder
// would have: each file's lines and report part in the order of the walk,
// the report's dashes before each entry, the totals added up; a share at a
// turn, the results drawn in one of their own. Null when a share does not
// read as expected.
async function together(r) {
  if (r.shares.length === 1) {
    const s = r.shares[0];
    return { lines: s.lines, done: s.done };
  }
  const failed = r.shares.find((s) => s.done.failure || !s.done.report);
  if (failed) return { lines: [].concat(...r.shares.map((s) => s.lines)), done: failed.done };
  const errs = [], before = [], blocks = new Map(), parts = new Map();
  const sum = [0, 0, 0];
  let header = null;
  for (const s of r.shares) {
    await turn();
    // Standard output: each host file's lines start with its "Scanning" line.
    const places = new Set(s.paths);
    const out = s.lines.filter((l) => !l.err);
    for (const l of s.lines) if (l.err) errs.push(l);
    const last = out.length - 1;
    const t = last >= 1 && out[last - 1].text === '' && TOTALS.exec(out[last].text);
    if (!t) return null;
    for (let i = 0; i < 3; i++) sum[i] += Number(t[i + 1]);
    let current = before;
    for (const l of out.slice(0, last - 1)) {
      if (l.text.startsWith('Scanning ') && places.has(l.text.slice(9))) {
        current = [];
        blocks.set(l.text.slice(9), current);
      }
      current.push(l);
    }
    // The report: its four lines of heading, then a part after each line of
    // dashes (nothing for a folder), then the blank line and the totals.
    const bytes = s.done.report;
    const ends = lineEnds(bytes);
    if (ends.length < 6) return null;
    if (!header) header = bytes.subarray(0, ends[3]);
    const entries = walkOf(s.paths);
    let e = -1;
    for (let l = 4; l < ends.length - 2; l++) {
      const from = ends[l - 1], to = ends[l];
      if (isSeparator(bytes, from, to)) {
        if (++e >= entries.length) return null;
        // A file's part: the lines after its dashes, one run of bytes.
        if (entries[e].file) parts.set(entries[e].path, [bytes, to, to]);
      } else if (e < 0 || !entries[e].file) {
        return null;
      } else {
        parts.get(entries[e].path)[2] = to;
      }
    }
    if (e !== entries.length - 1) return null;
  }
  await turn();
  const totals = 'Files: ' + sum[0] + '. Checksums: ' + sum[1] + '. Found: ' + sum[2] + '.';
  const lines = errs.concat(before);
  const report = [header];
  const dashes = new TextEncoder().encode('-'.repeat(SEPARATOR) + '\n');
  for (const entry of walkOf(r.entries.map((x) => x.path))) {
    report.push(dashes);
    if (!entry.file) continue;
    for (const l of blocks.get(entry.path) || []) lines.push(l);
    const part = parts.get(entry.path);
    if (part && part[2] > part[1]) report.push(part[0].subarray(part[1], part[2]));
  }
  lines.push({ text: '', err: false }, { text: totals, err: false });
  report.push(new TextEncoder().encode('\n' + totals + '\n'));
  const size = report.reduce((n, b) => n + b.length, 0);
  const whole = new Uint8Array(size);
  let at = 0;
  for (const b of report) { whole.set(b, at); at += b.length; }
  const first = r.shares[0].done;
  const scan = Math.max(...r.shares.map((s) => s.done.timing.scan));
  const waited = r.shares.map((s) => Math.round(s.done.timing.waited));
  return { lines, done: { status: first.status, failure: null, report: whole,
                          timing: Object.assign({}, first.timing, { scan, waited, engines: r.shares.length }) } };
}

// ---- Results ----------------------------------------------------------------
function parseCsv(text) {
  const out = [];
  let row = [], field = '', quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(field); out.push(row); row = []; field = ''; i++; }
    else field += c;
  }
  if (field || row.length) { row.push(field); out.push(row); }
  return out;
}

const latin1 = new TextDecoder('latin1');

// A link saves its bytes; their address is made only when it is followed
// (on its click, before the browser follows it): making one waits on the
// browser, at times for over a tenth of a second, and the page would not
// answer meanwhile.
function setLink(id, bytes) {
  const a = $(id);
  if (links[id] && links[id].url) URL.revokeObjectURL(links[id].url);
  links[id] = bytes ? { bytes, url: null } : null;
  a.hidden = !bytes;
  a.href = '#';
}

// Pressed (any button: its menu may save it too) or clicked (the keyboard
// clicks).
function linkFollowed(e) {
  const link = links[e.currentTarget.id];
  if (!link) {
    if (e.type === 'click') e.preventDefault();
    return;
  }
  if (!link.url) link.url = URL.createObjectURL(new Blob([link.bytes], { type: 'application/octet-stream' }));
  e.currentTarget.href = link.url;
}
for (const id of ['save-report', 'save-have', 'save-miss']) {
  $(id).addEventListener('pointerdown', linkFollowed);
  $(id).addEventListener('click', linkFollowed);
}

// The cells of a Found line as it reads; names or paths that hold the
// line's own brackets may be cut wrongly here, so the have list's fields
// replace these as soon as it comes.
function cellsOfLine(line, word = 'Found') {
  const at = line.lastIndexOf(' in ');
  const where = line.slice(at + 4);
  const open = where.lastIndexOf('(');
  let head = line.slice(word.length + 2, at);
  let categories = '', description = '';
  if (head.endsWith(']') && head.lastIndexOf(' [') > 0) {
    categories = head.slice(head.lastIndexOf(' [') + 2, -1);
    head = head.slice(0, head.lastIndexOf(' ['));
  }
  if (head.endsWith(')') && head.indexOf("' (") > 0) {
    description = head.slice(head.indexOf("' (") + 3, -1);
    head = head.slice(0, head.indexOf("' (") + 1);
  }
  return { name: head.slice(0, -1), description, categories, path: where.slice(0, open),
           trail: where.slice(open + 1, -1) };
}

function finish(m) {
  setBusy(false);
  $('run').hidden = true;
  const out = run.lines.filter((l) => !l.err).map((l) => l.text);
  const found = out.filter((t) => t.startsWith("Found '"));
  // The host file each Found line belongs to is the one scanned last.
  let host = null;
  const hostOf = [];
  for (const t of out) {
    if (t.startsWith('Scanning ')) host = t.slice(9);
    else if (t.startsWith("Found '")) hostOf.push(host);
  }
  rows = found.map((line, i) => Object.assign({ line, host: hostOf[i] }, cellsOfLine(line)));
  // A Near line ends in how many sectors differ, after the trail.
  nears = out.filter((t) => /^Near '.*\): \d+ of \d+ sectors differ$/.test(t)).map((line) => {
    const cut = line.lastIndexOf(': ');
    return Object.assign({ line, differ: line.slice(cut + 2).replace(/ sectors differ$/, '') },
                         cellsOfLine(line.slice(0, cut), 'Near'));
  });
  const totals = out.filter((t) => /^Files: \d+\. Checksums: \d+\. Found: \d+\.$/.test(t)).pop();
  $('results-title').textContent = 'Results for ' + run.root;
  $('results').dataset.timing = JSON.stringify(Object.assign({ began: run.began }, m.timing));
  $('totals').textContent = m.failure ? 'The scan stopped: ' + m.failure : (totals || 'The scan ended without totals.');
  setLink('save-report', m.report);
  setLink('save-have', null);
  setLink('save-miss', null);
  sortKey = null;
  renderTable();
  renderNear();
  renderPerFile();
  renderUnnamed();
  renderZipChoice();
  $('results').hidden = false;
  // How long the scan took, from the choice to the results on the page.
  $('results').dataset.seconds = String((performance.now() - run.began) / 1000);
}

// The have list and the fixdat: the table takes its cells from the have
// list, which has one row per Found line.
function lists(m) {
  // The found rows end where the table of near matches begins.
  const table = m.have ? parseCsv(new TextDecoder().decode(m.have)) : [];
  const blank = table.findIndex((f) => f.length === 1 && f[0] === '');
  const have = table.slice(1, blank < 0 ? table.length : blank);
  if (have.length === rows.length) {
    rows.forEach((r, i) => {
      const f = have[i];
      Object.assign(r, { name: f[0], description: f[1], categories: f[2].split(',').filter(Boolean).join(', '),
                         path: f[3], trail: f[4] });
    });
    renderTable();
    renderPerFile();
  }
  // The files nothing named are those of the report's unknown list.
  if (m.unknown) {
    run.unknown = m.unknown;
    renderUnnamed();
  }
  setLink('save-have', m.have);
  setLink('save-miss', m.miss);
  $('results').dataset.runs = String(Number($('results').dataset.runs || 0) + 1);
}

function renderTable() {
  const filter = $('filter').value.toLowerCase();
  const keys = ['name', 'description', 'categories', 'path', 'trail'];
  let shown = rows.filter((r) => !filter || keys.some((k) => r[k].toLowerCase().includes(filter)));
  if (sortKey) {
    shown = shown.slice().sort((a, b) => (sortUp ? 1 : -1) * a[sortKey].localeCompare(b[sortKey]));
  }
  const body = document.createElement('tbody');
  for (const r of shown) {
    const tr = document.createElement('tr');
    tr.dataset.line = r.line;
    for (const k of keys) {
      const td = document.createElement('td');
      td.textContent = r[k];
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  $('found').replaceChild(body, $('found').tBodies[0]);
  $('shown').textContent = shown.length === rows.length ? rows.length + ' rows'
    : shown.length + ' of ' + rows.length + ' rows';
  for (const th of document.querySelectorAll('#found th')) {
    th.className = th.dataset.key === sortKey ? (sortUp ? 'up' : 'down') : '';
  }
}

$('filter').addEventListener('input', renderTable);
for (const th of document.querySelectorAll('#found th')) {
  th.addEventListener('click', () => {
    // Up, down, then back to the order of the run.
    if (sortKey !== th.dataset.key) { sortKey = th.dataset.key; sortUp = true; }
    else if (sortUp) sortUp = false;
    else sortKey = null;
    renderTable();
  });
}

// Near matches, in the order of the run, in a table of their own.
function renderNear() {
  const body = document.createElement('tbody');
  for (const r of nears) {
    const tr = document.createElement('tr');
    tr.dataset.line = r.line;
    for (const k of ['name', 'description', 'categories', 'path', 'trail', 'differ']) {
      const td = document.createElement('td');
      td.textContent = r[k];
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  $('near').replaceChild(body, $('near').tBodies[0]);
  $('near-part').hidden = nears.length === 0;
}

function renderPerFile() {
  const box = $('per-file');
  box.textContent = '';
  const byHost = new Map();
  for (const r of rows) {
    if (!byHost.has(r.host)) byHost.set(r.host, []);
    byHost.get(r.host).push(r);
  }
  for (const [host, list] of byHost) {
    const d = document.createElement('details');
    d.open = byHost.size <= 20;
    const s = document.createElement('summary');
    s.textContent = host + ': ' + list.length + (list.length === 1 ? ' image found' : ' images found');
    d.appendChild(s);
    const ul = document.createElement('ul');
    for (const r of list) {
      const li = document.createElement('li');
      const inner = r.path === host ? '(the file itself)' : r.path.startsWith(host + '/') ? r.path.slice(host.length + 1) : r.path;
      li.textContent = r.name + ' \u2014 ' + inner + ' (' + r.trail + ')';
      ul.appendChild(li);
    }
    d.appendChild(ul);
    box.appendChild(d);
  }
}

// What a trail tag of the program names: an archive, or a compressed stream.
function archiveKind(tag) {
  if (['bz2', 'xz', 'lzma', 'zst', 'lz', 'Z'].includes(tag)) return 'a ' + tag + ' stream';
  return tag === 'iso' ? 'an ISO image' : 'a ' + tag + ' archive';
}

// The list comes in blocks of UNNAMED_BLOCK rows (style.css lays out only
// those in view).
const UNNAMED_BLOCK = 100;

function renderUnnamed() {
  const hosts = new Set(rows.map((r) => r.host));
  // Every path a Found line names, and every folder above one in it.
  const covered = new Set();
  for (const r of rows) {
    covered.add(r.path);
    for (let at = r.path.indexOf('/'); at >= 0; at = r.path.indexOf('/', at + 1)) covered.add(r.path.slice(0, at));
  }
  const named = (p) => hosts.has(p) || covered.has(p);
  const box = $('unnamed');
  box.textContent = '';
  let block = null;
  const add = (li) => {
    if (!block || block.children.length === UNNAMED_BLOCK) block = box.appendChild(document.createElement('ul'));
    block.appendChild(li);
  };
  // Until the report's list comes (or without a report), the page's own
  // judgement.
  const unnamed = run.unknown ? run.unknown.map((path) => ({ path }))
    : run.entries.filter((e) => !named(e.path));
  for (const e of unnamed) {
    const li = document.createElement('li');
    // Archives the program reads and the page cannot, in the file or in it.
    const unread = (run.unread || []).filter(([p]) => p === e.path || p.startsWith(e.path + '/'))
      .map(([p, tag]) => (p === e.path ? '' : p.slice(e.path.length + 1) + ' ') + 'looks like ' + archiveKind(tag) +
           ', which the page cannot read (the command line can)');
    li.textContent = e.path + (unread.length ? ': ' + unread.join('; ') : '');
    add(li);
  }
  if (!block) {
    const li = document.createElement('li');
    li.textContent = 'None: every file was named.';
    add(li);
  }
}

// ---- The files on the disks, as a zip -----------------------------------------
// The engines run the program's extraction over the files of the last scan
// (one of them, or all) and hand back what it wrote; the page saves it as
// one zip, each file at the path `vorn -extract` gives it. Host files do not
// share folders, so the shares of several engines go together as they are.
function renderZipChoice() {
  const select = $('files-of');
  select.textContent = '';
  const all = document.createElement('option');
  all.value = '';
  all.textContent = 'every disk, tape and archive';
  select.appendChild(all);
  // A block of entries a turn: thousands of them at once held the page up
  // while the list was laid out. A later run's list stops this one.
  const own = ++zipChoices;
  const entries = run.entries;
  (async () => {
    for (let i = 0; i < entries.length && own === zipChoices; i += ZIP_CHOICE_BLOCK) {
      const block = document.createDocumentFragment();
      for (const e of entries.slice(i, i + ZIP_CHOICE_BLOCK)) block.appendChild(new Option(e.path, e.path));
      select.appendChild(block);
      await turn();
    }
  })();
  $('zip-message').textContent = '';
}
const ZIP_CHOICE_BLOCK = 1000;
let zipChoices = 0;

$('save-files').addEventListener('click', () => {
  if (scanning || !run) return;
  const which = $('files-of').value;
  const entries = which ? run.entries.filter((e) => e.path === which) : run.entries;
  if (!entries.length) return;
  const folder = entries.length > 1 || entries[0].path !== run.root;
  const n = folder ? Math.min(ENGINES, entries.length) : 1;
  const shares = [];
  for (let k = 0; k < n; k++) {
    const part = entries.slice(Math.floor(k * entries.length / n), Math.floor((k + 1) * entries.length / n));
    shares.push({ paths: part.map((e) => e.path), files: part.map((e) => e.file), done: null });
  }
  const name = (which ? which.split('/').pop() : run.root) + '.zip';
  extraction = job = { shares, name, bytesRead: 0 };
  readings = [];
  setBusy(true);
  $('zip-message').textContent = 'Taking the files out\u2026';
  shares.forEach((share, k) => workers[k].postMessage({ type: 'extract', root: run.root, paths: share.paths }));
});

function extracted(k, m) {
  if (!extraction) return;
  extraction.shares[k].done = m;
  if (!extraction.shares.every((s) => s.done)) return;
  const done = extraction.shares.map((s) => s.done);
  const files = [].concat(...done.map((d) => d.files)).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const failure = done.map((d) => d.failure).find(Boolean);
  const name = extraction.name;
  extraction = null;
  job = run;
  readings = [];
  setBusy(false);
  if (failure || done.some((d) => d.status !== 0)) {
    $('zip-message').textContent = 'The files could not all be taken out' + (failure ? ': ' + failure : '.');
    if (failure) return;
  } else {
    $('zip-message').textContent = files.length + (files.length === 1 ? ' file' : ' files') + ' in ' + name + '.';
  }
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([storedZip(files)], { type: 'application/zip' }));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// A zip of stored members, { name, bytes, time } each, the names in UTF-8.
// The files of disks are small: sizes and places beyond 4 GiB are not met.
function storedZip(files) {
  const encoder = new TextEncoder();
  const parts = [], central = [];
  let at = 0;
  const header = (size) => {
    const b = new Uint8Array(size);
    return { b, v: new DataView(b.buffer) };
  };
  for (const f of files) {
    const name = encoder.encode(f.name);
    const crc = crc32(f.bytes);
    const d = new Date(f.time);
    const time = (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1);
    const date = (Math.max(0, d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate();
    const local = header(30);
    local.v.setUint32(0, 0x04034B50, true);
    local.v.setUint16(4, 20, true);
    local.v.setUint16(6, 0x800, true); // the name is UTF-8
    local.v.setUint16(8, 0, true);     // stored
    local.v.setUint16(10, time, true);
    local.v.setUint16(12, date, true);
    local.v.setUint32(14, crc, true);
    local.v.setUint32(18, f.bytes.length, true);
    local.v.setUint32(22, f.bytes.length, true);
    local.v.setUint16(26, name.length, true);
    const entry = header(46);
    entry.v.setUint32(0, 0x02014B50, true);
    entry.v.setUint16(4, 20, true);
    entry.v.setUint16(6, 20, true);
    entry.b.set(local.b.subarray(6, 28), 8);
    entry.v.setUint32(42, at, true);
    central.push(entry.b, name);
    parts.push(local.b, name, f.bytes);
    at += 30 + name.length + f.bytes.length;
  }
  const size = central.reduce((n, b) => n + b.length, 0);
  const end = header(22);
  end.v.setUint32(0, 0x06054B50, true);
  end.v.setUint16(8, files.length, true);
  end.v.setUint16(10, files.length, true);
  end.v.setUint32(12, size, true);
  end.v.setUint32(16, at, true);
  return new Blob(parts.concat(central, [end.b]));
}
