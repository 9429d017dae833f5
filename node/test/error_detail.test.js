'use strict';
// errorDetail: true: a failure whose reason the library knows carries that reason's errno name as
// .code (with .errno and .path), as fs errors do, and is still the SftpError of its kind. The
// codes come from the message catalogue's reasons, not from a list kept here.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const sftp = require('..');
const { CATALOGUE, detailedError } = require('../lib/errors');
const { startServer } = require('./servers');
const { temporaryFolder, connectTo } = require('./helpers');

let sshd;
let script;
before(async () => {
  [sshd, script] = await Promise.all([startServer('sshd'), startServer('script', 'status')]);
});
after(async () => { await Promise.all([sshd?.close(), script?.close()]); });

test('each reason of the catalogue gives its code', () => {
  assert.ok(CATALOGUE.reasons.length > 0);
  for (const reason of CATALOGUE.reasons) {
    const message = `cannot stat '/srv/a' ${reason.hint}`;
    const error = detailedError(message);
    assert.ok(error instanceof sftp.RemotePathError, reason.name);
    assert.equal(error.message, message);
    assert.equal(error.code, reason.errno || undefined, reason.name);
    if (reason.errno) assert.equal(error.path, '/srv/a');
    if (os.constants.errno[reason.errno] !== undefined) {
      assert.equal(error.errno, -os.constants.errno[reason.errno]);
    }
  }
  // A message's own guess is no reason.
  assert.equal(detailedError("cannot create remote file '/a' (permission denied?)"), null);
});

/** Runs call and checks that it rejects with kind, code, message and path. */
async function rejects(call, kind, code, message, errorPath) {
  await assert.rejects(call, (error) => {
    assert.ok(error instanceof kind, `${error.name}: ${error.message}`);
    assert.deepEqual([error.code, error.message, error.path], [code, message, errorPath]);
    return true;
  });
}

test('remote and local path failures carry ENOENT', async (t) => {
  const folder = temporaryFolder(t);
  const missing = path.join(folder, 'missing');
  const intoMissing = path.join(missing, 'f');
  const local = path.join(folder, 'local.bin');
  fs.writeFileSync(local, 'data');
  const session = await connectTo(sshd, { errorDetail: true });
  try {
    const cases = [
      [() => session.stat(missing), sftp.RemotePathError,
        `cannot stat '${missing}' (no such file)`, missing],
      [() => session.download(missing, `${local}.down`), sftp.RemotePathError,
        `cannot open remote file '${missing}' (no such file)`, missing],
      [() => session.upload(local, intoMissing), sftp.RemotePathError,
        `cannot create remote file '${intoMissing}' (no such file)`, intoMissing],
      [() => session.upload(missing, `${local}.up`), sftp.LocalPathError,
        `cannot read local file '${missing}' (no such file)`, missing],
      [() => session.download(local, intoMissing), sftp.LocalPathError,
        `cannot write local file '${intoMissing}' (no such file)`, intoMissing],
    ];
    for (const [call, kind, message, errorPath] of cases) {
      await rejects(call, kind, 'ENOENT', message, errorPath);
    }
    await assert.rejects(session.rename(missing, `${local}.moved`), (error) => {
      assert.deepEqual([error.code, error.path, error.dest], ['ENOENT', missing, `${local}.moved`]);
      return true;
    });
  } finally {
    await session.disconnect();
  }
  // Without the key: the message and the class as before, no code.
  const plain = await connectTo(sshd);
  try {
    await assert.rejects(plain.stat(missing), (error) => {
      assert.deepEqual([error.constructor, error.message, error.code],
                       [sftp.RemotePathError, `cannot stat '${missing}'`, undefined]);
      return true;
    });
  } finally {
    await plain.disconnect();
  }
});

test('a server\'s permission denied is EACCES', async () => {
  const session = await sftp.connect({
    host: script.host, port: script.port, user: script.user, password: script.password,
    knownHosts: null, errorDetail: true,
  });
  try {
    const cases = [
      [() => session.download('/refused-3', path.join(os.tmpdir(), 'never-written')),
        "cannot open remote file '/refused-3'"],
      [() => session.mkdir('/refused-3'), "cannot create directory '/refused-3'"],
      [() => session.delete('/refused-3'), "cannot delete '/refused-3'"],
      [() => session.chmod('/refused-3', 0o600), "cannot chmod '/refused-3'"],
    ];
    for (const [call, text] of cases) {
      await rejects(call, sftp.RemotePathError, 'EACCES', `${text} (permission denied)`,
                    '/refused-3');
    }
  } finally {
    await session.disconnect();
  }
});

test('a missing key file is no authentication failure', async (t) => {
  const key = path.join(temporaryFolder(t), 'no-key');
  const options = {
    host: sshd.host, port: sshd.port, user: sshd.user, privateKey: key,
    knownHosts: sshd.known_hosts,
  };
  await rejects(sftp.connect({ ...options, errorDetail: true }), sftp.LocalPathError, 'ENOENT',
                `cannot read private key file '${key}' (no such file)`, key);
  await assert.rejects(sftp.connect(options), sftp.AuthenticationFailed);
});
