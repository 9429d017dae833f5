'use strict';
// Sessions against real servers: parsed results, management, one session per process, an error
// of each kind, host keys, listings too large for the library's result buffer.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { after, before, test } = require('node:test');
const sftp = require('..');
const { knownHostsLine, startServer } = require('./servers');
const { connectTo, temporaryFolder } = require('./helpers');

const LONG_NAME_LENGTH = 250;
// Enough entries with long names that the listing overflows the library's 512 KiB buffer.
const OVERFLOWING_ENTRIES = 1800;

let sshd;
before(async () => { sshd = await startServer('sshd'); });
after(async () => { await sshd?.close(); });

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/** Makes entries empty files with long names in folder. */
function fillFolder(folder, entries) {
  for (let number = 0; number < entries; number += 1) {
    fs.closeSync(fs.openSync(path.join(folder, String(number).padEnd(LONG_NAME_LENGTH, 'x')), 'w'));
  }
}

test('listing, stat, realpath and info are parsed', async (t) => {
  const folder = temporaryFolder(t);
  fs.writeFileSync(path.join(folder, 'a.txt'), 'abc');
  fs.chmodSync(path.join(folder, 'a.txt'), 0o640);
  fs.mkdirSync(path.join(folder, 'sub'), 0o750);
  const st = fs.statSync(path.join(folder, 'a.txt'));

  const session = await connectTo(sshd, { fingerprint: sshd.fingerprint });
  assert.ok(session.isConnected);
  const info = await session.info();
  assert.deepEqual([info.connected, info.auth, info.fingerprint, info.port, info.user],
                   [true, 'publickey', sshd.fingerprint, sshd.port, sshd.user]);
  const entries = Object.fromEntries((await session.listDir(folder)).map((e) => [e.name, e]));
  assert.deepEqual(Object.keys(entries).sort(), ['a.txt', 'sub']);
  assert.deepEqual(entries['a.txt'], {
    name: 'a.txt', isDir: false, size: 3, mtime: Math.floor(st.mtimeMs / 1000),
    mode: '-rw-r-----', uid: st.uid, gid: st.gid, stMode: st.mode,
  });
  assert.equal(entries.sub.mode, 'drwxr-x---');
  assert.equal((await session.stat(path.join(folder, 'sub'))).name, path.join(folder, 'sub'));
  assert.equal(await session.realpath(`${folder}/sub/..`), fs.realpathSync(folder));
  assert.equal(await session.realpath(), info.home);

  await session.mkdir(`${folder}/new`);
  await session.rename(`${folder}/new`, `${folder}/renamed ✓`);
  await session.chmod(`${folder}/renamed ✓`, 0o700);
  assert.equal((await session.stat(`${folder}/renamed ✓`)).mode, 'drwx------');
  await session.rmdir(`${folder}/renamed ✓`);
  await session.delete(`${folder}/a.txt`);
  assert.deepEqual((await sftp.listLocal(folder)).map((e) => e.name).sort(), ['..', 'sub']);
  const lines = (await session.log()).map((entry) => entry.line);
  assert.ok(lines.includes(`RMDIR ${folder}/renamed ✓`));
  await session.clearLog();
  assert.deepEqual(await session.log(), []);

  await session.disconnect();
  assert.equal(session.isConnected, false);
  await assert.rejects(session.listDir(folder), sftp.NotConnected);
  await session.disconnect(); // again: nothing to do
});

test('a session beyond the limit is refused and leaves the others open', async (t) => {
  const folder = temporaryFolder(t);
  const limit = sftp.sessionLimit();
  sftp.setSessionLimit(2);
  t.after(() => sftp.setSessionLimit(limit));
  const first = await connectTo(sshd);
  const second = await connectTo(sshd);
  await assert.rejects(connectTo(sshd), (error) => error instanceof sftp.TooManySessions &&
    error instanceof sftp.ConnectFailed && error.message ===
    '2 sessions are open in this process, the limit: close one first, or raise the limit ' +
    'with setSessionLimit()');
  assert.ok(first.isConnected && second.isConnected);
  assert.ok((await first.stat(folder)).isDir);
  await first.disconnect();
  const third = await connectTo(sshd); // once one is closed
  assert.ok((await third.stat(folder)).isDir);
  assert.ok((await second.stat(folder)).isDir);
  await third.disconnect();
  await second.disconnect();
  assert.equal((await second.info()).connected, false);
});

test('each kind of failure is its own error class with the library message', async (t) => {
  const folder = temporaryFolder(t);
  const missing = path.join(folder, 'missing');
  const closedPort = await freePort();
  const cases = [
    [() => sftp.connect({ host: '127.0.0.1', port: closedPort, user: 'x', knownHosts: null }),
     sftp.ConnectFailed, `cannot connect to 127.0.0.1:${closedPort}`],
    [() => connectTo(sshd, { user: 'nobody-here' }), sftp.AuthenticationFailed,
     "authentication failed for user 'nobody-here' (publickey)"],
    [() => connectTo(sshd, { knownHosts: null, fingerprint: Array(20).fill('00').join(':') }),
     sftp.HostKeyChanged,
     `host key of 127.0.0.1:${sshd.port} does not match the expected fingerprint`],
    [() => sftp.listLocal(missing), sftp.LocalPathError, `cannot list local folder '${missing}'`],
  ];
  for (const [call, kind, message] of cases) {
    await assert.rejects(call(), (error) => {
      assert.ok(error instanceof kind && error instanceof sftp.SftpError, error.stack);
      assert.deepEqual([error.name, error.message], [kind.name, message]);
      return true;
    });
  }
  const session = await connectTo(sshd);
  t.after(() => session.disconnect());
  const sessionCases = [
    [() => session.stat(missing), sftp.RemotePathError, `cannot stat '${missing}'`],
    [() => session.rmdir(missing), sftp.RemotePathError,
     `cannot remove directory '${missing}' (is it empty?)`],
    [() => session.download(missing, `${folder}/x`), sftp.RemotePathError,
     `cannot open remote file '${missing}'`],
    [() => session.upload(missing, `${folder}/x`), sftp.LocalPathError,
     `cannot read local file '${missing}'`],
    [() => session.download(__filename, `${missing}/x`), sftp.LocalPathError,
     `cannot write local file '${missing}/x'`],
  ];
  for (const [call, kind, message] of sessionCases) {
    await assert.rejects(call(), { name: kind.name, message });
  }
});

test('a transfer the server breaks off is a TransferFailed', async (t) => {
  const server = await startServer('script', 'read_fail');
  t.after(() => server.close());
  fs.writeFileSync(path.join(server.root, 'data.bin'), Buffer.alloc(256 * 1024, 7));
  const folder = temporaryFolder(t);
  const session = await sftp.connect({
    host: server.host, port: server.port, user: server.user, password: server.password,
    fingerprint: server.fingerprint, knownHosts: null,
  });
  t.after(() => session.disconnect());
  assert.equal((await session.info()).auth, 'password');
  await assert.rejects(session.download('/data.bin', path.join(folder, 'copy.bin')),
                       { name: 'TransferFailed', message: "remote read failed for '/data.bin'" });
});

test('a listing the server breaks off is a RemotePathError', async (t) => {
  // The server sends two of the five names, then an entry cut off by its packet.
  const server = await startServer('script', 'hostile_tree', '2');
  t.after(() => server.close());
  fs.mkdirSync(path.join(server.root, 'cut'));
  for (const name of 'abcde') fs.writeFileSync(path.join(server.root, 'cut', name), 'x');
  const session = await sftp.connect({
    host: server.host, port: server.port, user: server.user, password: server.password,
    fingerprint: server.fingerprint, knownHosts: null,
  });
  t.after(() => session.disconnect());
  for (const incomplete of ['warn', 'raise', 'ignore']) {
    await assert.rejects(session.listDir('/cut', { incomplete }), {
      name: 'RemotePathError', message: "cannot read remote directory '/cut' to its end",
    });
  }
});

test('a folder larger than a page is listed whole, each entry once', async (t) => {
  const folder = temporaryFolder(t);
  fillFolder(folder, OVERFLOWING_ENTRIES);
  const session = await connectTo(sshd);
  t.after(() => session.disconnect());
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning);
  process.on('warning', onWarning);
  try {
    // Other calls asked for meanwhile wait: a call between two pages would restart the listing.
    const [listed, , alsoListed] = await Promise.all([
      session.listDir(folder), session.stat(folder), session.listDir(folder, { incomplete: 'raise' }),
    ]);
    for (const entries of [listed, alsoListed]) {
      assert.deepEqual(entries.map((entry) => entry.name).sort(), fs.readdirSync(folder).sort());
    }
    await new Promise((resolve) => setImmediate(resolve));
  } finally {
    process.off('warning', onWarning);
  }
  assert.deepEqual(warnings, []);
});

// A folder path so long that the library's "LIST <path> (<n> entries)" log line loses its count,
// which once left such a listing unproven.
const LONG_PATH_LENGTH = 240;
const PATH_COMPONENT = 'd'.repeat(60);

test('a big folder under a long path is listed whole', async (t) => {
  let folder = temporaryFolder(t);
  while (folder.length < LONG_PATH_LENGTH) folder = path.join(folder, PATH_COMPONENT);
  fs.mkdirSync(folder, { recursive: true });
  fillFolder(folder, OVERFLOWING_ENTRIES);
  const session = await connectTo(sshd);
  t.after(() => session.disconnect());
  assert.equal((await session.listDir(folder)).length, OVERFLOWING_ENTRIES);
});

function treeOf(root) {
  const out = {};
  for (const entry of fs.readdirSync(root, { recursive: true })) {
    const at = path.join(root, entry);
    out[entry] = fs.lstatSync(at).isDirectory() ? null : fs.readFileSync(at, 'latin1');
  }
  return out;
}

test('recursive copies a folder both ways; without it a folder is refused', async (t) => {
  const base = temporaryFolder(t);
  const source = path.join(base, 'source');
  fs.mkdirSync(path.join(source, 'a', 'b'), { recursive: true });
  fs.mkdirSync(path.join(source, 'empty'));
  fs.writeFileSync(path.join(source, 'top.txt'), 'top');
  fs.writeFileSync(path.join(source, 'a', 'one'), '1'.repeat(70000));
  fs.writeFileSync(path.join(source, 'a', 'b', 'two'), '');
  fs.symlinkSync('top.txt', path.join(source, 'link'));
  const remote = path.join(base, 'remote');
  const back = path.join(base, 'back');
  const session = await connectTo(sshd);
  t.after(() => session.disconnect());

  await assert.rejects(session.upload(source, remote), { name: 'LocalPathError' });
  assert.equal(fs.existsSync(remote), false);
  const up = await session.upload(source, remote, { recursive: true });
  assert.deepEqual([up.filesDone, up.filesTotal, up.filesSkipped, up.name], [3, 3, 1, 'source']);
  await assert.rejects(session.download(remote, back), { name: 'RemotePathError' });
  assert.equal(fs.existsSync(back), false);
  const down = await session.download(remote, back, { recursive: true });
  assert.deepEqual([down.filesDone, down.transferred], [3, 70003]);

  const expected = treeOf(source);
  delete expected.link; // links are skipped, not followed
  assert.deepEqual(treeOf(remote), expected);
  assert.deepEqual(treeOf(back), expected);
});

// Host-key checking against a known_hosts file.

test('an unknown host is refused with its key, then accepted', async (t) => {
  const folder = temporaryFolder(t);
  const knownHosts = path.join(folder, 'known_hosts');
  fs.writeFileSync(knownHosts, '');
  const error = await connectTo(sshd, { knownHosts }).catch((e) => e);
  assert.ok(error instanceof sftp.HostKeyUnknown);
  assert.deepEqual(
    [error.message, error.host, error.port, error.knownHosts, error.keyType, error.fingerprintSha256],
    [`host 127.0.0.1:${sshd.port} is not in ${knownHosts}`, '127.0.0.1', sshd.port, knownHosts,
     sshd.host_key_type, sshd.fingerprint_sha256]);

  const session = await connectTo(sshd, {
    knownHosts, acceptNewHostKey: true, fingerprint: error.fingerprintSha256,
  });
  assert.equal((await session.info()).fingerprintSha256, sshd.fingerprint_sha256);
  await session.disconnect();
  await (await connectTo(sshd, { knownHosts })).disconnect();
});

test('a changed host key is refused', async (t) => {
  const folder = temporaryFolder(t);
  const knownHosts = path.join(folder, 'known_hosts');
  const notTheHostKey = fs.readFileSync(`${sshd.key_path}.pub`, 'utf8');
  fs.writeFileSync(knownHosts, knownHostsLine(sshd.host, sshd.port, notTheHostKey));
  await assert.rejects(connectTo(sshd, { knownHosts }), {
    name: 'HostKeyChanged', knownHosts, keyType: sshd.host_key_type,
    fingerprintSha256: sshd.fingerprint_sha256,
    message: `host key of 127.0.0.1:${sshd.port} has changed: it does not match ${knownHosts}`,
  });
});

test('knownHosts defaults to the user\'s file', async (t) => {
  const home = temporaryFolder(t);
  const userFile = path.join(home, '.ssh', 'known_hosts');
  fs.mkdirSync(path.dirname(userFile));
  const savedHome = process.env.HOME;
  process.env.HOME = home;
  t.after(() => { process.env.HOME = savedHome; });
  const options = { host: sshd.host, port: sshd.port, user: sshd.user, privateKey: sshd.key_path };
  fs.writeFileSync(userFile, knownHostsLine(sshd.host, sshd.port, sshd.host_key_line));
  await (await sftp.connect(options)).disconnect();
  const notTheHostKey = fs.readFileSync(`${sshd.key_path}.pub`, 'utf8');
  fs.writeFileSync(userFile, knownHostsLine(sshd.host, sshd.port, notTheHostKey));
  await assert.rejects(sftp.connect(options), { name: 'HostKeyChanged', knownHosts: userFile });
});

test('a key held in memory logs in', async () => {
  const options = {
    host: sshd.host, port: sshd.port, user: sshd.user, knownHosts: sshd.known_hosts,
    privateKeyData: fs.readFileSync(sshd.key_path, 'utf8'),
  };
  const session = await sftp.connect(options);
  assert.equal((await session.info()).auth, 'publickey');
  await session.disconnect();
});

for (const keepDots of [false, true]) {
  test(`listings leave out the dot entries (keepDots: ${keepDots}) and give an integer mode`,
       async (t) => {
    const folder = temporaryFolder(t);
    fs.writeFileSync(path.join(folder, 'a.txt'), 'abc');
    fs.chmodSync(path.join(folder, 'a.txt'), 0o640);
    fs.mkdirSync(path.join(folder, 'sub'), 0o750);
    fs.symlinkSync('a.txt', path.join(folder, 'link'));
    const warnings = [];
    const onWarning = (warning) => warnings.push(warning);
    process.on('warning', onWarning);
    const session = await connectTo(sshd);
    try {
      const entries = Object.fromEntries(
        (await session.listDir(folder, { keepDots })).map((e) => [e.name, e]));
      assert.deepEqual(Object.keys(entries).sort(),
                       keepDots ? ['..', 'a.txt', 'link', 'sub'] : ['a.txt', 'link', 'sub']);
      for (const name of ['a.txt', 'sub', 'link']) {
        assert.equal(entries[name].stMode, fs.lstatSync(path.join(folder, name)).mode & ~0o7000);
      }
      assert.equal(entries.sub.stMode & fs.constants.S_IFMT, fs.constants.S_IFDIR);
    } finally {
      await session.disconnect();
      await new Promise((resolve) => setImmediate(resolve));
      process.off('warning', onWarning);
    }
    assert.deepEqual(warnings, []); // the listing is whole, though entries are left out
  });
}

test('exists, mkdir with parents and removeTree', async (t) => {
  const folder = temporaryFolder(t);
  fs.writeFileSync(path.join(folder, 'file'), 'x');
  fs.symlinkSync('missing', path.join(folder, 'dangling'));
  const outside = path.join(folder, 'outside');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'kept.txt'), 'kept');
  const session = await connectTo(sshd);
  t.after(() => session.disconnect());
  for (const [name, expected] of [['file', true], ['.', true], ['missing', false],
                                  ['dangling', false]]) {
    assert.equal(await session.exists(path.join(folder, name)), expected, name);
  }
  const deep = path.join(folder, 'a', 'b', 'c');
  await assert.rejects(session.mkdir(deep), sftp.RemotePathError);
  await session.mkdir(deep, { parents: true });
  assert.ok(fs.statSync(deep).isDirectory());
  await session.mkdir(deep, { parents: true }); // already there, as mkdir -p
  await assert.rejects(session.mkdir(path.join(folder, 'file', 'sub'), { parents: true }),
                       sftp.RemotePathError);

  fs.writeFileSync(path.join(deep, 'f.txt'), 'f');
  fs.writeFileSync(path.join(folder, 'a', 'g.txt'), 'g');
  fs.symlinkSync(outside, path.join(folder, 'a', 'b', 'link'));
  await session.removeTree(path.join(folder, 'a'));
  assert.ok(!fs.existsSync(path.join(folder, 'a')));
  assert.equal(fs.readFileSync(path.join(outside, 'kept.txt'), 'utf8'), 'kept'); // not followed
  await session.mkdir(deep, { parents: true });
  await session.rmdir(path.join(folder, 'a'), { recursive: true });
  assert.ok(!fs.existsSync(path.join(folder, 'a')));
  await assert.rejects(session.removeTree(path.join(folder, 'a')), sftp.RemotePathError);
});
