// The engine's worker: holds the WebAssembly module and the database in
// force, and runs one scan at a time over the user's files, mounted
// read-only under the names the page gives. It fetches nothing but the
// page's own files (the module and the bundled vorn.dat).
//
// The page reads the files for it, in the order of the walk and ahead of
// the engine: each file of up to 8 MiB comes whole, while the engine works
// (reads in a worker busy in the engine would not move on), and is held
// until the walk has passed it. The engine pauses (its module can pause and
// resume) only when it looks at a file that has not come yet. A larger file
// comes as itself, and is read in slices of 8 MiB as the engine asks, the
// engine pausing while a slice comes: reads that kept the worker busy left
// the collector no turn, and the slices read piled up.
'use strict';

const DB = '/db/vorn.dat';
const CANDIDATE = '/db/candidate.dat';
let serial = 0;
let lines = [];
let lastFlush = 0;
let progress = null; // the scan under way: its host files and what is done
let quiet = false;    // an extraction: what the program prints is not shown

function post(message, transfer) { self.postMessage(message, transfer || []); }

function flush() {
  if (lines.length) post({ type: 'lines', lines });
  lines = [];
  if (progress) post({ type: 'progress', files: progress.files });
  lastFlush = Date.now();
}

// Every line the program prints; "Scanning PATH" starts the next host file.
function printed(text, toStderr) {
  if (quiet) return;
  lines.push({ text, err: toStderr });
  if (!toStderr && progress && text.startsWith('Scanning ') && progress.places.has(text.slice(9)))
    progress.files++;
  if (Date.now() - lastFlush > 100) flush();
}

// Messages that came before the module was ready wait for it.
let ready = false;
const waiting = [];

var Module = {
  print: (text) => printed(text, false),
  printErr: (text) => printed(text, true),
  onRuntimeInitialized: () => {
    keepOrder();
    FS.mkdir('/db');
    ready = true;
    loadBundled();
    while (waiting.length && !busy) handle(waiting.shift());
  },
};
importScripts('vorn.js');

// ---- The user's files --------------------------------------------------------
const SLICE = 8 << 20;        // large files are read in slices of this size
const SLICES = 4;             // and so many of them are held, the last read
const AHEAD_FILES = 64;       // how far ahead of the walk the page reads
const AHEAD_BYTES = 128 << 20; // and what it holds of them at most
const BEHIND_FILES = 16;      // held behind the file last looked at (the walk reads groups)
// By place in the walk: a Uint8Array (the whole file), a File (a large one,
// read in slices), or 'asked' while it comes.
const held = new Map();
let heldBytes = 0;
let count = 0;                // files in the scan
let asked = 0;                // the page reads the files before this place
let paused = null;            // { index, wake } while the engine waits
let slices = [];              // the last slices read of large files
let scanning = false;
let waited = 0;               // milliseconds the engine waited for files in this scan

function sizeOf(index) {
  const h = held.get(index);
  return h instanceof Uint8Array ? h.length : h instanceof File ? h.size : 0;
}

// Files from the page: the bytes of each, or the file itself when it is
// large. The engine goes on only when all that came at once is in.
function arrived(m) {
  if (m.serial !== serial) return;
  for (const f of m.files) {
    if (held.get(f.index) !== 'asked') continue;
    held.set(f.index, f.bytes ? new Uint8Array(f.bytes) : f.file);
    if (f.bytes) heldBytes += f.bytes.byteLength;
  }
  if (paused && held.get(paused.index) !== 'asked') {
    const wake = paused.wake;
    waited += performance.now() - paused.since;
    paused = null;
    wake(0);
  }
}

// File `index` is looked at: what lies far behind it goes, the page reads
// further on, many files at a time (what it read reaches the engine only
// while the engine waits, all at once). True when the engine must wait.
function mustWait(index) {
  for (const [i, h] of held) {
    if (i < index - BEHIND_FILES && h !== 'asked') {
      held.delete(i);
      if (h instanceof Uint8Array) heldBytes -= h.length;
    }
  }
  if (index + AHEAD_FILES > asked + AHEAD_FILES / 2 && heldBytes < AHEAD_BYTES) {
    const until = Math.min(count, index + AHEAD_FILES);
    for (let i = asked; i < until; i++) if (!held.has(i)) held.set(i, 'asked');
    if (until > asked) post({ type: 'read', serial, from: asked, until });
    asked = Math.max(asked, until);
  }
  if (!held.has(index)) {
    // Let go before and looked at again: asked for once more.
    held.set(index, 'asked');
    post({ type: 'read', serial, from: index, until: index + 1 });
  }
  return held.get(index) === 'asked';
}

// A folder lists its entries in the order they were given, as the browser
// listed them (an object's keys would put names that look like numbers
// first). Each file has its place in the walk and no bytes of its own: they
// come from the page.
function keepOrder() {
  const create = WORKERFS.createNode;
  WORKERFS.createNode = function (parent, name, mode, dev, contents, mtime) {
    const place = contents && contents.vornPlace;
    const node = create.call(this, parent, name, mode, dev, contents, mtime);
    if (parent) (parent.vornOrder = parent.vornOrder || []).push(name);
    if (place !== undefined) {
      node.vornIndex = place;
      Object.defineProperty(node, 'size', { get: () => sizeOf(place), set: () => {} });
    }
    return node;
  };
  WORKERFS.node_ops.readdir = (node) => ['.', '..'].concat(node.vornOrder || []);

  // The engine looks at a file (stat or open): one that has not come yet is
  // waited for. While the module pauses, the call returns `standIn`, which
  // the module does not look at.
  const waitFor = (call, standIn) => function (path, ...rest) {
    if (Asyncify.state === Asyncify.State.Rewinding) {
      Asyncify.handleSleep(() => {}); // back from the wait
      return call.call(FS, path, ...rest);
    }
    const node = scanning && typeof path === 'string' ? nodeOf(path) : null;
    if (node && node.vornIndex !== undefined && mustWait(node.vornIndex)) {
      Asyncify.handleSleep((wake) => { paused = { index: node.vornIndex, wake, since: performance.now() }; });
      return standIn;
    }
    return call.call(FS, path, ...rest);
  };
  const never = new Date(0);
  FS.open = waitFor(FS.open, { fd: -1 });
  FS.stat = waitFor(FS.stat, { dev: 0, ino: 0, mode: 0, nlink: 0, uid: 0, gid: 0, rdev: 0, size: 0,
                               atime: never, mtime: never, ctime: never, blksize: 4096, blocks: 0 });

  const read = WORKERFS.stream_ops.read;
  WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
    const node = stream.node;
    if (node.vornIndex === undefined) return read.call(this, stream, buffer, offset, length, position);
    const h = held.get(node.vornIndex);
    const size = sizeOf(node.vornIndex);
    if (position >= size) return 0;
    const n = Math.min(length, size - position);
    if (h instanceof Uint8Array) {
      buffer.set(h.subarray(position, position + n), offset);
      return n;
    }
    if (!(h instanceof File)) throw new FS.ErrnoError(29); // EIO: not here (cannot be)
    // A slice not read yet: the module pauses while it comes, and makes
    // the same call again (read() asks for one stretch at a time, so nothing
    // was taken before the pause). While it pauses, the call returns 0.
    const back = Asyncify.state === Asyncify.State.Rewinding;
    if (back) Asyncify.handleSleep(() => {});
    const slice = slices.find((s) => s.file === h && s.start <= position && position + n <= s.start + s.length);
    if (!slice) {
      if (back) throw new FS.ErrnoError(29); // EIO: the slice could not be read
      Asyncify.handleSleep((wake) => readSlice(h, position, Math.min(size, position + Math.max(n, SLICE))).then(wake));
      return 0;
    }
    slices = [slice].concat(slices.filter((s) => s !== slice));
    buffer.set(slice.bytes.subarray(position - slice.start, position - slice.start + n), offset);
    return n;
  };
}

// Reads [start, end) of a large file into the slice used least lately (a
// new one while there are fewer than SLICES), through its own buffer, which
// the stream hands back with each piece: no new buffer a slice, so nothing
// waits for the collector. Resolves when it is in, or has failed (then the
// slice holds nothing and the read fails).
async function readSlice(file, start, end) {
  let slice = slices.length < SLICES ? null : slices.pop();
  if (!slice || slice.bytes.length < end - start)
    slice = { bytes: new Uint8Array(Math.max(SLICE, end - start)) };
  slice.file = null;
  slices.unshift(slice);
  let bytes = slice.bytes, got = 0;
  try {
    const reader = file.slice(start, end).stream().getReader({ mode: 'byob' });
    while (got < end - start) {
      const { value, done } = await reader.read(new Uint8Array(bytes.buffer, got, bytes.length - got));
      if (value) bytes = new Uint8Array(value.buffer);
      if (done) break;
      got += value.length;
    }
    reader.releaseLock();
  } catch (e) {
    got = -1;
  }
  // The buffer came back as a new one with each piece.
  slice.bytes = bytes;
  if (got === end - start) Object.assign(slice, { file, start, length: got });
}

function nodeOf(path) {
  try { return FS.lookupPath(path, { follow: true }).node; } catch (e) { return null; }
}

// ---- The database ------------------------------------------------------------
function checkDatabase(path) {
  const known = Module.ccall('vorn_check_database', 'number', ['string'], [path]);
  const text = Module.ccall('vorn_answer', 'string', [], []);
  return { count: known, text };
}

function loadBundled() {
  fetch('vorn.dat')
    .then((r) => {
      if (!r.ok) throw new Error('the bundled vorn.dat could not be read (' + r.status + ')');
      return r.arrayBuffer();
    })
    .then((bytes) => useDatabase('vorn.dat (bundled)', new Uint8Array(bytes)))
    .catch((e) => post({ type: 'database', ok: false, name: 'vorn.dat', text: String(e.message || e) }));
}

// A database is taken only when it loads; the one in force stays otherwise.
function useDatabase(name, bytes) {
  FS.writeFile(CANDIDATE, bytes);
  const answer = checkDatabase(CANDIDATE);
  if (answer.count < 0) {
    FS.unlink(CANDIDATE);
    post({ type: 'database', ok: false, name, text: answer.text, notDatabase: answer.count === -2 });
    return;
  }
  FS.rename(CANDIDATE, DB);
  post({ type: 'database', ok: true, name, text: answer.text, count: answer.count });
}

// ---- A scan ------------------------------------------------------------------
function readBytes(path) {
  try { return FS.readFile(path); } catch (e) { return null; }
}

function removeTree(path) {
  const st = FS.lstat(path);
  if (FS.isDir(st.mode)) {
    for (const name of FS.readdir(path))
      if (name !== '.' && name !== '..') removeTree(path + '/' + name);
    FS.rmdir(path);
  } else {
    FS.unlink(path);
  }
}

// The files under `dir`, as { name, bytes, time } with the name below it.
function filesUnder(dir, below, out) {
  for (const name of FS.readdir(dir)) {
    if (name === '.' || name === '..') continue;
    const st = FS.lstat(dir + '/' + name);
    if (FS.isDir(st.mode)) filesUnder(dir + '/' + name, below + name + '/', out);
    else if (FS.isFile(st.mode))
      out.push({ name: below + name, bytes: FS.readFile(dir + '/' + name), time: st.mtime.getTime() });
  }
  return out;
}

// paths: relative to the scan's folder, in the order of the walk; the first
// part of each is the root that is scanned (a folder, or one file). With
// `extract`, the run is `vorn -extract` instead, and the files it wrote come
// back for the page's zip.
async function scan(root, paths, extract) {
  const t0 = performance.now();
  const id = ++serial;
  const mount = '/mnt' + id, work = '/scan' + id;
  held.clear();
  heldBytes = 0;
  slices = [];
  count = paths.length;
  asked = 0;
  waited = 0;
  FS.mkdir(mount);
  FS.mkdir(work);
  FS.mount(WORKERFS, { blobs: paths.map((name, i) => ({ name, data: { vornPlace: i, size: 0 } })) }, mount);
  // The run's own folder holds its report; the files are seen from it under
  // the root's name, as from the folder above them on a host.
  FS.symlink(mount + '/' + root, work + '/' + root);
  FS.chdir(work);
  progress = extract ? null : { places: new Set(paths), files: 0 };
  quiet = !!extract;
  const out = '/extract' + id;
  let status = -1;
  let failure = null;
  const t1 = performance.now();
  scanning = true;
  try {
    status = extract
      ? await Module.ccall('vorn_extract', 'number', ['string', 'string', 'string'], ['/db/vorn', root, out],
                           { async: true })
      : await Module.ccall('vorn_scan', 'number', ['string', 'string'], ['/db/vorn', root], { async: true });
  } catch (e) {
    failure = String(e && e.message || e);
  }
  scanning = false;
  quiet = false;
  if (extract) {
    held.clear();
    slices = [];
    lines = [];
    let files = [];
    if (nodeOf(out)) {
      files = filesUnder(out, '', []);
      removeTree(out);
    }
    FS.chdir('/');
    FS.unmount(mount);
    FS.rmdir(mount);
    removeTree(work);
    post({ type: 'extracted', status, failure, files }, files.map((f) => f.bytes.buffer));
    return;
  }
  held.clear();
  slices = [];
  const t2 = performance.now();
  flush();
  progress = null;
  const report = readBytes(work + '/report.rep');
  const unread = Module.ccall('vorn_unread', 'string', [], []);
  const t3 = performance.now();
  FS.chdir('/');
  FS.unmount(mount);
  FS.rmdir(mount);
  removeTree(work);
  post({ type: 'done', status, failure, report, unread, timing: { mount: t1 - t0, scan: t2 - t1, report: t3 - t2, waited } },
       report ? [report.buffer] : []);
}

// The have list and the fixdat of a report (the page's, put together from
// the shares of the workers): the code of `vorn-mkdb --have` and `--miss`.
function lists(reportBytes) {
  const work = '/lists';
  FS.mkdir(work);
  const r = work + '/report.rep';
  FS.writeFile(r, reportBytes);
  let have = null, miss = null;
  if (Module.ccall('vorn_collection', 'number', ['number', 'string', 'string', 'string'],
                   [1, r, DB, work + '/have.csv']) === 0)
    have = readBytes(work + '/have.csv');
  if (Module.ccall('vorn_collection', 'number', ['number', 'string', 'string', 'string'],
                   [0, r, DB, work + '/missing.dat']) === 0)
    miss = readBytes(work + '/missing.dat');
  // The files nothing named: those of `vorn-mkdb --unknown`.
  let unknown = null;
  if (Module.ccall('vorn_unknown', 'number', ['string', 'string'], [r, DB]) >= 0)
    unknown = Module.ccall('vorn_answer', 'string', [], []).split('\n').filter(Boolean);
  removeTree(work);
  post({ type: 'lists', have, miss, unknown }, [have, miss].filter(Boolean).map((b) => b.buffer));
}

// One request at a time: the module may not be entered while a scan waits.
// Files the page read come in at any time.
let busy = false;
function handle(m) {
  if (m.type === 'database') useDatabase(m.name, new Uint8Array(m.bytes));
  else if (m.type === 'lists') lists(new Uint8Array(m.report));
  else if (m.type === 'scan' || m.type === 'extract') {
    busy = true;
    scan(m.root, m.paths, m.type === 'extract').finally(() => {
      busy = false;
      if (waiting.length) handle(waiting.shift());
    });
  }
}

self.onmessage = (event) => {
  if (event.data.type === 'files') arrived(event.data);
  else if (ready && !busy) handle(event.data);
  else waiting.push(event.data);
};
