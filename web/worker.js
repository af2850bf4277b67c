// The engine's worker: holds the WebAssembly module, the database in force
// and the user's files, mounted read-only (read in slices as the engine asks
// for them, never whole), and runs one scan at a time. It reads nothing but
// the page's own files (the module and the bundled vorn.dat).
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
    const size = progress.sizes.get(text.slice(9));
    if (size !== undefined) {
      if (progress.current !== undefined) {
        progress.files++;
        progress.bytes += progress.current;
      }
      progress.current = size;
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
    waiting.splice(0).forEach(handle);
  },
};
importScripts('vorn.js');

// A folder lists its entries in the order they were given, as the browser
// listed them (an object's keys would put names that look like numbers
// first).
function keepOrder() {
  const create = WORKERFS.createNode;
  WORKERFS.createNode = function (parent, name, ...rest) {
    const node = create.call(this, parent, name, ...rest);
    if (parent) (parent.vornOrder = parent.vornOrder || []).push(name);
    return node;
  };
  WORKERFS.node_ops.readdir = (node) => ['.', '..'].concat(node.vornOrder || []);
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
function scan(root, entries) {
  const id = ++serial;
  const mount = '/mnt' + id, work = '/scan' + id;
  FS.mkdir(mount);
  FS.mkdir(work);
  FS.mount(WORKERFS, { blobs: entries.map((e) => ({ name: e.path, data: e.file })) }, mount);
  // The run's own folder holds its report; the files are seen from it under
  // the root's name, as from the folder above them on a host.
  FS.symlink(mount + '/' + root, work + '/' + root);
  FS.chdir(work);
  const sizes = new Map(entries.map((e) => [e.path, e.file.size]));
  progress = { sizes, files: 0, bytes: 0, current: undefined };
  let status = -1;
  let failure = null;
  try {
    status = Module.ccall('vorn_scan', 'number', ['string', 'string'], ['/db/vorn', root]);
  } catch (e) {
    failure = String(e && e.message || e);
  }
  progress.files = entries.length;
  progress.bytes = entries.reduce((n, e) => n + e.file.size, 0);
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
  post({ type: 'done', status, failure, report, have, miss }, transfer);
}

function handle(m) {
  if (m.type === 'database') useDatabase(m.name, new Uint8Array(m.bytes));
  else if (m.type === 'scan') scan(m.root, m.entries);
}

self.onmessage = (event) => {
  if (ready) handle(event.data);
  else waiting.push(event.data);
};
