'use strict';
// One transfer on a worker thread while the main thread polls its progress, hands it to the
// caller's onProgress and cancels it when the caller's AbortSignal fires.

const { TransferCancelled, TransferFailed, catalogueText } = require('./errors');
const { FAILED, SESSION_ERROR, failure, keptMessage } = require('./calls');
const records = require('./records');

const DEFAULT_PROGRESS_INTERVAL_MS = 100;
const CANCELLED_MESSAGE = catalogueText('TransferCancelled');

function progressRecord(inst) {
  return records.progress(JSON.parse(inst.native.progress()));
}

function abortError(signal) {
  const error = new TransferCancelled(CANCELLED_MESSAGE, { cause: signal.reason });
  error.name = 'AbortError';
  return error;
}

/**
 * Runs inst.native[name](...args), one transfer in the copy of the library inst, once its session
 * is free. checkOwner() throws when the session is no longer the caller's. Resolves with the
 * final progress record.
 */
function runTransfer(inst, name, args, checkOwner, options = {}) {
  const { onProgress, signal, progressIntervalMs = DEFAULT_PROGRESS_INTERVAL_MS } = options;
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw new TypeError('onProgress must be a function');
  }
  if (!(progressIntervalMs > 0)) throw new TypeError('progressIntervalMs must be positive');
  if (signal?.aborted) return Promise.reject(abortError(signal));

  let timer = null;
  let seenActive = false;
  let cancelWanted = false;
  let cancelSent = false;
  let cancelCertain = false;
  let callbackError = null;

  const deliver = (record) => {
    try {
      onProgress?.(record);
    } catch (error) {
      // A callback that throws stops the transfer; its error is what the caller gets.
      callbackError ??= error;
      cancelWanted = true;
    }
  };

  // The library clears the cancel flag just after the record turns active, so a request sent
  // while nothing had moved yet may have been cleared; once a block has moved, it is sure to be
  // seen. A request that reaches no transfer is dropped when the next one begins.
  const sendCancel = (transferred) => {
    if (!cancelSent || (!cancelCertain && transferred > 0)) {
      inst.native.cancel();
      cancelSent = true;
      cancelCertain = transferred > 0;
    }
  };

  const poll = () => {
    const record = progressRecord(inst);
    // Until this transfer begins, the record is the last one's.
    if (!record.active) return;
    seenActive = true;
    if (!cancelWanted) deliver(record);
    if (cancelWanted) sendCancel(record.transferred);
  };

  const started = () => {
    checkOwner();
    timer = setInterval(poll, progressIntervalMs);
  };

  const finish = (status) => {
    clearInterval(timer);
    signal?.removeEventListener('abort', onAbort);
    const final = progressRecord(inst);
    const error = status === FAILED ? failure(name, TransferFailed,
                                              keptMessage(inst, SESSION_ERROR) ??
                                              inst.native.lastError()) : null;
    if (error === null || seenActive) deliver(final);
    if (callbackError !== null) throw callbackError;
    if (error instanceof TransferCancelled && signal?.aborted) throw abortError(signal);
    if (error !== null) throw error;
    return final;
  };

  // Without 'error', so that local listings go on during the transfer. One of them may clear or
  // replace the error message in the instant between the library writing this transfer's
  // message and its read, so finish() reads it where the library keeps it apart from theirs;
  // only a library that does not keep it leaves that instant open.
  const job = inst.schedule(['session'], inst.native[name], args, finish, started);
  function onAbort() {
    if (job.withdraw(abortError(signal))) return;
    cancelWanted = true;
    sendCancel(0);
  }
  signal?.addEventListener('abort', onAbort, { once: true });
  // A transfer withdrawn before it started never reaches finish.
  job.promise.catch(() => signal?.removeEventListener('abort', onAbort));
  return job.promise;
}

module.exports = { runTransfer, DEFAULT_PROGRESS_INTERVAL_MS };
