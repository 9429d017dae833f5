'use strict';
// Calls in flight together: each call's result and message stay its own, although the library
// keeps one error message for the whole process.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const sftp = require('..');
const { startServer } = require('./servers');
const { connectTo, temporaryFolder } = require('./helpers');

// Rounds of the call under test while local listings keep running; on a library without the
// pairing most refused connects and about one listing in a hundred lost their message.
const CONNECT_ROUNDS = 40;
const LISTING_ROUNDS = 2000;
// Transfers run while local listings do; a binding that read a failed transfer's message from
// the error buffer lost it in about one round in ten.
const TRANSFER_ROUNDS = 300;

let sshd;
before(async () => { sshd = await startServer('sshd'); });
after(async () => { await sshd?.close(); });

function refusedAsUnknown(knownHosts) {
  return () => assert.rejects(connectTo(sshd, { knownHosts }), {
    name: 'HostKeyUnknown', message: `host 127.0.0.1:${sshd.port} is not in ${knownHosts}`,
  });
}

function listedLocally(folder, names) {
  return async () => {
    assert.deepEqual((await sftp.listLocal(folder)).map((entry) => entry.name).sort(), names);
  };
}

function refusedLocally(folder) {
  return () => assert.rejects(sftp.listLocal(folder), {
    name: 'LocalPathError', message: `cannot list local folder '${folder}'`,
  });
}

/** Makes call() rounds times, one after the other, while other() runs again and again until
 * then; both check their own outcome, and the first failure of either ends the test. */
async function runAgainst(rounds, call, other) {
  let done = false;
  const keepCalling = (async () => {
    try {
      while (!done) await other();
    } finally {
      done = true;
    }
  })();
  keepCalling.catch(() => {}); // awaited below
  try {
    for (let round = 0; round < rounds && !done; round += 1) await call();
  } finally {
    done = true;
    await keepCalling;
  }
}

for (const local of ['listed', 'refused']) {
  test(`a refused connect keeps its message while local listings run (${local})`, async (t) => {
    const folder = temporaryFolder(t);
    const knownHosts = path.join(folder, 'known_hosts');
    fs.writeFileSync(knownHosts, '');
    const other = local === 'listed' ? listedLocally(folder, ['..', 'known_hosts'])
      : refusedLocally(path.join(folder, 'missing'));
    await runAgainst(CONNECT_ROUNDS, refusedAsUnknown(knownHosts), other);
  });
}

test('a refused listing keeps its message while local listings run', async (t) => {
  const folder = temporaryFolder(t);
  fs.writeFileSync(path.join(folder, 'here'), '');
  const session = await connectTo(sshd);
  t.after(() => session.disconnect());
  const refused = () => assert.rejects(session.listDir('no/such/dir'), {
    name: 'RemotePathError', message: "cannot open remote directory 'no/such/dir'",
  });
  await runAgainst(LISTING_ROUNDS, refused, listedLocally(folder, ['..', 'here']));
});

for (const failing of ['remote', 'local']) {
  test(`a failed transfer keeps its message while local listings fail (${failing})`, async (t) => {
    const folder = temporaryFolder(t);
    const source = path.join(folder, 'source');
    fs.writeFileSync(source, 'data');
    const [remote, local, expected] = failing === 'remote'
      ? [path.join(folder, 'no-such-file'), path.join(folder, 'copy'), 'RemotePathError']
      : [source, path.join(folder, 'no-such-folder', 'copy'), 'LocalPathError'];
    const message = failing === 'remote' ? `cannot open remote file '${remote}'`
      : `cannot write local file '${local}'`;
    const session = await connectTo(sshd);
    t.after(() => session.disconnect());
    const refused = () => assert.rejects(session.download(remote, local),
      { name: expected, message });
    await runAgainst(TRANSFER_ROUNDS, refused, refusedLocally(path.join(folder, 'missing')));
  });
}
