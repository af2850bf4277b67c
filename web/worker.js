// The engine's worker: holds the WebAssembly module, the database in force
// and the user's files, mounted read-only, and runs one scan at a time. It
// reads nothing but the page's own files (the module and the bundled
// vorn.dat).
//
// A read of a file here costs about a millisecond whatever its size, while
// reads without waiting for each other overlap. So the files up to 16 MiB are
// read whole and ahead of the engine, several at once, in the order of the
// walk, and held until the walk has passed them; the engine waits (its
// module can pause and resume) only when it opens a file that has not come
// yet. Larger files are read in slices of 8 MiB as the engine asks.
'use strict';

const DB = '/db/vorn.dat';
const CANDIDATE = '/db/candidate.dat';
let serial = 0;
let lines = [];
let lastFlush = 0;
let progress = null; // the scan under way: its host files and what is done

function post(message, transfer) { self.postMessage(message, transfer || []); }

function flush() {
  if (lines.length) post({ type: 'lines', lines });
  lines = [];
  if (progress) post({ type: 'progress', files: progress.files, bytes: progress.bytes });
  lastFlush = Date.now();
}

// Every line the program prints; "Scanning PATH" starts the next host file.
function printed(text, toStderr) {
  lines.push({ text, err: toStderr });
  if (!toStderr && progress && text.startsWith('Scanning ')) {
    const index = progress.places.get(text.slice(9));
    if (index !== undefined) {
      if (progress.current !== undefined) {
        progress.files++;
        progress.bytes += sizeOf(progress.current);
      }
      progress.current = index;
    }
  }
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

// A folder lists its entries in the order they were given, as the browser
// listed them (an object's keys would put names that look like numbers
// first). Each file has its place in the walk.
let nextIndex = 0;
function keepOrder() {
  const create = WORKERFS.createNode;
  WORKERFS.createNode = function (parent, name, mode, dev, contents, mtime) {
    const node = create.call(this, parent, name, mode, dev, contents, mtime);
    if (parent) (parent.vornOrder = parent.vornOrder || []).push(name);
    if (contents instanceof Blob) node.vornIndex = nextIndex++;
    return node;
  };
  WORKERFS.node_ops.readdir = (node) => ['.', '..'].concat(node.vornOrder || []);
  readFilesAhead();
}

// ---- Reading the user's files ------------------------------------------------
const WHOLE = 8 << 20;        // read whole and ahead up to this size
const SLICE = 8 << 20;        // larger files in slices of this size
const AHEAD_FILES = 32;       // how many files are read ahead of the walk
const BEHIND_FILES = 16;      // held behind the file last opened (the walk reads groups)
let files = [];               // the Blob of each file, by place in the walk
// By place: a Uint8Array (the whole file), or false for one left to slices.
const held = new Map();
const arrived = new Set();    // what came from the reader, held or let go since
let asked = 0;                // the reader may read the files before this place
let paused = null;            // { index, wake } while the engine waits
let slices = [];              // the last slices read of large files
let scanning = false;
let scanSerial = 0;

const reader = new Worker('reader.js');
reader.onmessage = (event) => {
  const m = event.data;
  if (m.serial !== scanSerial) return;
  held.set(m.index, m.bytes ? new Uint8Array(m.bytes) : false);
  arrived.add(m.index);
  if (paused && paused.index === m.index) {
    const wake = paused.wake;
    paused = null;
    wake(0);
  }
};

function startReading(blobs) {
  scanSerial = serial;
  files = blobs;
  held.clear();
  arrived.clear();
  slices = [];
  asked = Math.min(AHEAD_FILES, files.length);
  reader.postMessage({ type: 'files', serial: scanSerial, files, whole: WHOLE });
  reader.postMessage({ type: 'until', serial: scanSerial, until: asked });
}

function sizeOf(index) { return files[index].size; }

// File `index` is wanted: what lies far behind it goes, the reader may go
// further. True when the engine must wait for it.
function mustWait(index) {
  for (const i of held.keys())
    if (i < index - BEHIND_FILES) held.delete(i);
  if (index + AHEAD_FILES > asked + AHEAD_FILES / 4) {
    asked = Math.min(files.length, index + AHEAD_FILES);
    reader.postMessage({ type: 'until', serial: scanSerial, until: asked });
  }
  // One that came and was let go is read again in slices.
  return !arrived.has(index) && index < asked;
}

function nodeOf(path) {
  try { return FS.lookupPath(path, { follow: true }).node; } catch (e) { return null; }
}

// The engine asks for a file (stat or open): one that has not come yet is
// waited for, the module pausing until it is here. While it pauses, the
// call returns `standIn`, which the module does not look at.
function waitFor(call, standIn) {
  return function (path, ...rest) {
    if (Asyncify.state === Asyncify.State.Rewinding) {
      Asyncify.handleSleep(() => {}); // back from the wait
      return call.call(FS, path, ...rest);
    }
    const node = scanning && typeof path === 'string' ? nodeOf(path) : null;
    if (node && node.vornIndex !== undefined && mustWait(node.vornIndex)) {
      Asyncify.handleSleep((wake) => { paused = { index: node.vornIndex, wake }; });
      return standIn;
    }
    return call.call(FS, path, ...rest);
  };
}

function readFilesAhead() {
  const never = new Date(0);
  FS.open = waitFor(FS.open, { fd: -1 });
  FS.stat = waitFor(FS.stat, { dev: 0, ino: 0, mode: 0, nlink: 0, uid: 0, gid: 0, rdev: 0, size: 0,
                               atime: never, mtime: never, ctime: never, blksize: 4096, blocks: 0 });
  const read = WORKERFS.stream_ops.read;
  WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
    const node = stream.node;
    if (node.vornIndex === undefined) return read.call(this, stream, buffer, offset, length, position);
    const size = node.size;
    if (position >= size) return 0;
    const n = Math.min(length, size - position);
    const whole = held.get(node.vornIndex);
    if (whole instanceof Uint8Array) {
      buffer.set(whole.subarray(position, position + n), offset);
      return n;
    }
    let slice = slices.find((s) => s.node === node && s.start <= position && position + n <= s.start + s.bytes.length);
    if (!slice) {
      const end = Math.min(size, position + Math.max(n, SLICE));
      slice = { node, start: position,
                bytes: new Uint8Array(WORKERFS.reader.readAsArrayBuffer(node.contents.slice(position, end))) };
      slices = [slice].concat(slices.slice(0, 3));
    }
    buffer.set(slice.bytes.subarray(position - slice.start, position - slice.start + n), offset);
    return n;
  };
}

function checkDatabase(path) {
  const count = Module.ccall('vorn_check_database', 'number', ['string'], [path]);
  const text = Module.ccall('vorn_answer', 'string', [], []);
  return { count, text };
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
    post({ type: 'database', ok: false, name, text: answer.text });
    return;
  }
  FS.rename(CANDIDATE, DB);
  post({ type: 'database', ok: true, name, text: answer.text, count: answer.count });
}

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

// entries: [{ path, file }] with paths relative to the scan's folder, whose
// first part is the root that is scanned (a folder, or one file).
async function scan(root, entries) {
  const t0 = performance.now();
  const id = ++serial;
  nextIndex = 0;
  const mount = '/mnt' + id, work = '/scan' + id;
  FS.mkdir(mount);
  FS.mkdir(work);
  FS.mount(WORKERFS, { blobs: entries.map((e) => ({ name: e.path, data: e.file })) }, mount);
  startReading(entries.map((e) => e.file));
  // The run's own folder holds its report; the files are seen from it under
  // the root's name, as from the folder above them on a host.
  FS.symlink(mount + '/' + root, work + '/' + root);
  FS.chdir(work);
  const places = new Map(entries.map((e, i) => [e.path, i]));
  progress = { places, files: 0, bytes: 0, current: undefined };
  let status = -1;
  let failure = null;
  const t1 = performance.now();
  scanning = true;
  try {
    status = await Module.ccall('vorn_scan', 'number', ['string', 'string'], ['/db/vorn', root],
                                { async: true });
  } catch (e) {
    failure = String(e && e.message || e);
  }
  scanning = false;
  scanSerial = 0;
  held.clear();
  slices = [];
  const t2 = performance.now();
  if (progress.current !== undefined) {
    progress.files++;
    progress.bytes += sizeOf(progress.current);
  }
  flush();
  progress = null;
  const report = readBytes(work + '/report.rep');
  let have = null, miss = null;
  if (report) {
    const r = work + '/report.rep';
    if (Module.ccall('vorn_collection', 'number', ['number', 'string', 'string', 'string'],
                     [1, r, DB, work + '/have.csv']) === 0)
      have = readBytes(work + '/have.csv');
    if (Module.ccall('vorn_collection', 'number', ['number', 'string', 'string', 'string'],
                     [0, r, DB, work + '/missing.dat']) === 0)
      miss = readBytes(work + '/missing.dat');
  }
  FS.chdir('/');
  FS.unmount(mount);
  FS.rmdir(mount);
  removeTree(work);
  const transfer = [report, have, miss].filter(Boolean).map((b) => b.buffer);
  const t3 = performance.now();
  post({ type: 'done', status, failure, report, have, miss,
         timing: { mount: t1 - t0, scan: t2 - t1, lists: t3 - t2 } }, transfer);
}

// One request at a time: the module may not be entered while a scan waits.
let busy = false;
let coming = []; // the files of the next scan, as they are handed over
function handle(m) {
  if (m.type === 'database') useDatabase(m.name, new Uint8Array(m.bytes));
  else if (m.type === 'files') coming.push(...m.entries);
  else if (m.type === 'scan') {
    busy = true;
    const entries = coming;
    coming = [];
    scan(m.root, entries).finally(() => {
      busy = false;
      if (waiting.length) handle(waiting.shift());
    });
  }
}

self.onmessage = (event) => {
  if (ready && !busy) handle(event.data);
  else waiting.push(event.data);
};
