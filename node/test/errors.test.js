'use strict';
// The error table: every message format has its kind, it mirrors the Python binding's table,
// and each format is one the library writes, so a changed message fails here.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { MESSAGE_KINDS, kindOf, errorFor } = require('../lib/errors');
const sftp = require('..');

const REPOSITORY = path.join(__dirname, '..', '..');
const ERROR_BUFFER_BYTES = 512;

const filled = (format) => format.replaceAll('%s', "/srv/a path's name").replaceAll('%d', '2222');

test('every message of the table has its kind, also when cut', () => {
  for (const [format, kind] of MESSAGE_KINDS) {
    assert.ok(kind === sftp.SftpError || kind.prototype instanceof sftp.SftpError, format);
    assert.equal(kindOf(filled(format)), kind, format);
    // The library cuts a message at its buffer: a long text must not change the kind of the
    // message, unless the part before it is also how a message of another kind starts.
    const pieces = format.split('%s');
    for (let place = 0; place < pieces.length - 1; place += 1) {
      const start = pieces.slice(0, place + 1).join('%s');
      if (MESSAGE_KINDS.some(([other, otherKind]) => other.startsWith(start) && otherKind !== kind)) {
        continue;
      }
      const values = pieces.slice(1).map((_, index) => (
        index === place ? 'p'.repeat(ERROR_BUFFER_BYTES) : "/srv/a path's name"));
      const message = pieces.reduce((text, piece, index) => text + values[index - 1] + piece)
        .replaceAll('%d', '2222');
      assert.equal(kindOf(message.slice(0, ERROR_BUFFER_BYTES - 1)), kind, format);
    }
  }
  assert.equal(kindOf('a message no library version writes'), null);
  assert.ok(errorFor('a message no library version writes', sftp.TransferFailed)
    instanceof sftp.TransferFailed);
  const unknown = errorFor('host 10.0.0.1:2222 is not in /home/ann/.ssh/known_hosts');
  assert.deepEqual([unknown.name, unknown.host, unknown.port, unknown.knownHosts],
                   ['HostKeyUnknown', '10.0.0.1', 2222, '/home/ann/.ssh/known_hosts']);
});

test('the table mirrors the Python binding\'s', () => {
  const python = execFileSync('/usr/bin/python3', ['-c',
    'import json, sys; sys.path.insert(0, sys.argv[1]); import tarnwick_sftp.errors as e; ' +
    'print(json.dumps([[text, kind.__name__] for text, kind in e.MESSAGE_KINDS]))',
    path.join(REPOSITORY, 'python')], { encoding: 'utf8' });
  assert.deepEqual(MESSAGE_KINDS.map(([format, kind]) => [format, kind.name]), JSON.parse(python));
});

test('every message of the table is one the library writes', () => {
  const sources = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(cpp|h)$/.test(entry.name)) sources.push(fs.readFileSync(file, 'utf8'));
    }
  };
  walk(path.join(REPOSITORY, 'src'));
  const text = sources.join('\n').replace(/%(ll|z)?[du]/g, '%d');
  const literals = new Set([...text.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((found) => found[1]));
  const missing = MESSAGE_KINDS.map(([format]) => format).filter((format) => !literals.has(format));
  assert.deepEqual(missing, []);
});
