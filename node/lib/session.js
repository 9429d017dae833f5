'use strict';
// An SSH/SFTP session as a JavaScript object with a Promise API, in a copy of the library of its
// own (instances.js).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  AuthenticationFailed, ConnectFailed, HostKeyError, LocalPathError,
  NotConnected, RemotePathError, SftpError, TransferCancelled, catalogueText,
} = require('./errors');
const {
  ERROR, FAILED, LOCAL_ERROR, SESSION_ERROR, failure, statusCall, text, textCall,
} = require('./calls');
const { SHARED, acquire, release } = require('./instances');
const { runTransfer } = require('./transfer');
const records = require('./records');

const EMPTY_ARRAY = '[]';
const EMPTY_OBJECT = '{}';
const EMPTY_TEXT = '';
const NOT_CONNECTED = catalogueText('NotConnected');
const LIBRARY_DEFAULT_SCP_MODE = 0;
// As OpenSSH and the command line do, a session checks the host key against the user's file.
const DEFAULT_KNOWN_HOSTS = '~/.ssh/known_hosts';
// The login directory, as the library names a missing path.
const CURRENT_DIRECTORY = '.';
const INCOMPLETE_CHOICES = ['raise', 'warn', 'ignore'];
const DOT_ENTRIES = ['.', '..'];
// A listing comes in pages and ends with an empty one; a server that lists without end is cut off.
const MAX_LIST_PAGES = 100000;

// The library's opt-in transfer keys; a session is connected with the ones its last transfer
// asked for.
const TRANSFER_KEYS = ['resume', 'preserve'];
// The first wait before a retry, and the longest: it doubles after each attempt.
const DEFAULT_RETRY_BACKOFF_MS = 500;
const MAX_RETRY_BACKOFF_MS = 30000;

const DOWNLOADS = { sftp: 'sftpDownload', scp: 'scpDownload' };
const UPLOADS = { sftp: 'sftpUpload', scp: 'scpUpload' };

function expandHome(file) {
  return file.startsWith('~/') ? path.join(os.homedir(), file.slice(2)) : file;
}

/** The library's configuration text for connect()'s options. */
function configText(options) {
  const {
    host, port, user, privateKey, passphrase, password, timeoutMs, fingerprint,
    knownHosts = DEFAULT_KNOWN_HOSTS, acceptNewHostKey = false, hashKnownHosts = false,
    agent = false, privateKeyData, publicKeyData, errorDetail = false, resume = false,
    preserve = false, sftpChannels,
  } = options;
  const settings = {
    host, user, port, password, private_key: privateKey, passphrase, timeout_ms: timeoutMs,
    fingerprint, known_hosts: knownHosts === null ? undefined : expandHome(knownHosts),
    // The library's defaults are false: only a true setting is sent.
    accept_new_host_key: acceptNewHostKey || undefined,
    hash_known_hosts: hashKnownHosts || undefined,
    agent: agent || undefined,
    private_key_data: privateKeyData, public_key_data: publicKeyData,
    // Failures end with the server's or the system's reason, and carry its code (errors.js).
    error_detail: errorDetail || undefined,
    resume: resume || undefined,
    preserve: preserve || undefined,
    // Transfers and listLocal read their messages where the other cannot touch them (calls.js).
    [SESSION_ERROR]: true,
    // A listing the server breaks off part-way fails, instead of looking whole.
    strict_listing: true,
    // Listings in pages, so listDir resolves with every entry of a folder of any size.
    list_pages: true,
    // download/upload with recursive: true copy a folder in one call, with sftpChannels files in
    // flight (the library's default when left out).
    folders: true,
    sftp_channels: sftpChannels,
  };
  for (const [key, value] of Object.entries(settings)) {
    if (value === undefined || value === null) delete settings[key];
    else if (typeof value === 'string') text(value, key);
  }
  return JSON.stringify(settings);
}

function folderRefusal(folder) {
  return `'${folder}' is a folder (pass recursive: true to copy it whole)`;
}

function isLocalFolder(localPath) {
  try {
    return typeof localPath === 'string' && fs.statSync(localPath).isDirectory();
  } catch {
    return false;
  }
}

function transferFunction(table, protocol) {
  if (!Object.hasOwn(table, protocol)) {
    throw new TypeError(`protocol must be 'sftp' or 'scp', not '${protocol}'`);
  }
  return table[protocol];
}

function parseEntries(result) {
  return JSON.parse(result).map(records.fileEntry);
}

function sleep(ms) {
  return new Promise((resolve) => { setTimeout(resolve, ms); });
}

class Session {
  #config;
  #options;
  // The transfer keys the session is connected with, and those a transfer gets by default.
  #keys;
  #defaults;
  // The copy of the library of the session this object opened last.
  #inst = null;

  /** Use connect(): a Session is made by a connect that succeeded. */
  constructor(config, options = {}) {
    this.#config = config;
    this.#options = options;
    this.#defaults = { resume: Boolean(options.resume), preserve: Boolean(options.preserve) };
    this.#keys = { ...this.#defaults };
  }

  /** Opens the session (again, after disconnect()). */
  async reconnect() {
    const inst = this.#inst?.owner === this ? this.#inst : acquire();
    this.#inst = inst;
    // A connect takes at most its time-out; local listings wait for it, as they would clear its
    // message before it is read.
    return inst.schedule(['session', ERROR], inst.native.connect, [this.#config], (status) => {
      if (status === FAILED) {
        const error = failure('sftp_client_connect', ConnectFailed, inst.native.lastError());
        if (error instanceof HostKeyError) {
          // The description shows the key the server presented, for a prompt.
          const info = records.sessionInfo(JSON.parse(inst.native.sessionInfo()));
          error.keyType = info.hostKeyType ?? null;
          error.fingerprintSha256 = info.fingerprintSha256 ?? null;
        }
        // A connect that got past its configuration check has closed the copy's open session.
        if (inst.native.isConnected() !== 1) {
          inst.owner = null;
          release(inst);
        }
        throw error;
      }
      inst.owner = this;
      return this;
    }).promise;
  }

  /** Closes the session after any call still queued; does nothing when it is not open. */
  async disconnect() {
    const inst = this.#inst;
    if (inst === null) return;
    try {
      await inst.schedule(['session'], inst.native.disconnect, [], () => {
        inst.owner = null;
        release(inst);
      }, () => {
        if (inst.owner !== this) throw new NotOpen();
      }).promise;
    } catch (error) {
      if (!(error instanceof NotOpen)) throw error;
    }
  }

  get isConnected() {
    return this.#inst?.owner === this && this.#inst.native.isConnected() === 1;
  }

  /** The library's description of the session. */
  async info() {
    return records.sessionInfo(JSON.parse(this.#copy.native.sessionInfo()));
  }

  /** The activity log of the session's copy of the library, oldest first. */
  async log() {
    const inst = this.#copy;
    return inst.schedule(['json'], inst.native.getLog, [],
                         (result) => JSON.parse(result).map(records.logEntry)).promise;
  }

  /** Empties the activity log. */
  async clearLog() {
    this.#copy.native.clearLog();
  }

  /** Every entry of a remote directory, of any size: the library hands it over in pages, read
   * here to the end. incomplete is accepted for callers written when a listing could be cut at
   * the library's result buffer; a listing in pages never is. */
  async listDir(remotePath, { incomplete = 'warn', keepDots = false } = {}) {
    if (!INCOMPLETE_CHOICES.includes(incomplete)) {
      throw new TypeError(`incomplete must be one of ${INCOMPLETE_CHOICES.join(', ')}`);
    }
    const inst = this.#copy;
    const args = [text(remotePath, 'path')];
    const listed = [];
    // Each next page goes ahead of every call waiting: another call between two pages would
    // start the listing afresh.
    const page = (count, front) => textCall(inst, ['session', 'json'], 'listDir', args,
                                            RemotePathError, {
      placeholder: EMPTY_ARRAY, placeholderMaySucceed: true, started: this.#checkOwner, front,
      then: (result) => {
        const entries = parseEntries(result);
        if (entries.length === 0 || count >= MAX_LIST_PAGES) return listed;
        listed.push(...entries);
        return page(count + 1, true).promise;
      },
    });
    const entries = await page(1, false).promise;
    return keepDots ? entries : entries.filter((entry) => !DOT_ENTRIES.includes(entry.name));
  }

  async stat(remotePath) {
    return textCall(this.#copy, ['session', 'json2'], 'stat', [text(remotePath, 'path')],
                    RemotePathError, {
      placeholder: EMPTY_OBJECT, started: this.#checkOwner,
      then: (result) => records.fileEntry(JSON.parse(result)),
    }).promise;
  }

  async realpath(remotePath) {
    return textCall(this.#copy, ['session'], 'realpath', [text(remotePath, 'path')],
                    RemotePathError, {
      placeholder: EMPTY_TEXT, started: this.#checkOwner,
    }).promise;
  }

  /** Whether the server will stat the remote path (links followed): false when it is missing, a
   * dangling link, or refused. */
  async exists(remotePath) {
    try {
      await this.stat(remotePath);
      return true;
    } catch (error) {
      if (error instanceof RemotePathError) return false;
      throw error;
    }
  }

  /** Creates a remote directory with mode 0755; parents: true creates the missing directories
   * above it too and accepts a directory that is already there, as mkdir -p. */
  async mkdir(remotePath, { parents = false } = {}) {
    if (!parents) return this.#status('mkdir', [text(remotePath, 'path')]);
    const whole = text(remotePath, 'path') ?? '';
    let prefix = whole.startsWith('/') ? '/' : '';
    for (const part of whole.split('/').filter((component) => component !== '')) {
      prefix = path.posix.join(prefix, part);
      if (!(await this.#isDirectory(prefix))) await this.#status('mkdir', [prefix]);
    }
    return undefined;
  }

  /** Removes an empty remote directory; recursive: true removes what it holds first (see
   * removeTree). */
  async rmdir(remotePath, { recursive = false } = {}) {
    if (recursive) return this.removeTree(remotePath);
    return this.#status('rmdir', [text(remotePath, 'path')]);
  }

  /** Removes a remote directory and everything in it; links inside are removed, not followed. A
   * directory too large to list at once is listed again until it is empty. */
  async removeTree(remotePath) {
    const directory = text(remotePath, 'path');
    for (;;) {
      const entries = await this.listDir(directory);
      if (entries.length === 0) break;
      for (const entry of entries) {
        const inner = path.posix.join(directory, entry.name);
        if (entry.isDir) await this.removeTree(inner);
        else await this.delete(inner);
      }
    }
    return this.#status('rmdir', [directory]);
  }

  async delete(remotePath) {
    return this.#status('delete', [text(remotePath, 'path')]);
  }

  async rename(source, destination) {
    return this.#status('rename', [text(source, 'source'), text(destination, 'destination')]);
  }

  async chmod(remotePath, mode) {
    if (!Number.isInteger(mode)) throw new TypeError('mode must be an integer');
    return this.#status('chmod', [text(remotePath, 'path'), mode]);
  }

  /** recursive: true copies a remote folder and everything below it as the local folder, several
   * files in flight; without it a folder is refused before anything is copied. */
  async download(remotePath, localPath, options = {}) {
    const protocol = options.protocol ?? 'sftp';
    const name = transferFunction(DOWNLOADS, protocol);
    if (options.mode !== undefined) throw new TypeError('mode is only sent by scp uploads');
    const args = [text(remotePath, 'remotePath'), text(localPath, 'localPath')];
    // The stat is queued now and the transfer right behind it, so calls asked for meanwhile keep
    // their turn; the transfer looks at the answer as it starts.
    let folder = false;
    if (!options.recursive && protocol === 'sftp') {
      textCall(this.#copy, ['session', 'json2'], 'stat', [args[0]], RemotePathError, {
        placeholder: EMPTY_OBJECT, started: this.#checkOwner,
        then: (result) => { folder = records.fileEntry(JSON.parse(result)).isDir; },
      }).promise.catch(() => {}); // a path that cannot be looked at: the transfer names it
    }
    return this.#retrying(name, args, options, () => {
      if (folder) throw new RemotePathError(folderRefusal(remotePath));
    });
  }

  /** recursive: true copies a local folder as a tree, as for download. */
  async upload(localPath, remotePath, options = {}) {
    const protocol = options.protocol ?? 'sftp';
    const name = transferFunction(UPLOADS, protocol);
    if (!options.recursive && protocol === 'sftp' && isLocalFolder(localPath)) {
      throw new LocalPathError(folderRefusal(localPath));
    }
    const args = [text(localPath, 'localPath'), text(remotePath, 'remotePath')];
    if (protocol === 'scp') {
      args.push(options.mode ?? LIBRARY_DEFAULT_SCP_MODE);
    } else if (options.mode !== undefined) {
      throw new TypeError('mode is only sent by scp uploads; sftp creates files with 0644');
    }
    return this.#retrying(name, args, options);
  }

  /** Closes the session and opens it again with keys, the other settings unchanged. */
  async #reconnectWith(keys) {
    await this.disconnect();
    this.#keys = keys;
    this.#config = configText({ ...this.#options, ...keys });
    await this.reconnect();
  }

  /** A lost session fails every request at once, without a round trip. */
  async #sessionLost() {
    if (!this.isConnected) return true;
    try {
      await this.realpath(CURRENT_DIRECTORY);
      return false;
    } catch (error) {
      if (error instanceof SftpError) return true;
      throw error;
    }
  }

  // resume and preserve set the library's keys (the session's defaults when left out; other
  // ones reconnect first); retries reconnects after a transfer that lost the session and
  // resumes it, with a doubling back-off.
  /** starting, when given, may refuse the transfer as it starts (it throws). */
  async #retrying(name, args, options, starting = undefined) {
    const { retries = 0, retryBackoffMs = DEFAULT_RETRY_BACKOFF_MS } = options;
    if (!Number.isInteger(retries) || retries < 0) {
      throw new TypeError('retries must be an integer of 0 or more');
    }
    const keys = {};
    for (const key of TRANSFER_KEYS) keys[key] = Boolean(options[key] ?? this.#defaults[key]);
    if (TRANSFER_KEYS.some((key) => keys[key] !== this.#keys[key])) await this.#reconnectWith(keys);
    let wait = retryBackoffMs;
    for (let attempt = 0; ; attempt += 1) {
      try {
        // What arrived before the link dropped is kept and continued.
        if (attempt > 0) await this.#reconnectWith({ ...keys, resume: true });
        return await runTransfer(this.#copy, name, args, () => {
          this.#checkOwner();
          starting?.();
        }, options);
      } catch (error) {
        // A server that now shows another key, or refuses the login, is not retried.
        if (error instanceof TransferCancelled || error instanceof HostKeyError ||
            error instanceof AuthenticationFailed || !(error instanceof SftpError)) throw error;
        if (attempt === retries || !(await this.#sessionLost())) throw error;
      }
      await sleep(wait);
      wait = Math.min(wait * 2, MAX_RETRY_BACKOFF_MS);
    }
  }

  /** The copy of the library the session's calls go to: the one it opened last (calls fail with
   * NotConnected once it is closed), or the package's own before any. */
  get #copy() {
    return this.#inst ?? SHARED;
  }

  async #isDirectory(remotePath) {
    try {
      return (await this.stat(remotePath)).isDir;
    } catch (error) {
      if (error instanceof RemotePathError) return false;
      throw error;
    }
  }

  #checkOwner = () => {
    if (this.#inst?.owner !== this) throw new NotConnected(NOT_CONNECTED);
  };

  #status(name, args) {
    return statusCall(this.#copy, ['session'], name, args, RemotePathError,
                      this.#checkOwner).promise;
  }
}

// Stops a disconnect of a session that is not open before it reaches the library.
class NotOpen extends Error {}

/** Opens a session; rejects with TooManySessions when the process holds as many as it may. */
async function connect(options) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('connect() takes an options object');
  }
  return new Session(configText(options), options).reconnect();
}

/** The entries of a local folder (null or '' lists '/'); needs no session. */
async function listLocal(localPath) {
  // A transfer may clear or write the error message meanwhile; the library keeps this call's
  // message apart from it.
  return textCall(SHARED, ['json2'], 'listLocal', [text(localPath, 'path')], LocalPathError, {
    placeholder: EMPTY_ARRAY, placeholderMaySucceed: true, kept: LOCAL_ERROR, then: parseEntries,
  }).promise;
}

/** The library's version text, such as "1.1.1". */
function version() {
  return SHARED.native.version();
}

module.exports = { Session, connect, listLocal, version, DEFAULT_KNOWN_HOSTS };
