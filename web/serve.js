// A static server for the browser version, on 127.0.0.1 only:
//   node web/serve.js FOLDER [PORT]     (PORT defaults to 8000)
// Used by `make serve-web` and by the browser test.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.png': 'image/png',
  '.dat': 'application/octet-stream',
};

// Serves the files under `root`; `onRequest` (if given) sees every URL asked for.
function serve(root, port, onRequest) {
  const base = path.resolve(root);
  const server = http.createServer((req, res) => {
    if (onRequest) onRequest(req.url);
    let name;
    try { name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname); } catch (e) { name = null; }
    if (name !== null && name.endsWith('/')) name += 'index.html';
    const file = name === null ? null : path.resolve(base, '.' + name);
    // HEAD answers as GET would, without the body.
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    if (!file || (file !== base && !file.startsWith(base + path.sep))) {
      res.writeHead(404).end();
      return;
    }
    fs.stat(file, (err, st) => {
      if (err || !st.isFile()) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                           'Content-Length': st.size, 'Cache-Control': 'no-cache' });
      if (req.method === 'HEAD') res.end();
      else fs.createReadStream(file).pipe(res);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

module.exports = { serve };

if (require.main === module) {
  const root = process.argv[2] || 'build-web';
  const port = Number(process.argv[3] || process.env.PORT || 8000);
  serve(root, port).then((s) => {
    console.log('Serving ' + root + ' at http://127.0.0.1:' + s.address().port + '/ (Ctrl-C to stop)');
  }, (e) => { console.error('serve-web: ' + e.message); process.exit(1); });
}
