'use strict';
// The errors for the failures the library reports, by kind. The library's messages are fixed
// texts, so the kind of a failure is read from its message: one table maps each message format
// to its class. A message the table does not know (a newer library, say) gets the kind of the
// call that failed.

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

// The library's message formats and their kinds: %s stands for a text, %d for a number.
const MESSAGE_KINDS = [
  ['not connected', NotConnected],
  // Connecting.
  ['config_json is required', ConnectFailed],
  ['config_json is not a JSON object', ConnectFailed],
  ["'%s' holds an escape that decodes to NUL or to an unpaired surrogate", ConnectFailed],
  ["'host' is required", ConnectFailed],
  ["'user' is required", ConnectFailed],
  ["'%s' must be true or false", ConnectFailed],
  ["'%s' is longer than %d bytes", ConnectFailed],
  ['libssh2_init failed', ConnectFailed],
  ["cannot resolve host '%s'", ConnectFailed],
  ['cannot connect to %s:%d', ConnectFailed],
  ['libssh2_session_init failed', ConnectFailed],
  ['SSH handshake failed (%d) - is %s:%d an SSH server?', ConnectFailed],
  ['server accepted the login but refused the SFTP subsystem', ConnectFailed],
  // Host keys.
  ['host %s:%d is not in %s', HostKeyUnknown],
  ['host key of %s:%d has changed: it does not match %s', HostKeyChanged],
  ['host key of %s:%d does not match the expected fingerprint', HostKeyChanged],
  ['host key of %s:%d is revoked in %s', HostKeyError],
  ["cannot read known_hosts file '%s'", ConnectFailed],
  ["known_hosts file '%s' holds no host key entry", ConnectFailed],
  ["out of memory reading known_hosts file '%s'", ConnectFailed],
  ['cannot check the host key of %s:%d against %s', ConnectFailed],
  ["cannot add host %s:%d to known_hosts file '%s'", ConnectFailed],
  // Logins.
  ["authentication failed for user '%s' (%s)", AuthenticationFailed],
  ["no identity of the ssh-agent was accepted for user '%s'", AuthenticationFailed],
  ['no ssh-agent at SSH_AUTH_SOCK', AuthenticationFailed],
  ['the ssh-agent at SSH_AUTH_SOCK did not answer properly (closed, silent or garbled)',
   AuthenticationFailed],
  ['the server asked questions only a person can answer (keyboard-interactive)',
   AuthenticationFailed],
  ["cannot read the private key in 'private_key_data' (garbled, or a wrong passphrase?)",
   AuthenticationFailed],
  // Remote paths.
  ["cannot open remote directory '%s'", RemotePathError],
  ["cannot stat '%s'", RemotePathError],
  ["cannot resolve '%s'", RemotePathError],
  ['path is required', RemotePathError],
  ["cannot create directory '%s'", RemotePathError],
  ["cannot remove directory '%s' (is it empty?)", RemotePathError],
  ["cannot delete '%s'", RemotePathError],
  ['both source and destination paths are required', RemotePathError],
  ["cannot rename '%s' to '%s'", RemotePathError],
  ["cannot chmod '%s'", RemotePathError],
  ['both remote and local paths are required', RemotePathError],
  ['both local and remote paths are required', RemotePathError],
  ["cannot open remote file '%s'", RemotePathError],
  ["cannot create remote file '%s' (permission denied?)", RemotePathError],
  ["SCP download refused for '%s' (no scp on the server?)", RemotePathError],
  ["SCP upload refused for '%s' (permission denied?)", RemotePathError],
  ["cannot send '%s' over SCP (file name too long)", RemotePathError],
  // Local paths.
  ["cannot write local file '%s'", LocalPathError],
  ["cannot read local file '%s'", LocalPathError],
  ["cannot list local folder '%s'", LocalPathError],
  ["cannot send '%s' over SCP (its size cannot be known in advance)", LocalPathError],
  // Transfers.
  ['transfer cancelled', TransferCancelled],
  ['local write failed (disk full?)', TransferFailed],
  ["remote read failed for '%s'", TransferFailed],
  ["remote write failed for '%s'", TransferFailed],
  ["SCP read failed for '%s'", TransferFailed],
  ["SCP write failed for '%s'", TransferFailed],
  ['SCP download truncated (%d of %d bytes)', TransferFailed],
  ["local read failed for '%s'", TransferFailed],
  ["local file '%s' ended before its announced size (%d of %d bytes)", TransferFailed],
];

const CONVERSIONS = { '%s': '(.*)', '%d': '(-?[0-9]+)' };
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const regex = (parts) => parts.map((part) => CONVERSIONS[part] ?? escapeRegExp(part)).join('');

const WHOLE = [];
// A message longer than the library's error buffer is cut, so it may not match its whole format;
// the part of the format before the value it was cut in still names its kind. So each format
// also gives the patterns of its starts up to each value, with their lengths.
const STARTS = [];
for (const [format, kind] of MESSAGE_KINDS) {
  const parts = format.split(/(%[sd])/);
  WHOLE.push([new RegExp(`^${regex(parts)}$`, 's'), kind]);
  for (let end = 1; end < parts.length; end += 2) {
    const length = parts.slice(0, end).join('').length;
    if (length > 0) STARTS.push([length, new RegExp(`^${regex(parts.slice(0, end))}`, 's'), kind]);
  }
}

/** The error class of one of the library's messages, or null for an unknown message. */
function kindOf(message) {
  const whole = WHOLE.find(([pattern]) => pattern.test(message));
  if (whole) return whole[1];
  let best = null;
  for (const [length, pattern, kind] of STARTS) {
    if ((best === null || length > best[0]) && pattern.test(message)) best = [length, kind];
  }
  return best && best[1];
}

const HOST_KEY_FIELDS = [
  [/^host (.*):([0-9]+) is not in (.*)$/s, true],
  [/^host key of (.*):([0-9]+) has changed: it does not match (.*)$/s, true],
  [/^host key of (.*):([0-9]+) does not match the expected fingerprint$/s, false],
  [/^host key of (.*):([0-9]+) is revoked in (.*)$/s, true],
];

/** The error for one of the library's messages; callKind when the message is unknown. */
function errorFor(message, callKind = SftpError) {
  const kind = kindOf(message) ?? callKind;
  if (kind === HostKeyError || kind.prototype instanceof HostKeyError) {
    for (const [pattern, namesFile] of HOST_KEY_FIELDS) {
      const found = pattern.exec(message);
      if (found) {
        return new kind(message, {
          host: found[1], port: Number(found[2]), knownHosts: namesFile ? found[3] : null,
        });
      }
    }
  }
  return new kind(message);
}

module.exports = {
  SftpError, NotConnected, ConnectFailed, AuthenticationFailed, HostKeyError, HostKeyUnknown,
  HostKeyChanged, RemotePathError, LocalPathError, TransferCancelled, TransferFailed,
  ListingIncomplete, MESSAGE_KINDS, kindOf, errorFor,
};

/** The process already holds as many open sessions as it may; close one first. */
class TooManySessions extends ConnectFailed {}
module.exports.TooManySessions = TooManySessions;
