'use strict';
// Copies of the library, one per open session.
//
// The library holds one session per process, so a session takes a copy of its own: the one the
// package loaded at start when it is free, else a private copy of the shared object, copied into
// a private temporary folder and loaded under that path, so that its state (session, error
// message, buffers, progress record, log) is its own, with a call queue of its own. A closed
// session's copy waits for the next one; setSessionLimit() bounds how many are open. On Linux the
// copy's file and folder are removed as soon as it is loaded (the loaded code stays mapped), so
// none is left behind even by a killed process; Windows keeps a loaded file, so there they go at
// exit.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { LIBRARY_PATH, declare, native } = require('./native');
const { TooManySessions } = require('./errors');
const { createScheduler, schedule } = require('./scheduler');

const DEFAULT_SESSION_LIMIT = 8;
const FOLDER_PREFIX = 'tarnwick-sftp-';

/** A copy of the library with its call queue and the session that holds it (null: none). */
function instance(functions, scheduler) {
  return { native: functions, schedule: scheduler, owner: null };
}

// The copy the package loads at start: listLocal, version and the first session use it.
const SHARED = instance(native, schedule);
const free = [SHARED];
const kept = []; // Windows: unloaded and removed at exit
let open = 0;
let limit = DEFAULT_SESSION_LIMIT;

/** Sets how many sessions may be open in this process at once (8 by default); each beyond the
 * first costs a copy of the library in memory. */
function setSessionLimit(value) {
  if (!Number.isInteger(value) || value < 1) {
    throw new TypeError('the session limit must be an integer of at least 1');
  }
  limit = value;
}

function sessionLimit() {
  return limit;
}

function loadPrivateCopy() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), FOLDER_PREFIX));
  let loaded = null;
  try {
    const file = path.join(folder, path.basename(LIBRARY_PATH));
    fs.copyFileSync(LIBRARY_PATH, file);
    loaded = declare(file);
    return loaded;
  } finally {
    if (process.platform === 'win32' && loaded !== null) kept.push([folder, loaded]);
    else fs.rmSync(folder, { recursive: true, force: true });
  }
}

/** A copy of the library that no open session uses; throws TooManySessions at the limit. */
function acquire() {
  if (open >= limit) {
    throw new TooManySessions(`${limit} sessions are open in this process, the limit: close ` +
                              'one first, or raise the limit with setSessionLimit()');
  }
  const found = free.shift() ?? instance(loadPrivateCopy(), createScheduler());
  open += 1;
  return found;
}

/** Gives back the copy of a closed session; the package's own copy is taken first again. */
function release(copy) {
  open -= 1;
  if (copy === SHARED) free.unshift(copy);
  else free.push(copy);
}

process.on('exit', () => {
  for (const [folder, copy] of kept) {
    copy.unload();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

module.exports = { SHARED, acquire, release, setSessionLimit, sessionLimit };
