'use strict';
// Transfers on koffi's worker thread: round trips over SFTP and SCP with progress, aborts, an
// event loop that keeps running, and calls queued behind a transfer.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const sftp = require('..');
const { startServer } = require('./servers');
const { connectTo, sha256Of, sparseFile, temporaryFolder } = require('./helpers');

const ROUND_TRIP_SIZE = 3 * 1024 * 1024 + 123;
const BIG_FILE_SIZE = 256 * 1024 * 1024;
const POLL_MS = 10;
const TICK_MS = 10;
// A loop blocked by a transfer would pause for the whole transfer; a responsive one never
// pauses for more than a small part of it, however loaded the machine.
const LONGEST_GAP_SHARE = 0.5;

let sshd;
let session;
before(async () => {
  sshd = await startServer('sshd');
  session = await connectTo(sshd);
});
after(async () => {
  await session?.disconnect();
  await sshd?.close();
});

function assertProgress(seen, direction, name, size) {
  assert.ok(seen.length > 0);
  const counts = seen.map((record) => record.transferred);
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'progress went backwards');
  const running = seen.slice(0, -1);
  for (const record of running) {
    assert.deepEqual([record.active, record.finished, record.direction, record.name, record.total],
                     [true, false, direction, name, size]);
  }
  const final = seen.at(-1);
  assert.deepEqual(final, {
    ...final, active: false, finished: true, cancelled: false, error: '', direction, name,
    transferred: size, total: size, percent: 100,
  });
}

for (const [protocol, mode, remoteMode] of [['sftp', undefined, '-rw-r--r--'],
                                            ['scp', 0o600, '-rw-------']]) {
  test(`a round trip over ${protocol} keeps the content and reports progress`, async (t) => {
    const folder = temporaryFolder(t);
    const source = path.join(folder, 'source.bin');
    fs.writeFileSync(source, require('node:crypto').randomBytes(ROUND_TRIP_SIZE));
    const remote = path.join(folder, 'remote.bin');
    const back = path.join(folder, 'back.bin');

    let seen = [];
    const final = await session.upload(source, remote, {
      protocol, mode, onProgress: (record) => seen.push(record), progressIntervalMs: POLL_MS,
    });
    assertProgress(seen, 'upload', 'source.bin', ROUND_TRIP_SIZE);
    assert.deepEqual(final, seen.at(-1));
    assert.equal(sha256Of(remote), sha256Of(source));
    assert.equal((await session.stat(remote)).mode, remoteMode);

    seen = [];
    await session.download(remote, back, {
      protocol, onProgress: (record) => seen.push(record), progressIntervalMs: POLL_MS,
    });
    assertProgress(seen, 'download', 'remote.bin', ROUND_TRIP_SIZE);
    assert.equal(sha256Of(back), sha256Of(source));
  });
}

test('an abort mid-download rejects with an AbortError and removes the partial file', async (t) => {
  const folder = temporaryFolder(t);
  const remote = sparseFile(path.join(folder, 'big.bin'), BIG_FILE_SIZE);
  const local = path.join(folder, 'partial.bin');
  const controller = new AbortController();
  const seen = [];
  const download = session.download(remote, local, {
    signal: controller.signal, progressIntervalMs: POLL_MS,
    onProgress: (record) => {
      seen.push(record);
      if (record.transferred > 0) controller.abort();
    },
  });
  await assert.rejects(download, (error) => {
    assert.equal(error.name, 'AbortError');
    assert.ok(error instanceof sftp.TransferCancelled);
    assert.equal(error.message, 'transfer cancelled');
    return true;
  });
  assert.equal(fs.existsSync(local), false);
  const final = seen.at(-1);
  assert.deepEqual([final.cancelled, final.finished, final.error], [true, true, 'cancelled']);
  assert.ok(final.transferred < BIG_FILE_SIZE);
  assert.ok((await session.log()).some((entry) => entry.line === `DOWNLOAD CANCELLED ${remote}`));
  // The session stays usable, and a signal aborted already stops a transfer before it starts.
  assert.equal((await session.stat(remote)).size, BIG_FILE_SIZE);
  await assert.rejects(session.download(remote, local, { signal: controller.signal }),
                       { name: 'AbortError' });
  assert.equal(fs.existsSync(local), false);
});

test('a progress callback that throws stops the transfer with its error', async (t) => {
  const folder = temporaryFolder(t);
  const remote = sparseFile(path.join(folder, 'big.bin'), BIG_FILE_SIZE);
  const local = path.join(folder, 'partial.bin');
  const failure = new Error('from the callback');
  await assert.rejects(session.download(remote, local, {
    progressIntervalMs: POLL_MS, onProgress: () => { throw failure; },
  }), (error) => error === failure);
  assert.equal(fs.existsSync(local), false);
});

test('the event loop keeps running during a transfer', async (t) => {
  const folder = temporaryFolder(t);
  const remote = sparseFile(path.join(folder, 'big.bin'), BIG_FILE_SIZE);
  const ticks = [];
  const timer = setInterval(() => ticks.push(performance.now()), TICK_MS);
  const started = performance.now();
  try {
    await session.download(remote, path.join(folder, 'copy.bin'));
  } finally {
    clearInterval(timer);
  }
  const ended = performance.now();
  const stamps = [started, ...ticks, ended];
  const longestGap = Math.max(...stamps.slice(1).map((stamp, index) => stamp - stamps[index]));
  assert.ok(ticks.length >= 3, `only ${ticks.length} ticks during the transfer`);
  assert.ok(longestGap < LONGEST_GAP_SHARE * (ended - started),
            `the loop paused ${longestGap} ms of ${ended - started} ms`);
});

test('calls made during a transfer wait their turn; local calls do not wait', async (t) => {
  const folder = temporaryFolder(t);
  const remote = sparseFile(path.join(folder, 'big.bin'), BIG_FILE_SIZE);
  const finished = [];
  const note = (name) => (value) => { finished.push(name); return value; };
  const download = session.download(remote, path.join(folder, 'copy.bin'))
    .then(note('download'));
  const stat = session.stat(remote).then(note('stat'));
  const listing = session.listDir(folder).then(note('listDir'));
  const local = sftp.listLocal(folder).then(note('listLocal'));
  const [, statResult, entries, localEntries] = await Promise.all([download, stat, listing, local]);
  assert.deepEqual(finished, ['listLocal', 'download', 'stat', 'listDir']);
  assert.equal(statResult.size, BIG_FILE_SIZE);
  assert.ok(entries.some((entry) => entry.name === 'copy.bin'));
  assert.ok(localEntries.some((entry) => entry.name === 'big.bin'));
});

test('protocol and mode are checked', async () => {
  await assert.rejects(session.download('a', 'b', { protocol: 'ftp' }), TypeError);
  await assert.rejects(session.upload('a', 'b', { mode: 0o600 }), TypeError);
  await assert.rejects(session.stat('a\0b'), TypeError);
});
