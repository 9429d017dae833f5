'use strict';
// Several sessions in one process, each in a copy of the library of its own: three sessions on
// two servers at once, with downloads in parallel; closing one leaves the others working, and no
// copy of the library is left on disk.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const sftp = require('..');
const { startServer } = require('./servers');
const { connectTo, sparseFile, temporaryFolder } = require('./helpers');

// Sparse: big enough that three transfers are still running when the last one starts.
const TRANSFER_SIZE = 512 * 1024 * 1024;
const COPY_PREFIX = 'tarnwick-sftp-';

let servers;
before(async () => { servers = await Promise.all([startServer('sshd'), startServer('sshd')]); });
after(async () => { await Promise.all((servers ?? []).map((server) => server.close())); });

function copyFolders() {
  return fs.readdirSync(os.tmpdir()).filter((name) => name.startsWith(COPY_PREFIX)).sort();
}

/** The library files this process has mapped, by path. */
function loadedCopies() {
  const lines = fs.readFileSync('/proc/self/maps', 'utf8').split('\n');
  return new Set(lines.filter((line) => line.includes('tarnwick-libssh2-sftp-client-transfer'))
    .map((line) => line.split(/\s+/).slice(5).join(' ')));
}

test('three sessions on two servers transfer in parallel; closing one leaves the others',
     async (t) => {
  const foldersBefore = copyFolders();
  const folder = temporaryFolder(t);
  const [a, b] = servers;
  const sessions = [await connectTo(a), await connectTo(b), await connectTo(a)];
  t.after(() => Promise.all(sessions.map((session) => session.disconnect())));
  assert.deepEqual((await Promise.all(sessions.map((s) => s.info()))).map((info) => info.port),
                   [a.port, b.port, a.port]);
  assert.ok(loadedCopies().size >= 3);

  const started = [null, null, null];
  const ended = [null, null, null];
  await Promise.all(sessions.map(async (session, index) => {
    const source = sparseFile(path.join(folder, `source${index}.bin`), TRANSFER_SIZE);
    fs.writeFileSync(source, String(index), { flag: 'r+' });
    const copy = path.join(folder, `copy${index}.bin`);
    await session.download(source, copy, {
      progressIntervalMs: 10,
      onProgress: (record) => { if (record.active && started[index] === null) started[index] = Date.now(); },
    });
    ended[index] = Date.now();
    assert.equal(fs.statSync(copy).size, TRANSFER_SIZE);
    const head = Buffer.alloc(1);
    const fd = fs.openSync(copy, 'r');
    fs.readSync(fd, head, 0, 1, 0);
    fs.closeSync(fd);
    assert.equal(head.toString(), String(index));
    fs.unlinkSync(copy);
  }));
  // All three ran at once: each had begun before any had ended.
  assert.ok(Math.max(...started) <= Math.min(...ended), `${started} ${ended}`);

  await sessions[1].disconnect();
  assert.equal(sessions[1].isConnected, false);
  await assert.rejects(sessions[1].stat(folder), sftp.NotConnected);
  for (const session of [sessions[0], sessions[2]]) {
    assert.ok(session.isConnected);
    assert.deepEqual((await session.listDir(folder)).map((e) => e.name).sort(),
                     ['source0.bin', 'source1.bin', 'source2.bin']);
  }
  await Promise.all(sessions.map((session) => session.disconnect()));
  assert.deepEqual(copyFolders(), foldersBefore);
  for (const file of loadedCopies()) {
    // A copy still mapped has lost its file; the library the tests load from the build stays.
    const inCopyFolder = file.startsWith(path.join(os.tmpdir(), COPY_PREFIX));
    assert.ok(!inCopyFolder || file.endsWith('(deleted)'), file);
  }
});
