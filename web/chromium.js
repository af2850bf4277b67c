// Debian's chromium, headless, for the browser test and the browser bench:
// found on PATH (or CHROMIUM), never a browser of the driver's own.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

// The page's time zone is `timeZone`, for the browser and its workers.
function launch(timeZone) {
  return chromium.launch({
    executablePath: findChromium(),
    // The sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    env: Object.assign({}, process.env, { TZ: timeZone }),
  });
}

// Gives the page's folder input `folder` and waits until the page shows its
// `runs`-th result.
async function scanFolder(page, folder, runs) {
  await page.setInputFiles('#folder', folder);
  await page.waitForFunction((n) => document.getElementById('results').dataset.runs === String(n) &&
                                    !document.getElementById('folder').disabled, runs,
                             { timeout: 300000, polling: 50 });
}

module.exports = { launch, scanFolder };
