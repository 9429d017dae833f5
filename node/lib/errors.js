'use strict';
// The errors for the failures the library reports, by kind. The library's messages are fixed
// texts, so the kind of a failure is read from its message: the library's catalogue of its
// messages names the kind of each, and a table maps each kind to its class. A message the
// catalogue does not know gets the kind of the call that failed.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { LIBRARY_PATH } = require('./native');

class SftpError extends Error {
  constructor(message, options) {
    super(message, options);
    this.name = new.target.name;
  }
}
/** No session is open, or this session was replaced by a newer one. */
class NotConnected extends SftpError {}
/** The connect did not get as far as a login: configuration, name, address, handshake, SFTP. */
class ConnectFailed extends SftpError {}
/** The server refused every credential offered. */
class AuthenticationFailed extends SftpError {}
/** The host key is not the one expected, or known_hosts revokes it; no credential was offered
 * to the server. */
class HostKeyError extends SftpError {
  constructor(message, { host = null, port = null, knownHosts = null } = {}) {
    super(message);
    this.host = host;
    this.port = port;
    this.knownHosts = knownHosts;
    this.keyType = null;
    this.fingerprintSha256 = null;
  }
}
/** The host is not in the known_hosts file (acceptNewHostKey: true adds it). */
class HostKeyUnknown extends HostKeyError {}
/** The host's key differs from the one in known_hosts or from the pinned fingerprint. */
class HostKeyChanged extends HostKeyError {}
/** A remote path is missing, of the wrong kind, or refused by the server. */
class RemotePathError extends SftpError {}
/** A local file or folder cannot be read or written. */
class LocalPathError extends SftpError {}
/** The transfer stopped because it was cancelled; a partial download was removed. */
class TransferCancelled extends SftpError {}
/** A transfer broke off part-way (read, write or stream failure). */
class TransferFailed extends SftpError {}
/** A directory listing left entries out: the library's result buffer was full, or a name was
 * too long for it. */
class ListingIncomplete extends SftpError {
  constructor(message, entries, total) {
    super(message);
    this.entries = entries;
    this.total = total;
  }
}

// The library's catalogue of its messages (tarnwick-sftp-messages.json, which the build writes
// beside the library and packs once in lib/, as it is the same for every platform), and the class
// of each kind it names.
const CATALOGUE_FILE_NAME = 'tarnwick-sftp-messages.json';

const KIND_CLASSES = {
  not_connected: NotConnected,
  configuration: ConnectFailed,
  connect: ConnectFailed,
  known_hosts: ConnectFailed,
  host_key_unknown: HostKeyUnknown,
  host_key_changed: HostKeyChanged,
  host_key_revoked: HostKeyError,
  authentication: AuthenticationFailed,
  remote_path: RemotePathError,
  local_path: LocalPathError,
  cancelled: TransferCancelled,
  transfer_failed: TransferFailed,
};

/** The one the package carries, else the one beside the library (a build tree's, run from the
 * source with TARNWICK_SFTP_LIBRARY). Read once, by the path the library was found at, so the
 * sessions' private copies of the library, loaded from temporary folders, share it. */
function cataloguePath() {
  const candidates = [__dirname, path.dirname(LIBRARY_PATH)]
    .map((folder) => path.join(folder, CATALOGUE_FILE_NAME));
  const found = candidates.find((candidate) => fs.statSync(candidate, { throwIfNoEntry: false })
    ?.isFile());
  if (!found) {
    throw new Error(`${CATALOGUE_FILE_NAME} is neither in ${__dirname} nor beside ` +
                    `${LIBRARY_PATH}: install the package the build assembles`);
  }
  return found;
}

const CATALOGUE_PATH = cataloguePath();
const CATALOGUE = JSON.parse(fs.readFileSync(CATALOGUE_PATH, 'utf8'));

// The messages of a kind this package has a class for (one of a newer kind is classed as the
// call that failed), and each one's format with its kind's class.
const MESSAGES = CATALOGUE.messages.filter((message) => Object.hasOwn(KIND_CLASSES, message.kind));
const MESSAGE_KINDS = MESSAGES.map((message) => [message.format, KIND_CLASSES[message.kind]]);

/** The text of the catalogue's message of that id, one that carries no values: the package
 * raises some of the library's failures itself and words them as the library does. */
function catalogueText(id) {
  const message = CATALOGUE.messages.find((candidate) => candidate.id === id);
  if (!message) throw new Error(`${CATALOGUE_PATH} has no message ${id}`);
  return message.format;
}

const VALUE_PATTERNS = { text: '(.*)', number: '(-?[0-9]+)' };
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// The pattern of the message's text up to its given number of values.
const regex = (message, values) => escapeRegExp(message.pieces[0]) + message.arguments
  .slice(0, values)
  .map((argument, i) => VALUE_PATTERNS[argument.type] + escapeRegExp(message.pieces[i + 1]))
  .join('');

const WHOLE = [];
// A message longer than the library's error buffer is cut, so it may not match its whole format;
// the part of the format before the value it was cut in still names its kind. So each format
// also gives the patterns of its starts up to each value, ranked by the length of the format up
// to that value.
const STARTS = [];
for (const message of MESSAGES) {
  const kind = KIND_CLASSES[message.kind];
  WHOLE.push([new RegExp(`^${regex(message, message.arguments.length)}$`, 's'), message]);
  for (let end = 0; end < message.arguments.length; end += 1) {
    const length = message.arguments.slice(0, end)
      .reduce((sum, argument, i) => sum + message.pieces[i].length + argument.conversion.length, 0)
      + message.pieces[end].length;
    if (length > 0) STARTS.push([length, new RegExp(`^${regex(message, end)}`, 's'), kind]);
  }
}

/** The catalogue entry a whole message matches, with its values by name; null for none. */
function messageOf(text) {
  for (const [pattern, message] of WHOLE) {
    const found = pattern.exec(text);
    if (found) {
      return {
        message,
        values: Object.fromEntries(message.arguments.map((argument, i) => [argument.name,
                                                                           found[i + 1]])),
      };
    }
  }
  return null;
}

/** The error class of one of the library's messages, or null for an unknown message. */
function kindOf(message) {
  const whole = messageOf(message);
  if (whole) return KIND_CLASSES[whole.message.kind];
  let best = null;
  for (const [length, pattern, kind] of STARTS) {
    if ((best === null || length > best[0]) && pattern.test(message)) best = [length, kind];
  }
  return best && best[1];
}

// With errorDetail on, a message whose catalogue entry says where its reason comes from (a
// detail other than "none") may end with the hint of one of the catalogue's reasons, in place of
// the entry's own hint. Such an error carries the reason's errno name as .code, as fs errors do,
// with .errno (negative, as fs has it) and .path (and .dest, the second path of a rename).
const REASONS = CATALOGUE.reasons ?? [];
// The pattern of the message's text without its own hint, which a reason replaces.
const bareRegex = (message) => {
  const pieces = [...message.pieces];
  if (message.hint) pieces[pieces.length - 1] = pieces.at(-1).slice(0, -(message.hint.length + 1));
  return regex({ ...message, pieces }, message.arguments.length);
};
const DETAILED = MESSAGES.filter((message) => (message.detail ?? 'none') !== 'none')
  .map((message) => [new RegExp(`^${bareRegex(message)}$`, 's'), message]);

/** The error for a message that ends with a reason, or null for any other message. */
function detailedError(message) {
  for (const reason of REASONS) {
    const suffix = ` ${reason.hint}`;
    if (!message.endsWith(suffix)) continue;
    const bare = message.slice(0, -suffix.length);
    for (const [pattern, entry] of DETAILED) {
      const found = pattern.exec(bare);
      if (!found) continue;
      const error = new KIND_CLASSES[entry.kind](message);
      if (reason.errno) {
        error.code = reason.errno;
        const number = os.constants.errno[reason.errno];
        if (number !== undefined) error.errno = -number;
        const paths = entry.arguments.map((argument, i) => [argument, found[i + 1]])
          .filter(([argument]) => argument.type === 'text').map(([, value]) => value);
        if (paths.length > 0) error.path = paths[0];
        if (paths.length > 1) error.dest = paths[1];
      }
      return error;
    }
  }
  return null;
}

/** The error for one of the library's messages; callKind when the message is unknown. */
function errorFor(message, callKind = SftpError) {
  const detailed = detailedError(message);
  if (detailed) return detailed;
  const kind = kindOf(message) ?? callKind;
  if (kind === HostKeyError || kind.prototype instanceof HostKeyError) {
    const values = messageOf(message)?.values ?? {};
    if (values.host !== undefined && values.port !== undefined) {
      return new kind(message, {
        host: values.host, port: Number(values.port), knownHosts: values.known_hosts ?? null,
      });
    }
  }
  return new kind(message);
}

module.exports = {
  SftpError, NotConnected, ConnectFailed, AuthenticationFailed, HostKeyError, HostKeyUnknown,
  HostKeyChanged, RemotePathError, LocalPathError, TransferCancelled, TransferFailed,
  ListingIncomplete, CATALOGUE_PATH, CATALOGUE, KIND_CLASSES, MESSAGE_KINDS, kindOf, errorFor,
  catalogueText, detailedError,
};

/** The process already holds as many open sessions as it may; close one first. */
class TooManySessions extends ConnectFailed {}
module.exports.TooManySessions = TooManySessions;
