'use strict';
// What the tests share: temporary folders, file digests, a session to the test sshd.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const sftp = require('..');

function temporaryFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-node-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function sha256Of(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

/** A sparse file: big enough that a transfer is still running at its first progress poll,
 * without costing disk. */
function sparseFile(file, size) {
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, size);
  return file;
}

/** A key-login session to sshd that checks its host key against its known_hosts file. */
function connectTo(sshd, options = {}) {
  return sftp.connect({
    host: sshd.host, port: sshd.port, user: sshd.user, privateKey: sshd.key_path,
    knownHosts: sshd.known_hosts, ...options,
  });
}

module.exports = { temporaryFolder, sha256Of, sparseFile, connectTo };
