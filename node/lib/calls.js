'use strict';
// One library call as a promise: its arguments checked, its result read and its failure turned
// into an error of the right kind, all before the next call that could overwrite them.

const { errorFor } = require('./errors');

const FAILED = -1;
// The library's one error message: a call that clears or writes it holds this resource until its
// message has been read, so no other such call can clear or replace it in between.
const ERROR = 'error';
// The configuration key that asks the library to keep the messages of the session's calls and of
// listLocal apart, each out of the other's reach, and the members of the session description
// that then hold them: the transfers, which do not hold ERROR, and listLocal read theirs there.
const SESSION_ERROR = 'session_error';
const LOCAL_ERROR = 'local_error';

/** A text argument: null and undefined become a null pointer. */
function text(value, name) {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') throw new TypeError(`${name} must be a string`);
  // The library would act on the text up to the NUL, another path than the caller's.
  if (value.includes('\0')) throw new TypeError(`${name} holds a NUL character`);
  return value;
}

/** The message the library keeps in the session description's member (SESSION_ERROR or
 * LOCAL_ERROR); null when it keeps none (an older library, or no session asked for it). */
function keptMessage(inst, member) {
  const message = JSON.parse(inst.native.sessionInfo())[member];
  return typeof message === 'string' ? message : null;
}

/** The error for the call that just failed with message; kind when the message is unknown. */
function failure(name, kind, message) {
  // The fallback covers a message that another call cleared in the meantime.
  return errorFor(message || `${name} failed`, kind);
}

/** A call of the copy of the library inst that returns 0 or -1; resolves with undefined or
 * rejects with the library's error. */
function statusCall(inst, uses, name, args, kind, started) {
  return inst.schedule([...uses, ERROR], inst.native[name], args, (status) => {
    if (status === FAILED) throw failure(name, kind, inst.native.lastError());
  }, started);
}

/** A text call whose placeholder result is a failure when the call left a message (it clears
 * the message as it starts), or always when the placeholder is no valid answer. kept names the
 * member of the session description that holds the call's message out of the transfers' reach,
 * when the library keeps it there. */
function textCall(inst, uses, name, args, kind, { placeholder, placeholderMaySucceed = false,
                                                 started, kept = null, front = false,
                                                 then = (result) => result }) {
  return inst.schedule([...uses, ERROR], inst.native[name], args, (result) => {
    if (result === placeholder) {
      const message = (kept === null ? null : keptMessage(inst, kept)) ?? inst.native.lastError();
      if (message || !placeholderMaySucceed) throw failure(name, kind, message);
    }
    return then(result);
  }, started, front);
}

module.exports = {
  ERROR, FAILED, LOCAL_ERROR, SESSION_ERROR, text, failure, keptMessage, statusCall, textCall,
};
