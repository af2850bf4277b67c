// Reads the files of a scan whole, in the order of the walk, as far ahead as
// the engine's worker allows, and hands each over as it comes. It runs beside
// that worker, so files are read while the engine works (a worker busy in
// the engine would not move its own reads on). Files larger than `whole`
// are left to the engine, which reads them in slices.
'use strict';

let scan = null; // { serial, files, whole, next, until, reading }

function pump() {
  while (scan && scan.reading < 8 && scan.next < scan.files.length && scan.next < scan.until) {
    const s = scan, index = s.next++, blob = s.files[index];
    if (blob.size > s.whole) {
      postMessage({ serial: s.serial, index, bytes: null });
      continue;
    }
    s.reading++;
    blob.arrayBuffer().then(
      (bytes) => postMessage({ serial: s.serial, index, bytes }, [bytes]),
      () => postMessage({ serial: s.serial, index, bytes: null }))
      .finally(() => { s.reading--; pump(); });
  }
}

onmessage = (event) => {
  const m = event.data;
  if (m.type === 'files') scan = { serial: m.serial, files: m.files, whole: m.whole, next: 0, until: 0, reading: 0 };
  else if (m.type === 'until' && scan && scan.serial === m.serial) scan.until = Math.max(scan.until, m.until);
  pump();
};
