'use strict';
// One library call as a promise: its arguments checked, its result read and its failure turned
// into an error of the right kind, all before the next call that could overwrite them.

const { native } = require('./native');
const { errorFor } = require('./errors');
const { schedule } = require('./scheduler');

const FAILED = -1;
// The library's one error message: a call that clears or writes it holds this resource until its
// message has been read, so no other such call can clear or replace it in between.
const ERROR = 'error';

/** A text argument: null and undefined become a null pointer. */
function text(value, name) {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') throw new TypeError(`${name} must be a string`);
  // The library would act on the text up to the NUL, another path than the caller's.
  if (value.includes('\0')) throw new TypeError(`${name} holds a NUL character`);
  return value;
}

/** The error for the call that just failed; kind when its message is unknown. */
function failure(name, kind) {
  // The fallback covers a message that another call cleared in the meantime.
  return errorFor(native.lastError() || `${name} failed`, kind);
}

/** A call that returns 0 or -1; resolves with undefined or rejects with the library's error. */
function statusCall(uses, name, args, kind, started) {
  return schedule([...uses, ERROR], native[name], args, (status) => {
    if (status === FAILED) throw failure(name, kind);
  }, started);
}

/** A text call whose placeholder result is a failure when the call left a message (it clears
 * the message as it starts), or always when the placeholder is no valid answer. */
function textCall(uses, name, args, kind, { placeholder, placeholderMaySucceed = false, started,
                                           then = (result) => result }) {
  return schedule([...uses, ERROR], native[name], args, (result) => {
    if (result === placeholder && (native.lastError() || !placeholderMaySucceed)) {
      throw failure(name, kind);
    }
    return then(result);
  }, started);
}

module.exports = { ERROR, FAILED, text, failure, statusCall, textCall };
