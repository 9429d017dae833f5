'use strict';
// The error classes: every kind of the library's message catalogue has its class, every message
// of the catalogue is classed by its kind, and the table mirrors the Python binding's.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { KIND_CLASSES, MESSAGE_KINDS, kindOf, errorFor } = require('../lib/errors');
const sftp = require('..');

const REPOSITORY = path.join(__dirname, '..', '..');
const ERROR_BUFFER_BYTES = 512;
const SAMPLE_VALUES = { text: "/srv/a path's name", number: '2222' };

// The data file the build writes beside the library.
const CATALOGUE = JSON.parse(fs.readFileSync(
  path.join(path.dirname(sftp.libraryPath), 'tarnwick-sftp-messages.json'), 'utf8'));

// The kinds of message each class is raised for: part of the package's interface.
const CLASS_KINDS = [
  [sftp.NotConnected, ['not_connected']],
  [sftp.ConnectFailed, ['configuration', 'connect', 'known_hosts']],
  [sftp.HostKeyUnknown, ['host_key_unknown']],
  [sftp.HostKeyChanged, ['host_key_changed']],
  [sftp.HostKeyError, ['host_key_revoked']],
  [sftp.AuthenticationFailed, ['authentication']],
  [sftp.RemotePathError, ['remote_path']],
  [sftp.LocalPathError, ['local_path']],
  [sftp.TransferCancelled, ['cancelled']],
  [sftp.TransferFailed, ['transfer_failed']],
];
const EXPECTED_CLASSES = Object.fromEntries(CLASS_KINDS.flatMap(([kindClass, kinds]) => (
  kinds.map((kind) => [kind, kindClass]))));

// The message's text with the given values, else sample ones of each value's type.
const filled = (message, values = message.arguments.map((argument) => SAMPLE_VALUES[argument.type])) =>
  message.pieces.reduce((text, piece, index) => text + values[index - 1] + piece);
// The message's format up to its value number end.
const formatStart = (message, end) => message.pieces.slice(0, end + 1).reduce(
  (text, piece, index) => text + message.arguments[index - 1].conversion + piece);

test('every kind of the catalogue has its class', () => {
  assert.deepEqual(Object.keys(KIND_CLASSES).sort(), [...CATALOGUE.kinds].sort());
  assert.deepEqual(KIND_CLASSES, EXPECTED_CLASSES);
  assert.deepEqual(MESSAGE_KINDS, CATALOGUE.messages.map((message) => [message.format,
                                                                      EXPECTED_CLASSES[message.kind]]));
});

test('every message of the catalogue has its kind, also when cut', () => {
  for (const message of CATALOGUE.messages) {
    const kind = EXPECTED_CLASSES[message.kind];
    assert.ok(kind.prototype instanceof sftp.SftpError, message.id);
    assert.equal(kindOf(filled(message)), kind, message.id);
    // The library cuts a message at its buffer: a long text must not change the kind of the
    // message, unless the part before it is also how a message of another kind starts.
    message.arguments.forEach((argument, place) => {
      if (argument.type !== 'text') return;
      const start = formatStart(message, place);
      if (CATALOGUE.messages.some((other) => other.format.startsWith(start)
                                  && EXPECTED_CLASSES[other.kind] !== kind)) {
        return;
      }
      const values = message.arguments.map((other, index) => (
        index === place ? 'p'.repeat(ERROR_BUFFER_BYTES) : SAMPLE_VALUES[other.type]));
      assert.equal(kindOf(filled(message, values).slice(0, ERROR_BUFFER_BYTES - 1)), kind,
                   message.id);
    });
  }
  assert.equal(kindOf('a message no library version writes'), null);
  assert.ok(errorFor('a message no library version writes', sftp.TransferFailed)
    instanceof sftp.TransferFailed);
});

test('a host-key message names the host and the file', () => {
  const values = { host: '10.0.0.1', port: '2222', known_hosts: '/home/ann/.ssh/known_hosts' };
  const hostKeyMessages = CATALOGUE.messages.filter((message) => (
    EXPECTED_CLASSES[message.kind] === sftp.HostKeyError
    || EXPECTED_CLASSES[message.kind].prototype instanceof sftp.HostKeyError));
  assert.ok(hostKeyMessages.length > 0);
  for (const message of hostKeyMessages) {
    const error = errorFor(filled(message, message.arguments.map(({ name }) => values[name])));
    const namesFile = message.arguments.some(({ name }) => name === 'known_hosts');
    assert.deepEqual([error.name, error.host, error.port, error.knownHosts],
                     [EXPECTED_CLASSES[message.kind].name, '10.0.0.1', 2222,
                      namesFile ? values.known_hosts : null], message.id);
  }
});

test('the table mirrors the Python binding\'s', () => {
  const python = execFileSync('/usr/bin/python3', ['-c',
    'import json, sys; sys.path.insert(0, sys.argv[1]); import tarnwick_sftp.errors as e; ' +
    'print(json.dumps([[text, kind.__name__] for text, kind in e.MESSAGE_KINDS]))',
    path.join(REPOSITORY, 'python')], { encoding: 'utf8' });
  assert.deepEqual(MESSAGE_KINDS.map(([format, kind]) => [format, kind.name]), JSON.parse(python));
});
