// Times the browser version against the program on one thread, over the
// same folder (by default the bench's 1,000 ATR images of DOS 2 disks):
//   node bench/web_run.js BUILD SITE FOLDER [RUNS]
// For each side the median of RUNS runs (default 3) after a warm-up. The
// page's time runs from its taking the chosen files to the results shown
// (what the browser does before, listing the folder, is not the page's).
// While the page works, a timer on its main thread ticks every 20 ms: the
// longest gap between ticks tells whether the page stayed responsive.
// In the same browser the floor is measured too: the same files, chosen in
// the same way, only read by the page (several reads in flight, no
// engine), from their choice to the last byte.
'use strict';
const path = require('path');
const { execFileSync } = require('child_process');
const { launch, scanFolder } = require('../web/chromium.js');
const { serve } = require('../web/serve.js');

const build = path.resolve(process.argv[2] || 'build');
const site = path.resolve(process.argv[3] || 'build-web');
const folder = path.resolve(process.argv[4]);
const runs = Number(process.argv[5] || 3);

// BIG=FOLDER: also the peak resident memory of the page's renderer over one
// scan of FOLDER (a large file), less what the bare page held before it.
const big = process.env.BIG ? path.resolve(process.env.BIG) : null;

// The largest resident size among the browser's renderer processes, in MB.
function rendererMB() {
  let most = 0;
  for (const line of execFileSync('ps', ['-eo', 'rss,args'], { encoding: 'utf8' }).split('\n'))
    if (line.includes('--type=renderer')) most = Math.max(most, Number(line.trim().split(/\s+/)[0]));
  return most / 1024;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

function timeNative(args) {
  const times = [];
  for (let i = 0; i <= runs; i++) {
    const start = process.hrtime.bigint();
    execFileSync(path.join(build, 'vorn'), args.concat([path.basename(folder)]),
                 { cwd: path.dirname(folder), env: Object.assign({}, process.env, { VORN_JOBS: '1' }),
                   stdio: ['ignore', 'ignore', 'ignore'] });
    if (i) times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  return median(times);
}

// The page reads every file of a folder input and nothing more, `inFlight`
// files at a time: seconds from the choice to the last file read.
async function readFloor(page, inFlight) {
  await page.evaluate((n) => {
    let input = document.getElementById('bench-floor');
    if (!input) {
      input = document.createElement('input');
      input.type = 'file';
      input.id = 'bench-floor';
      input.webkitdirectory = true;
      input.hidden = true;
      document.body.appendChild(input);
    }
    window.benchFloor = new Promise((resolve) => {
      input.onchange = () => {
        const began = performance.now();
        const files = Array.from(input.files);
        let next = 0, bytes = 0;
        const one = () => {
          if (next >= files.length) return Promise.resolve();
          const f = files[next++];
          return f.arrayBuffer().then((b) => { bytes += b.byteLength; return one(); });
        };
        const lanes = [];
        for (let k = 0; k < n; k++) lanes.push(one());
        Promise.all(lanes).then(() => { input.value = ''; resolve({ seconds: (performance.now() - began) / 1000, bytes }); });
      };
    });
  }, inFlight);
  await page.setInputFiles('#bench-floor', folder);
  return (await page.evaluate(() => window.benchFloor)).seconds;
}

async function main() {
  const server = await serve(site, 0);
  const browser = await launch('UTC');
  const page = await browser.newPage();
  await page.goto('http://127.0.0.1:' + server.address().port + '/');
  await page.waitForFunction(() => /Looking for/.test(document.getElementById('db-status').textContent));
  const times = [], gaps = [], floors = [];
  let totals = '';
  for (let i = 0; i <= runs; i++) {
    await page.evaluate(() => {
      window.benchTicks = [performance.now()];
      window.benchTimer = setInterval(() => window.benchTicks.push(performance.now()), 20);
    });
    await scanFolder(page, folder, i + 1);
    const seconds = Number(await page.getAttribute('#results', 'data-seconds'));
    gaps.push(await page.evaluate(() => {
      clearInterval(window.benchTimer);
      const t = window.benchTicks, from = JSON.parse(document.getElementById('results').dataset.timing).began;
      let gap = 0;
      const long = [];
      for (let k = 1; k < t.length; k++) if (t[k] > from) { const g = t[k] - Math.max(t[k - 1], from); gap = Math.max(gap, g); if (g > 25) long.push([Math.round(Math.max(t[k - 1], from) - from), Math.round(g)]); }
      window.benchLong = long;
      return gap;
    }));
    totals = await page.textContent('#totals');
    if (process.env.VERBOSE) console.log(seconds, await page.getAttribute('#results', 'data-timing'), JSON.stringify(await page.evaluate(() => window.benchLong)));
    if (i) times.push(seconds);
    // The floor between the page's runs, so that both see the same cache.
    const floor = Math.min(await readFloor(page, 16), await readFloor(page, 64));
    if (i) floors.push(floor);
  }
  let memory = null;
  if (big) {
    const fresh = await browser.newPage();
    await page.close();
    await fresh.goto('http://127.0.0.1:' + server.address().port + '/');
    await fresh.waitForFunction(() => /Looking for/.test(document.getElementById('db-status').textContent));
    const bare = rendererMB();
    let peak = bare;
    const timer = setInterval(() => { peak = Math.max(peak, rendererMB()); }, 25);
    await scanFolder(fresh, big, 1);
    clearInterval(timer);
    memory = { bare, peak };
  }
  await browser.close();
  server.close();
  const page1 = median(times);
  const floor = median(floors);
  const crc = timeNative(['-report', '-crc']);
  const plain = timeNative([]);
  console.log('folder ' + folder + ': ' + totals);
  console.log('browser (-report -crc)           ' + page1.toFixed(3) + ' s');
  console.log('the page\'s read floor           ' + floor.toFixed(3) + ' s   browser/floor ' + (page1 / floor).toFixed(2));
  console.log('VORN_JOBS=1 vorn -report -crc    ' + crc.toFixed(3) + ' s   browser/native ' + (page1 / crc).toFixed(2));
  console.log('VORN_JOBS=1 vorn                 ' + plain.toFixed(3) + ' s   browser/native ' + (page1 / plain).toFixed(2));
  console.log('longest pause of the page        ' + Math.round(Math.max(...gaps)) + ' ms (timer every 20 ms)');
  if (memory)
    console.log('the page over ' + big + ': renderer peak ' + memory.peak.toFixed(0) + ' MB, bare page ' +
                memory.bare.toFixed(0) + ' MB, the scan ' + (memory.peak - memory.bare).toFixed(0) + ' MB');
}

main().catch((e) => { console.error(e); process.exit(1); });
