'use strict';
// The package as an app installs it: npm pack, npm install of the tarball into an empty folder,
// then the README's example against the test sshd with no variable set. Packs the package the plain
// build assembles (TARNWICK_NODE_PACKAGE names its folder); the source folder alone refuses.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { knownHostsLine, startServer } = require('./servers');
const { temporaryFolder } = require('./helpers');

const SOURCE = path.join(__dirname, '..');
const PACKAGE = process.env.TARNWICK_NODE_PACKAGE;
const README = path.join(SOURCE, '..', 'README.md');
const LIBRARY_FILE_NAME = 'tarnwick-libssh2-sftp-client-transfer.so';
const CATALOGUE_FILE_NAME = 'tarnwick-sftp-messages.json';
const NPM_TIMEOUT_MS = 240000;
const EXAMPLE_FILE_SIZE = 300 * 1024;

let sshd;
before(async () => { sshd = await startServer('sshd'); });
after(async () => { await sshd?.close(); });

/** No variable that points at the source tree or at another copy of the library. */
function cleanEnvironment(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const name of ['TARNWICK_SFTP_LIBRARY', 'NODE_PATH', 'LD_PRELOAD']) delete env[name];
  return env;
}

function npm(args, cwd, env = cleanEnvironment()) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
                      { cwd, env, encoding: 'utf8', timeout: NPM_TIMEOUT_MS });
}

function readmeExample() {
  const text = fs.readFileSync(README, 'utf8');
  const section = text.slice(text.indexOf('\n## Node and Electron\n'));
  return /```js\n(.*?)```/s.exec(section)[1];
}

test('npm pack makes a tarball that installs into an empty folder and runs the README example',
     async (t) => {
  assert.ok(fs.existsSync(path.join(PACKAGE, 'lib', LIBRARY_FILE_NAME)), 'build the library first');
  const work = temporaryFolder(t);
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], PACKAGE));
  const files = packed.files.map((file) => file.path);
  for (const expected of ['package.json', 'index.js', 'index.d.ts', `lib/${LIBRARY_FILE_NAME}`,
                          `lib/${CATALOGUE_FILE_NAME}`, 'examples/transfer.mjs']) {
    assert.ok(files.includes(expected), `${expected} is not in the tarball`);
  }
  assert.ok(!files.some((file) => file.startsWith('test/')), 'the tests are in the tarball');
  // The build copies a changed file again and drops one that left the source.
  const built = [`lib/${LIBRARY_FILE_NAME}`, `lib/${CATALOGUE_FILE_NAME}`];
  for (const file of files.filter((name) => !built.includes(name))) {
    const [packaged, original] = [PACKAGE, SOURCE].map((root) =>
      fs.readFileSync(path.join(root, file)));
    assert.ok(packaged.equals(original), `${file} is not the source's`);
  }

  const app = path.join(work, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), '{"name": "app", "private": true}\n');
  npm(['install', '--prefer-offline', path.join(work, packed.filename)], app);

  const home = path.join(work, 'home');
  fs.mkdirSync(path.join(home, '.ssh'), { recursive: true });
  fs.writeFileSync(path.join(home, '.ssh', 'known_hosts'),
                   knownHostsLine(sshd.host, sshd.port, sshd.host_key_line));
  const remote = path.join(work, 'big.iso');
  fs.writeFileSync(remote, crypto.randomBytes(EXAMPLE_FILE_SIZE));
  const local = path.join(work, 'copy.iso');
  let code = readmeExample();
  for (const [placeholder, value] of [
    ['files.example.org', sshd.host], ['port: 22', `port: ${sshd.port}`],
    ['/home/ann/.ssh/id_ed25519', sshd.key_path], ["'ann'", JSON.stringify(sshd.user)],
    ["'/tmp/big.iso'", JSON.stringify(local)], ["'big.iso'", JSON.stringify(remote)]]) {
    assert.ok(code.includes(placeholder), placeholder);
    code = code.replace(placeholder, value);
  }
  fs.writeFileSync(path.join(app, 'example.mjs'), code);
  const output = execFileSync(process.execPath, ['example.mjs'], {
    cwd: app, env: cleanEnvironment({ HOME: home }), encoding: 'utf8', timeout: NPM_TIMEOUT_MS,
  });
  assert.ok(output.includes('100 %'), output);
  assert.ok(fs.readFileSync(local).equals(fs.readFileSync(remote)));
});

test('npm pack of the source folder alone refuses: the library is missing', (t) => {
  const work = temporaryFolder(t);
  fs.copyFileSync(path.join(SOURCE, 'package.json'), path.join(work, 'package.json'));
  assert.throws(() => npm(['pack', '--pack-destination', work], work),
                (error) => error.stderr.includes('npm pack ./build/node-package'));
  assert.deepEqual(fs.readdirSync(work), ['package.json']);
});
