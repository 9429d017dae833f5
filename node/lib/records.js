'use strict';
// The library's JSON results as plain objects with JavaScript names; members a newer library
// adds at the end of an object are left out.

// The type letter of a mode text and the permission bit of each of its other nine letters.
const FILE_TYPES = { d: 0o040000, l: 0o120000 };
const REGULAR_FILE = 0o100000;
const PERMISSION_BITS = [0o400, 0o200, 0o100, 0o040, 0o020, 0o010, 0o004, 0o002, 0o001];

/** A mode text as fs.Stats.mode has it: the file type (directory, link, else regular file: the
 * text tells no other type) and the nine permission bits the text shows. */
function modeBits(mode) {
  let bits = FILE_TYPES[mode[0]] ?? REGULAR_FILE;
  PERMISSION_BITS.forEach((bit, index) => { if (mode[index + 1] !== '-') bits |= bit; });
  return bits;
}

function fileEntry(item) {
  return {
    name: item.name, isDir: item.is_dir, size: item.size, mtime: item.mtime, mode: item.mode,
    uid: item.uid, gid: item.gid, stMode: modeBits(item.mode),
  };
}

function progress(item) {
  const record = {
    active: item.active, direction: item.direction, name: item.name,
    transferred: item.transferred, total: item.total, percent: item.percent,
    bytesPerSec: item.bytes_per_sec, elapsedMs: item.elapsed_ms, cancelled: item.cancelled,
    finished: item.finished, error: item.error,
  };
  // A session that copies folders counts files in every SFTP transfer.
  if ('files_done' in item) {
    Object.assign(record, {
      filesDone: item.files_done, filesTotal: item.files_total,
      filesSkipped: item.files_skipped, current: item.current,
    });
  }
  return record;
}

function sessionInfo(item) {
  const info = {
    connected: item.connected, host: item.host, port: item.port, user: item.user,
    banner: item.banner, fingerprint: item.fingerprint, home: item.home, auth: item.auth,
  };
  // Present only when the last connect checked known_hosts or a SHA-256 fingerprint.
  if ('host_key_type' in item) info.hostKeyType = item.host_key_type;
  if ('fingerprint_sha256' in item) info.fingerprintSha256 = item.fingerprint_sha256;
  return info;
}

function logEntry(item) {
  return { tsMs: item.ts_ms, line: item.line };
}

module.exports = { fileEntry, progress, sessionInfo, logEntry };
