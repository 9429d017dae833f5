// Type declarations of tarnwick-sftp.

/** Settings of connect(); they are the library's configuration keys. */
export interface ConnectOptions {
  host: string;
  user: string;
  /** 22 when left out. */
  port?: number;
  /** Used when neither privateKey nor privateKeyData is given. */
  password?: string;
  /** Path of a private-key file; selects key login. */
  privateKey?: string;
  /** Passphrase of the private key. */
  passphrase?: string;
  /** Bounds each blocking step of the session; 15000 when left out. */
  timeoutMs?: number;
  /** Pins the host key: the SHA-1 form of SessionInfo.fingerprint, or "SHA256:...". */
  fingerprint?: string;
  /** known_hosts file to check the host key against; "~/.ssh/known_hosts" when left out, null
   * turns the check off. */
  knownHosts?: string | null;
  /** Adds an unknown host's key to knownHosts instead of refusing it. */
  acceptNewHostKey?: boolean;
  /** Writes hashed host names when adding a key. */
  hashKnownHosts?: boolean;
  /** Tries the identities of the ssh-agent at SSH_AUTH_SOCK first. */
  agent?: boolean;
  /** Default of every transfer's resume option. */
  resume?: boolean;
  /** Default of every transfer's preserve option. */
  preserve?: boolean;
  /** The text of a private key (PEM or OpenSSH), instead of a file. */
  privateKeyData?: string;
  /** The text of its public key, when the private key's cannot be derived. */
  publicKeyData?: string;
  /** Failures whose reason the server or the system gave end with it ("(no such file)") and
   * carry its code (SftpError.code); a key file that cannot be read is then a LocalPathError. */
  errorDetail?: boolean;
  /** Files a recursive copy keeps in flight, 1 to 16 (the library's 8 when left out). */
  sftpChannels?: number;
}

/** One file of a remote or local listing, or the result of a stat. */
export interface FileEntry {
  name: string;
  isDir: boolean;
  size: number;
  /** Seconds since the epoch. */
  mtime: number;
  /** Ten characters, as in a long listing: "drwxr-xr-x". */
  mode: string;
  uid: number;
  gid: number;
  /** mode as an integer, as fs.Stats.mode has it: type (directory, link, else regular file) and
   * the nine permission bits. */
  stMode: number;
}

/** The record of the running or the last transfer. */
export interface Progress {
  active: boolean;
  direction: 'download' | 'upload';
  /** Last component of the source path. */
  name: string;
  transferred: number;
  total: number;
  /** 0 while total is 0; not capped at 100. */
  percent: number;
  bytesPerSec: number;
  elapsedMs: number;
  cancelled: boolean;
  finished: boolean;
  /** "" or the short reason the transfer stopped ("cancelled", "read failed", ...). */
  error: string;
  /** SFTP transfers count files too: done, in all, skipped (links, special files, names a
   * server may not send), and the path below the tree's top of the file started last. */
  filesDone?: number;
  filesTotal?: number;
  filesSkipped?: number;
  current?: string;
}

/** The library's description of the session. */
export interface SessionInfo {
  connected: boolean;
  host: string;
  port: number;
  user: string;
  banner: string;
  /** SHA-1 of the host key, in the form the fingerprint option takes. */
  fingerprint: string;
  home: string;
  /** The login method that succeeded: "publickey", "password", ... */
  auth: string;
  /** Present when the last connect checked known_hosts or a SHA-256 fingerprint. */
  hostKeyType?: string;
  fingerprintSha256?: string;
}

export interface LogEntry {
  /** Wall-clock milliseconds since the epoch. */
  tsMs: number;
  line: string;
}

export interface TransferOptions {
  protocol?: 'sftp' | 'scp';
  /** Called on the main thread with this transfer's progress about every progressIntervalMs,
   * and once with the final record. Throwing stops the transfer with that error. */
  onProgress?: (progress: Progress) => void;
  /** Cancels the transfer: the promise rejects with a TransferCancelled named "AbortError", and
   * a partial download is removed. */
  signal?: AbortSignal;
  /** 100 when left out. */
  progressIntervalMs?: number;
  /** Continues a destination that holds the start of the source once its last 64 KiB match
   * (anything else is copied afresh; sftp only); a cancel then keeps the partial file. The
   * session's resume when left out; a call that asks for another value reconnects first. */
  resume?: boolean;
  /** Keeps the source's times and permission bits, as scp -p. The session's when left out. */
  preserve?: boolean;
  /** After a transfer that lost the session (a dropped link): connects again with the session's
   * own settings, the host-key check included, and resumes, up to this many times. 0 when left
   * out. */
  retries?: number;
  /** The wait before the first retry; it doubles before each further one (at most 30 s). 500
   * when left out. */
  retryBackoffMs?: number;
  /** Copies a folder and everything below it in one call, several files in flight (sftp only);
   * without it a folder is refused. */
  recursive?: boolean;
}

export interface UploadOptions extends TransferOptions {
  /** Permission bits of the new file (scp only; sftp creates files with 0644). */
  mode?: number;
}

export interface ListOptions {
  /** Accepted for callers written when a listing could be cut at the library's result buffer:
   * listings come in pages now and always hold every entry. */
  incomplete?: 'raise' | 'warn' | 'ignore';
  /** Keeps "..", which the library lists; "." and ".." are left out by default. */
  keepDots?: boolean;
}

/** An SSH/SFTP session, in a copy of the library of its own. Calls are queued: they never
 * overlap in the library, and none blocks the event loop. */
export class Session {
  private constructor();
  /** Whether this session is the open one. */
  readonly isConnected: boolean;
  /** Opens the session again, after disconnect(). */
  reconnect(): Promise<Session>;
  /** Closes the session after the calls queued before; does nothing when it is not open. */
  disconnect(): Promise<void>;
  info(): Promise<SessionInfo>;
  log(): Promise<LogEntry[]>;
  clearLog(): Promise<void>;
  /** Entries of a remote directory (the login directory when left out), without ".". */
  listDir(path?: string | null, options?: ListOptions): Promise<FileEntry[]>;
  /** The entry of a remote path (links followed); its name is the path as given. */
  stat(path: string): Promise<FileEntry>;
  /** The canonical absolute form of a remote path ("." when left out). */
  realpath(path?: string | null): Promise<string>;
  /** Whether the server will stat the path (links followed); false when missing or refused. */
  exists(path: string): Promise<boolean>;
  /** parents: true creates missing directories above it too, and accepts one already there. */
  mkdir(path: string, options?: { parents?: boolean }): Promise<void>;
  /** recursive: true removes what the directory holds first, as removeTree. */
  rmdir(path: string, options?: { recursive?: boolean }): Promise<void>;
  /** Removes a directory and everything in it; links inside are removed, not followed. */
  removeTree(path: string): Promise<void>;
  delete(path: string): Promise<void>;
  rename(source: string, destination: string): Promise<void>;
  chmod(path: string, mode: number): Promise<void>;
  /** Copies a remote file to a local file; resolves with the final progress record. */
  download(remotePath: string, localPath: string, options?: TransferOptions): Promise<Progress>;
  /** Copies a local file to the server; resolves with the final progress record. */
  upload(localPath: string, remotePath: string, options?: UploadOptions): Promise<Progress>;
}

/** Opens a session, in a copy of the library of its own; rejects with TooManySessions beyond
 * setSessionLimit(). */
export function connect(options: ConnectOptions): Promise<Session>;
/** Sets how many sessions may be open in this process at once (8 by default). Each session is
 * in a copy of the library of its own; each beyond the first costs a copy in memory. */
export function setSessionLimit(limit: number): void;
export function sessionLimit(): number;
/** The entries of a local folder ("/" when left out); needs no session. */
export function listLocal(path?: string | null): Promise<FileEntry[]>;
/** The library's version text, such as "1.1.1". */
export function version(): string;
/** "~/.ssh/known_hosts", the file checked when knownHosts is left out. */
export const DEFAULT_KNOWN_HOSTS: string;
/** The shared object in use. */
export const libraryPath: string;

/** A failed library call; message is the library's own one-line text. */
export class SftpError extends Error {
  /** With errorDetail, the errno name of the reason the message ends with ("ENOENT", "EACCES",
   * ...), as fs errors have it; undefined otherwise. */
  readonly code?: string;
  /** The negated error number of code on this platform, as fs errors have it. */
  readonly errno?: number;
  /** With code: the path the message names, and a rename's destination. */
  readonly path?: string;
  readonly dest?: string;
}
export class NotConnected extends SftpError {}
export class ConnectFailed extends SftpError {}
export class AuthenticationFailed extends SftpError {}
/** The host key is not the one expected, or known_hosts revokes it; no credential was offered
 * to the server. */
export class HostKeyError extends SftpError {
  readonly host: string | null;
  readonly port: number | null;
  /** The file checked; null when a pinned fingerprint did not match. */
  readonly knownHosts: string | null;
  /** The presented key, when the library reported it: "ssh-ed25519", "SHA256:...". */
  readonly keyType: string | null;
  readonly fingerprintSha256: string | null;
}
export class HostKeyUnknown extends HostKeyError {}
export class HostKeyChanged extends HostKeyError {}
export class RemotePathError extends SftpError {}
export class LocalPathError extends SftpError {}
export class TransferCancelled extends SftpError {}
export class TransferFailed extends SftpError {}
export class TooManySessions extends ConnectFailed {}
export class ListingIncomplete extends SftpError {
  /** What was listed: the entries that fitted the result buffer, with names short enough. */
  readonly entries: FileEntry[];
  /** How many entries the directory has; null when the library's count could not be read. */
  readonly total: number | null;
}
