'use strict';
// resume, preserve and retries: a cancel that is a pause, a transfer that survives a dropped link
// by connecting again and going on, and kept times and modes, against sshd.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const sftp = require('..');
const { knownHostsLine, startServer } = require('./servers');
const { connectTo, sha256Of, temporaryFolder } = require('./helpers');
const { startDelayingRelay } = require('./delaying_relay');
const { startRelay } = require('./relay');

const FILE_SIZE = 32 * 1024 * 1024;
const PAUSE_AFTER = 1024 * 1024;
const POLL_MS = 10;

let sshd;
before(async () => { sshd = await startServer('sshd'); });
after(async () => { await sshd?.close(); });

function sourceFile(t) {
  const folder = temporaryFolder(t);
  const source = path.join(folder, 'source.bin');
  fs.writeFileSync(source, crypto.randomBytes(FILE_SIZE));
  return { folder, source, copy: path.join(folder, 'copy.bin') };
}

async function resumeLines(session, destination) {
  return (await session.log()).map((entry) => entry.line)
    .filter((line) => line.startsWith(`RESUME ${destination} at `));
}

for (const upload of [false, true]) {
  const way = upload ? 'upload' : 'download';
  const aWay = upload ? 'an upload' : 'a download';

  test(`a cancelled ${way} with resume is a pause`, async (t) => {
    const { source, copy } = sourceFile(t);
    const session = await connectTo(sshd);
    t.after(() => session.disconnect());
    const transfer = (options) => (upload ? session.upload(source, copy, options)
      : session.download(source, copy, options));
    const controller = new AbortController();
    await assert.rejects(transfer({
      resume: true, signal: controller.signal, progressIntervalMs: POLL_MS,
      onProgress: (record) => { if (record.transferred >= PAUSE_AFTER) controller.abort(); },
    }), sftp.TransferCancelled);
    const kept = fs.statSync(copy).size;
    assert.ok(kept > 0 && kept < FILE_SIZE, `kept ${kept}`);
    const final = await transfer({ resume: true });
    assert.equal(final.transferred, FILE_SIZE);
    assert.equal(sha256Of(copy), sha256Of(source));
    assert.deepEqual((await resumeLines(session, copy)).at(-1),
                     `RESUME ${copy} at ${kept} (tail matches)`);
  });

  test(`${aWay} with retries connects again and resumes after two cuts`, async (t) => {
    const { folder, source, copy } = sourceFile(t);
    const relay = await startRelay(sshd.port, [FILE_SIZE / 3, FILE_SIZE / 3]);
    t.after(() => relay.close());
    // A long link, so that a large copy stripes.
    const link = await startDelayingRelay(relay.port);
    t.after(() => link.close());
    const knownHosts = path.join(folder, 'known_hosts');
    fs.writeFileSync(knownHosts, knownHostsLine('127.0.0.1', link.port, sshd.host_key_line));
    const session = await connectTo(sshd, { port: link.port, knownHosts, timeoutMs: 5000 });
    t.after(() => session.disconnect());
    const options = { retries: 3, retryBackoffMs: 10 };
    const final = await (upload ? session.upload(source, copy, options)
      : session.download(source, copy, options));
    assert.deepEqual([relay.cuts, relay.accepted], [2, 3]);
    assert.equal(final.error, '');
    assert.equal(sha256Of(copy), sha256Of(source));
    const resumed = await resumeLines(session, copy);
    // The first attempt asked for no resume, so a large upload went over several channels; cut
    // mid-stripe, it left a file of the whole size, which the first retry copied afresh. Each
    // later retry resumed.
    assert.equal(resumed.length, 2);
    assert.match(resumed[0], upload ? /\(partial not shorter\)$/ : /\(tail matches\)$/);
    assert.match(resumed[1], /\(tail matches\)$/);
  });

  test(`${aWay} with preserve keeps times and mode`, async (t) => {
    const folder = temporaryFolder(t);
    const source = path.join(folder, 'a.txt');
    const copy = path.join(folder, 'b.txt');
    fs.writeFileSync(source, 'kept');
    fs.chmodSync(source, 0o604);
    fs.utimesSync(source, 981173106, 981176706);
    const session = await connectTo(sshd);
    t.after(() => session.disconnect());
    await (upload ? session.upload(source, copy, { preserve: true })
      : session.download(source, copy, { preserve: true }));
    const st = fs.statSync(copy);
    assert.deepEqual([Math.trunc(st.mtimeMs / 1000), st.mode & 0o7777], [981176706, 0o604]);
  });
}
