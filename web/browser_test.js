// The browser test: the page in headless Chromium over 127.0.0.1, given the
// sample collection and a collection of bad input through its folder input,
// must print what the program prints for the same files, save the program's
// report, have list and fixdat, refuse a file that is not a database, and
// fetch nothing but its own files.
//   node web/browser_test.js BUILD SITE [FOLDER...]
// BUILD holds vorn, vorn-mkdb and tools/vorn-samples; SITE is the output of
// `make web`. The screenshot of the finished page goes to SITE/screenshot.png;
// the collections are made in WEB_TEST_DIR (build-webdeps/test beside SITE).
// Each further FOLDER is scanned too, its Found lines and totals compared.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { execFileSync } = require('child_process');
const zlib = require('zlib');
const { launch, scanFolder: scan } = require('./chromium.js');
const { serve } = require('./serve.js');

const build = path.resolve(process.argv[2] || 'build');
const site = path.resolve(process.argv[3] || 'build-web');
// The collections and the program's reports, outside the site.
const work = path.resolve(process.env.WEB_TEST_DIR || path.join(site, '..', 'build-webdeps', 'test'));
const extra = process.argv.slice(4).map((f) => path.resolve(f));
let passed = 0, failed = 0;

function check(what, ok, detail) {
  if (ok) passed++;
  else {
    failed++;
    console.log('FAILED: ' + what + (detail ? '\n' + detail : ''));
  }
}

function same(what, got, want) {
  const a = JSON.stringify(got, null, 1), b = JSON.stringify(want, null, 1);
  check(what, a === b, a === b ? '' : '  got:  ' + a.slice(0, 2000) + '\n  want: ' + b.slice(0, 2000));
}

// The program over `name` in `work`, in the time zone the browser is given.
function native(name, cwd = work) {
  const env = Object.assign({}, process.env, { TZ: 'UTC' });
  const out = execFileSync(path.join(build, 'vorn'), ['-report', '-crc', name],
                           { cwd, env, stdio: ['ignore', 'pipe', 'ignore'] }).toString('latin1');
  const lines = out.split('\n');
  return {
    found: lines.filter((l) => l.startsWith("Found '")),
    totals: lines.filter((l) => l.startsWith('Files: ')).pop(),
    report: fs.readFileSync(path.join(cwd, 'report.rep')),
  };
}

// The files `vorn -extract` writes for `name` in `work`: { path below the
// folder: bytes }.
function nativeExtract(name) {
  const out = path.join(work, 'extracted-' + path.basename(name));
  fs.rmSync(out, { recursive: true, force: true });
  execFileSync(path.join(build, 'vorn'), ['-extract', out, name], { cwd: work, stdio: ['ignore', 'ignore', 'ignore'] });
  const files = {};
  const walk = (dir, below) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(path.join(dir, e.name), below + e.name + '/');
      else files[below + e.name] = fs.readFileSync(path.join(dir, e.name)).toString('hex');
    }
  };
  walk(out, '');
  return byName(files);
}

// The object with its keys in order, as JSON compares it.
function byName(o) {
  return typeof o === 'string' ? o : Object.fromEntries(Object.keys(o).sort().map((k) => [k, o[k]]));
}

// The members of a zip by its central directory, each checked against its
// local header and its check value: { name: bytes }, or a string that says
// what is wrong.
function zipMembers(zip) {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4B, 0x05, 0x06]));
  if (end < 0) return 'no end record';
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const members = {};
  for (let i = 0; i < count; i++) {
    if (zip.readUInt32LE(at) !== 0x02014B50) return 'no central entry ' + i;
    const method = zip.readUInt16LE(at + 10), crc = zip.readUInt32LE(at + 16);
    const size = zip.readUInt32LE(at + 24), nameLength = zip.readUInt16LE(at + 28);
    const extra = zip.readUInt16LE(at + 30), comment = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    if (method !== 0 || zip.readUInt32LE(local) !== 0x04034B50) return name + ': not a stored member';
    const from = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const data = zip.subarray(from, from + size);
    if (crc32(data) !== crc) return name + ': its check value differs';
    members[name] = data.toString('hex');
    at += 46 + nameLength + extra + comment;
  }
  return byName(members);
}

function mkdb(args) {
  return execFileSync(path.join(build, 'vorn-mkdb'), args, { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
}

// The zip check value (zlib has it only from Node 20 on).
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// A zip made here: members { name, data, stored, streamed, encrypted }; a
// streamed member has its sizes in a descriptor after its data, and
// `central` false leaves out the central directory.
function makeZip(members, central = true) {
  const u16 = (v) => { const b = Buffer.alloc(2); b.writeUInt16LE(v); return b; };
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; };
  const parts = [], dir = [];
  let at = 0;
  for (const m of members) {
    const name = Buffer.from(m.name, 'latin1');
    const packed = m.stored ? m.data : zlib.deflateRawSync(m.data);
    const crc = crc32(m.data);
    const flags = (m.streamed ? 8 : 0) | (m.encrypted ? 1 : 0);
    const method = m.stored ? 0 : 8;
    const known = !m.streamed;
    const local = Buffer.concat([u32(0x04034B50), u16(20), u16(flags), u16(method), u32(0),
      u32(known ? crc : 0), u32(known ? packed.length : 0), u32(known ? m.data.length : 0),
      u16(name.length), u16(0), name, packed,
      m.streamed ? Buffer.concat([u32(0x08074B50), u32(crc), u32(packed.length), u32(m.data.length)]) : Buffer.alloc(0)]);
    dir.push(Buffer.concat([u32(0x02014B50), u16(20), u16(20), u16(flags), u16(method), u32(0), u32(crc),
      u32(packed.length), u32(m.data.length), u16(name.length), u16(0), u16(0), u16(0), u16(0),
      u32(m.name.endsWith('/') ? 0x10 : 0), u32(at), name]));
    parts.push(local);
    at += local.length;
  }
  if (central) {
    const cd = Buffer.concat(dir);
    parts.push(cd, Buffer.concat([u32(0x06054B50), u16(0), u16(0), u16(dir.length), u16(dir.length),
      u32(cd.length), u32(at), u16(0)]));
  }
  return Buffer.concat(parts);
}

function makeCollections() {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  execFileSync(path.join(build, 'tools', 'vorn-samples'), [path.join(work, 'samples')]);
  // Bad input beside something known: a damaged disk image (its header
  // promises more than the file holds), a damaged zip, a file of no bytes
  // and an empty folder.
  const bad = path.join(work, 'bad');
  fs.mkdirSync(path.join(bad, 'EMPTY'), { recursive: true });
  const atr = fs.readFileSync(path.join(work, 'samples', 'disks', 'GAMES.ATR'));
  fs.writeFileSync(path.join(bad, 'GAMES.ATR'), atr);
  const broken = Buffer.from(atr.subarray(0, 5000));
  broken.fill(0xE5, 16 + 384, 16 + 400);
  fs.writeFileSync(path.join(bad, 'BROKEN.ATR'), broken);
  const zip = fs.readFileSync(path.join(work, 'samples', 'archives', 'BOOTDISKS.ZIP'));
  fs.writeFileSync(path.join(bad, 'CUT.ZIP'), zip.subarray(0, zip.length >> 1));
  fs.writeFileSync(path.join(bad, 'NOTHING.XEX'), Buffer.alloc(0));
  // Beside them gzip streams, read without libarchive in the browser: one
  // member, two members one after the other, and one cut short.
  const gz = zlib.gzipSync(atr);
  fs.writeFileSync(path.join(bad, 'GAMES.ATR.gz'), gz);
  fs.writeFileSync(path.join(bad, 'TWICE.gz'), Buffer.concat([zlib.gzipSync(atr.subarray(0, 16 + 128 * 3)),
                                                              zlib.gzipSync(atr.subarray(16 + 128 * 3))]));
  fs.writeFileSync(path.join(bad, 'CUT.ATR.gz'), gz.subarray(0, gz.length - 100));
  // Zips of every kind of member the browser's own reader takes or passes
  // over, with and without a central directory.
  const xex = fs.readFileSync(path.join(work, 'samples', 'programs', 'RAINBOW.XEX'));
  const kinds = [
    { name: 'DISKS/', data: Buffer.alloc(0), stored: true },
    { name: 'DISKS/GAMES.ATR', data: atr, streamed: true },
    { name: 'RAINBOW.XEX', data: xex, stored: true },
    { name: 'SECRET.XEX', data: xex, encrypted: true },
    { name: 'AGAIN.ATR', data: atr },
  ];
  fs.writeFileSync(path.join(bad, 'KINDS.ZIP'), makeZip(kinds));
  fs.writeFileSync(path.join(bad, 'LOCAL.ZIP'), makeZip(kinds.filter((k) => !k.encrypted), false));
  fs.writeFileSync(path.join(work, 'notadb.dat'), 'This is a list of games, not a database.\n');
  makeTars(atr, xex, zip);
  // Files past what the page hands over whole, which the engine reads in
  // slices: one digested whole, and a zip whose directory, at its end, is
  // read before the members at its start.
  const large = path.join(work, 'large');
  fs.mkdirSync(large);
  fs.writeFileSync(path.join(large, 'NOISE.BIN'), noise(20000000, 1));
  fs.writeFileSync(path.join(large, 'LONG.ZIP'), makeZip([{ name: 'NOISE.BIN', data: noise(12 << 20, 2), stored: true },
                                                          { name: 'GAMES.ATR', data: atr }]));
}

// `size` bytes that look random, the same for the same `seed`.
function noise(size, seed) {
  const bytes = Buffer.alloc(size);
  let x = seed * 0x9E3779B9 >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    bytes[i] = x & 0xFF;
  }
  return bytes;
}

// A cpio archive of the "newc" kind: { name: data }.
function makeCpio(members) {
  const parts = [];
  const pad = (n) => Buffer.alloc((4 - n % 4) % 4);
  const entry = (name, data, mode) => {
    const hex = (v) => v.toString(16).padStart(8, '0');
    const head = Buffer.from('070701' + [0, mode, 0, 0, 1, 0, data.length, 0, 0, 0, 0, name.length + 1, 0]
      .map(hex).join('') + name + '\0', 'latin1');
    parts.push(head, pad(head.length), data, pad(data.length));
  };
  for (const [name, data] of Object.entries(members)) entry(name, data, 0o100644);
  entry('TRAILER!!!', Buffer.alloc(0), 0);
  return Buffer.concat(parts);
}

// Tar archives as the system's tar makes them, of each kind of header
// (ustar, GNU and pax, old ones without a mark, long names), plain, in
// gzip streams and in a zip, whole and cut short; and beside them files of
// archive formats that only the command line reads.
function makeTars(atr, xex, zip) {
  const from = path.join(work, 'tarred');
  const deep = path.join('A-FOLDER-WITH-A-NAME-THAT-IS-QUITE-LONG', 'AND-ANOTHER-ONE-INSIDE-IT-JUST-AS-LONG',
                         'THE-GAMES-DISK-AT-THE-END-OF-THE-PATH.ATR');
  fs.mkdirSync(path.join(from, 'DISKS', 'EMPTY'), { recursive: true });
  fs.mkdirSync(path.join(from, path.dirname(deep)), { recursive: true });
  fs.writeFileSync(path.join(from, 'DISKS', 'GAMES.ATR'), atr);
  fs.writeFileSync(path.join(from, 'RAINBOW.XEX'), xex);
  fs.writeFileSync(path.join(from, deep), atr);
  fs.writeFileSync(path.join(from, 'BOOTDISKS.ZIP'), zip);
  fs.linkSync(path.join(from, 'RAINBOW.XEX'), path.join(from, 'SAME.XEX'));
  fs.symlinkSync('RAINBOW.XEX', path.join(from, 'LINK.XEX'));
  const tar = (format, names) => execFileSync('tar', ['-c', '--format=' + format, '--sort=name', '-C', from]
    .concat(names || ['.']), { maxBuffer: 64 << 20 });
  const dir = path.join(work, 'tar');
  fs.mkdirSync(dir);
  const put = (name, bytes) => fs.writeFileSync(path.join(dir, name), bytes);
  const gnu = tar('gnu');
  put('GNU.TAR', gnu);
  put('USTAR.TAR', tar('ustar'));
  put('PAX.TAR', tar('pax'));
  put('GNU.TAR.GZ', zlib.gzipSync(gnu));
  put('PAX.TGZ', zlib.gzipSync(tar('pax')));
  put('OLD.TAR', tar('v7', ['RAINBOW.XEX', 'DISKS']));
  put('OLD.TAR.GZ', zlib.gzipSync(tar('v7', ['RAINBOW.XEX', 'DISKS'])));
  put('TWICE.TAR.GZ', Buffer.concat([zlib.gzipSync(gnu.subarray(0, 3000)), zlib.gzipSync(gnu.subarray(3000))]));
  put('CUT.TAR', gnu.subarray(0, gnu.length >> 1));
  put('CUT.TAR.GZ', zlib.gzipSync(gnu.subarray(0, gnu.length >> 1)));
  put('TAR.ZIP', makeZip([{ name: 'INSIDE.TAR', data: tar('ustar', ['RAINBOW.XEX']) }]));
  // Only the command line reads these.
  const other = path.join(work, 'other');
  fs.mkdirSync(other);
  const cpio = makeCpio({ 'GAMES.ATR': atr });
  fs.writeFileSync(path.join(other, 'GAMES.CPIO'), cpio);
  fs.writeFileSync(path.join(other, 'CPIO.ZIP'), makeZip([{ name: 'IN.CPIO', data: cpio }]));
  fs.writeFileSync(path.join(other, 'SEVEN.7Z'), Buffer.concat([Buffer.from('377abcaf271c0004', 'hex'), Buffer.alloc(100)]));
}

// The Found line a table row stands for, made from its cells.
function lineOfCells(c) {
  return "Found '" + c[0] + "'" + (c[1] ? ' (' + c[1] + ')' : '') + (c[2] ? ' [' + c[2] + ']' : '') +
         ' in ' + c[3] + '(' + c[4] + ')';
}

async function scanFolder(page, folder, runs) {
  await scan(page, folder, runs);
  return page.evaluate(() => ({
    rows: Array.from(document.querySelectorAll('#found tbody tr')).map((tr) => ({
      line: tr.dataset.line, cells: Array.from(tr.cells).map((td) => td.textContent) })),
    totals: document.getElementById('totals').textContent,
    unnamed: Array.from(document.querySelectorAll('#unnamed li')).map((li) => li.textContent),
  }));
}

// One request to the site's server: its status, headers and body.
function ask(method, url) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// HEAD is answered as GET is, without the body; what is not there is 404,
// a method other than these two 405.
async function checkServer(origin) {
  const cases = [
    { method: 'GET', file: '/index.html', status: 200 },
    { method: 'HEAD', file: '/index.html', status: 200 },
    { method: 'HEAD', file: '/', status: 200, size: 'index.html' },
    { method: 'HEAD', file: '/vorn.wasm', status: 200 },
    { method: 'HEAD', file: '/nothing.here', status: 404 },
    { method: 'HEAD', file: '/%2e%2e/package.json', status: 404 },
    { method: 'POST', file: '/index.html', status: 405 },
  ];
  for (const c of cases) {
    const r = await ask(c.method, origin + c.file);
    const what = c.method + ' ' + c.file;
    same(what + ': status', r.status, c.status);
    if (c.status !== 200) continue;
    const size = fs.statSync(path.join(site, c.size || c.file)).size;
    same(what + ': length', Number(r.headers['content-length']), size);
    same(what + ': body', r.body.length, c.method === 'HEAD' ? 0 : size);
  }
}

async function download(page, selector) {
  const [d] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return fs.readFileSync(await d.path());
}

async function main() {
  makeCollections();
  const samples = native('samples');
  mkdb(['--quiet', '--have', 'report.rep', '--db', path.join(build, 'vorn.dat'), '-o', 'have.csv']);
  mkdb(['--quiet', '--miss', 'report.rep', '--db', path.join(build, 'vorn.dat'), '-o', 'missing.dat']);
  // The paths of vorn-mkdb --unknown over the report native() left.
  const unknownPaths = () => {
    mkdb(['--quiet', '--unknown', 'report.rep', '--db', path.join(build, 'vorn.dat'), '-o', 'unknown.csv']);
    return fs.readFileSync(path.join(work, 'unknown.csv'), 'latin1').split('\r\n').slice(1).filter(Boolean)
      .map((row) => row.slice(0, row.indexOf(',')));
  };
  const samplesUnknown = unknownPaths();
  const bad = native('bad');
  const badUnknown = unknownPaths();
  const served = [];
  const server = await serve(site, 0, (url) => served.push(url));
  const origin = 'http://127.0.0.1:' + server.address().port;
  await checkServer(origin);
  const browser = await launch('UTC');
  const requests = [];
  const problems = [];
  try {
    const context = await browser.newContext({ timezoneId: 'UTC', acceptDownloads: true,
                                               viewport: { width: 1200, height: 900 } });
    context.on('request', (r) => requests.push(r.url()));
    const page = await context.newPage();
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('worker', (w) => w.on('console', () => {}));
    await page.goto(origin + '/');
    await page.waitForFunction(() => /Looking for \d+ known images/.test(document.getElementById('db-status').textContent),
                               null, { timeout: 120000 });
    const looking = await page.textContent('#db-status');
    check('the page names its privacy', /nothing is uploaded or sent anywhere/.test(await page.textContent('#private')));
    check('the database input takes .dat files', (await page.getAttribute('#db-file', 'accept')) === '.dat');

    // The samples: the program's Found lines, totals and report.
    let seen = await scanFolder(page, path.join(work, 'samples'), 1);
    same('sample rows are the Found lines', seen.rows.map((r) => r.line), samples.found);
    same('sample cells make the Found lines', seen.rows.map((r) => lineOfCells(r.cells)), samples.found);
    same('sample totals', seen.totals, samples.totals);
    check('some samples are found', samples.found.length > 0);
    check('no near table without sector prints', await page.$eval('#near-part', (e) => e.hidden));
    check('the unnamed files are listed', seen.unnamed.includes('samples/data/PATTERN.DAT'), seen.unnamed.join('\n'));
    same('the unnamed files are those of vorn-mkdb --unknown', seen.unnamed, samplesUnknown);
    check('the report link says report', /report/.test(await page.textContent('#save-report')));
    const report = await download(page, '#save-report');
    check('the saved report is report.rep', report.equals(samples.report),
          report.toString('latin1').slice(0, 600) + '\n---\n' + samples.report.toString('latin1').slice(0, 600));
    const have = await download(page, '#save-have');
    check('the saved have list is that of vorn-mkdb --have', have.equals(fs.readFileSync(path.join(work, 'have.csv'))));
    const miss = await download(page, '#save-miss');
    const undated = (b) => b.toString('latin1').replace(/<date>[^<]*<\/date>/, '');
    check('the saved fixdat is that of vorn-mkdb --miss',
          undated(miss) === undated(fs.readFileSync(path.join(work, 'missing.dat'))));
    await page.fill('#filter', 'Beeper');
    const filtered = await page.$$eval('#found tbody tr', (trs) => trs.length);
    check('the filter keeps the matching rows', filtered === samples.found.filter((l) => l.includes('Beeper')).length);
    await page.fill('#filter', '');
    await page.click('#found th[data-key="name"]');
    const names = await page.$$eval('#found tbody tr td:first-child', (tds) => tds.map((td) => td.textContent));
    same('sorting by name', names, names.slice().sort((a, b) => a.localeCompare(b)));
    await page.click('#found th[data-key="name"]');
    await page.click('#found th[data-key="name"]');
    same('the third click gives the order of the run back',
         await page.$$eval('#found tbody tr', (trs) => trs.map((tr) => tr.dataset.line)), samples.found);
    await page.screenshot({ path: path.join(site, 'screenshot.png'), fullPage: true });

    // The files on the disks as a zip: those `vorn -extract` writes, at the
    // same paths, for every disk and for one.
    const extracted = nativeExtract('samples');
    check('the samples hold files to take out', Object.keys(extracted).length > 0);
    await page.selectOption('#files-of', '');
    let zipped = zipMembers(await download(page, '#save-files'));
    same('the zip of every disk holds what vorn -extract writes', zipped, extracted);
    const games = 'samples/disks/GAMES.ATR';
    await page.selectOption('#files-of', games);
    zipped = zipMembers(await download(page, '#save-files'));
    const ofGames = Object.fromEntries(Object.entries(extracted).filter(([n]) => n.startsWith(games + '/')));
    check('the games disk has files', Object.keys(ofGames).length > 0, Object.keys(extracted).join('\n'));
    same('the zip of one disk holds what vorn -extract writes of it', zipped, ofGames);
    check('the zip leaves the results as they were', (await page.$$eval('#found tbody tr', (trs) => trs.length)) === samples.found.length);

    // A file that is not a database: a message, and the database stays.
    await page.setInputFiles('#db-file', path.join(work, 'notadb.dat'));
    await page.waitForFunction(() => document.getElementById('db-message').textContent.length > 0);
    check('a file that is not a database is refused',
          /^'notadb\.dat' is not a VORN database\.(?! *\.)/.test(await page.textContent('#db-message')), await page.textContent('#db-message'));
    check('the database in force stays', (await page.textContent('#db-status')) === looking);

    // One zip through the file input: seen as from its own folder.
    const zipFolder = path.join(work, 'zip');
    fs.mkdirSync(zipFolder);
    fs.copyFileSync(path.join(work, 'samples', 'archives', 'BOOTDISKS.ZIP'), path.join(zipFolder, 'BOOTDISKS.ZIP'));
    const zip = native('BOOTDISKS.ZIP', zipFolder);
    await page.setInputFiles('#files', path.join(zipFolder, 'BOOTDISKS.ZIP'));
    await page.waitForFunction(() => document.getElementById('results').dataset.runs === '2' &&
                                     !document.getElementById('files').disabled, null, { timeout: 120000 });
    same('a zip chosen alone gives the Found lines', await page.$$eval('#found tbody tr', (trs) => trs.map((tr) => tr.dataset.line)), zip.found);
    same('a zip chosen alone gives the totals', await page.textContent('#totals'), zip.totals);

    // Bad input: damaged images, a file of no bytes, an empty folder.
    seen = await scanFolder(page, path.join(work, 'bad'), 3);
    same('rows over bad input are the Found lines', seen.rows.map((r) => r.line), bad.found);
    same('totals over bad input', seen.totals, bad.totals);
    check('the file of no bytes is listed as unnamed', seen.unnamed.includes('bad/NOTHING.XEX'), seen.unnamed.join('\n'));
    same('the unnamed files over bad input are those of vorn-mkdb --unknown', seen.unnamed, badUnknown);
    // Tar archives: the Found lines and totals of the program.
    const tars = native('tar');
    seen = await scanFolder(page, path.join(work, 'tar'), 4);
    same('rows over tar archives are the Found lines', seen.rows.map((r) => r.line), tars.found);
    same('totals over tar archives', seen.totals, tars.totals);
    check('every kind of tar names something', ['GNU.TAR', 'USTAR.TAR', 'PAX.TAR', 'GNU.TAR.GZ', 'PAX.TGZ',
      'OLD.TAR.GZ', 'TWICE.TAR.GZ', 'CUT.TAR', 'TAR.ZIP'].every((n) => tars.found.some((l) => l.includes(' in tar/' + n + '/'))),
          tars.found.join('\n'));
    // Formats the page cannot read are named as such among the unnamed files.
    const others = native('other');
    check('the program reads the cpio archives', others.found.some((l) => l.includes('other/GAMES.CPIO/')) &&
          others.found.some((l) => l.includes('other/CPIO.ZIP/IN.CPIO/')), others.found.join('\n'));
    seen = await scanFolder(page, path.join(work, 'other'), 5);
    same('the page names what it cannot read', seen.unnamed.slice().sort(), [
      'other/CPIO.ZIP: IN.CPIO looks like a cpio archive, which the page cannot read (the command line can)',
      'other/GAMES.CPIO: looks like a cpio archive, which the page cannot read (the command line can)',
      'other/SEVEN.7Z: looks like a 7z archive, which the page cannot read (the command line can)',
    ]);
    // Large files: the program's Found lines, totals and report.
    const large = native('large');
    seen = await scanFolder(page, path.join(work, 'large'), 6);
    same('rows over large files are the Found lines', seen.rows.map((r) => r.line), large.found);
    same('totals over large files', seen.totals, large.totals);
    check('the large zip names what its disk holds', large.found.some((l) => l.includes(' in large/LONG.ZIP/GAMES.ATR/')),
          large.found.join('\n'));
    check('the report over large files is report.rep', (await download(page, '#save-report')).equals(large.report));
    let runs = 6;
    for (const folder of extra) {
      // Seen from the test's folder, where the report can be written.
      const link = path.join(work, path.basename(folder));
      fs.rmSync(link, { recursive: true, force: true });
      fs.symlinkSync(folder, link);
      const want = native(path.basename(folder));
      seen = await scanFolder(page, folder, ++runs);
      same(folder + ': rows are the Found lines', seen.rows.map((r) => r.line), want.found);
      same(folder + ': totals', seen.totals, want.totals);
    }
    // Near matches: a database scanned from a sample disk, and that disk
    // with one sector changed, in a table of their own and not found.
    const nearDir = path.join(work, 'near');
    fs.mkdirSync(path.join(nearDir, 'known'), { recursive: true });
    fs.mkdirSync(path.join(nearDir, 'used'), { recursive: true });
    const gamesDisk = fs.readFileSync(path.join(work, 'samples', 'disks', 'GAMES.ATR'));
    fs.writeFileSync(path.join(nearDir, 'known', 'GAMES.ATR'), gamesDisk);
    const used = Buffer.from(gamesDisk);
    const size = used.readUInt16LE(4);
    const slot = (s) => (s <= 3 ? 16 + (s - 1) * 128 : 16 + 384 + (s - 4) * size);
    let changed = 4;
    while (new Set(used.subarray(slot(changed), slot(changed) + size)).size < 2) changed++;
    used[slot(changed) + 1] ^= 0x5A;
    fs.writeFileSync(path.join(nearDir, 'used', 'USED.ATR'), used);
    execFileSync(path.join(build, 'vorn-mkdb'), ['--quiet', '-o', 'near.dat', '--scan', 'known'], { cwd: nearDir });
    const nearOut = execFileSync(path.join(build, 'vorn'), ['-db', 'near.dat', 'used'],
                                 { cwd: nearDir, env: Object.assign({}, process.env, { TZ: 'UTC' }),
                                   stdio: ['ignore', 'pipe', 'ignore'] }).toString('latin1').split('\n');
    const nearLines = nearOut.filter((l) => l.startsWith("Near '"));
    check('the program names the changed disk near', nearLines.length === 1 &&
          /^Near 'GAMES' .* in used\/USED\.ATR\(.*\): 1 of \d+ sectors differ$/.test(nearLines[0]), nearLines.join('\n'));
    await page.setInputFiles('#db-file', path.join(nearDir, 'near.dat'));
    await page.waitForFunction((before) => {
      const t = document.getElementById('db-status').textContent;
      return t !== before && /Looking for \d+ known images/.test(t);
    }, looking, { timeout: 120000 });
    seen = await scanFolder(page, path.join(nearDir, 'used'), ++runs);
    same('a near match is no found row', seen.rows.length, 0);
    same('the totals with a near match', seen.totals, nearOut.filter((l) => l.startsWith('Files: ')).pop());
    same('the near table holds the Near lines',
         await page.$$eval('#near tbody tr', (trs) => trs.map((tr) => tr.dataset.line)), nearLines);
    same('the near table\'s cells', await page.$$eval('#near tbody tr td', (tds) => tds.map((td) => td.textContent)).then((c) => [c[0], c[3], c[5]]),
         ['GAMES', 'used/USED.ATR', nearLines[0].replace(/.*: (\d+ of \d+) sectors differ$/, '$1')]);
    check('the near table shows', !(await page.$eval('#near-part', (e) => e.hidden)));
    check('no error on the page', problems.length === 0, problems.join('\n'));
  } finally {
    await browser.close();
    server.close();
  }
  const foreign = requests.filter((u) => !u.startsWith(origin + '/') && !u.startsWith('blob:' + origin + '/'));
  check('no request leaves the page\'s own server', foreign.length === 0, foreign.join('\n'));
  // The worker's own requests are among those watched.
  check('the worker fetched the module from the server',
        served.some((u) => u.endsWith('/vorn.wasm')) && requests.some((u) => u.endsWith('/vorn.wasm')));
  console.log('browser: ' + passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log('browser: ' + (e && e.stack || e));
  console.log('browser: ' + passed + ' passed, ' + (failed + 1) + ' failed');
  process.exit(1);
});
