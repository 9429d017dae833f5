'use strict';
// Runs the library's calls on koffi's worker threads, so none blocks the event loop, while
// keeping the rules the library sets for its callers: calls on the session never overlap (the
// library would make a second one wait on a worker thread), two calls that write the same result
// buffer never overlap, and each result is read before the next call that writes its buffer.
//
// A call names what it uses: 'session', the result buffer it writes ('json', 'json2'), and
// 'error' when it clears or writes the error message and reads it before it lets go. Calls on
// the session run in the order they were asked for. A call that needs no session waits only
// while what it needs is in use; transfers do not hold 'error', so a local listing need not wait
// for a transfer, nor for calls queued behind it.

const SESSION = 'session';

/** A queue of calls for one copy of the library: each copy's session, error message and buffers
 * are its own, so calls on different copies never wait for each other. */
function createScheduler() {
  const pending = [];
  const busy = new Set();

  function conflicts(uses, taken) {
    return uses.some((resource) => taken.has(resource));
  }

  function startReady() {
    // The session is kept for the earliest call waiting for it, so later ones keep the order.
    const reserved = new Set(busy);
    for (let index = 0; index < pending.length;) {
      const job = pending[index];
      if (conflicts(job.uses, reserved)) {
        if (job.uses.includes(SESSION)) reserved.add(SESSION);
        index += 1;
        continue;
      }
      pending.splice(index, 1);
      job.uses.forEach((resource) => { busy.add(resource); reserved.add(resource); });
      job.start();
    }
  }

  function release(uses) {
    uses.forEach((resource) => busy.delete(resource));
    startReady();
  }

  /**
   * Calls fn.async(...args) once nothing it uses is busy. The promise settles with finish(result),
   * which runs on the main thread before anything waiting for the same resources starts. started()
   * runs just before the worker takes the call; if it throws, the call is not made and the promise
   * rejects with its error. withdraw(error) rejects a call that has not
   * started yet and tells whether it had not. front puts the call ahead of every call waiting, so
   * one that finish() asks for runs next (the pages of one listing follow each other).
   */
  function schedule(uses, fn, args, finish, started = () => {}, front = false) {
    let settle;
    const promise = new Promise((resolve, reject) => { settle = { resolve, reject }; });
    const job = {
      uses,
      start() {
        try {
          started();
        } catch (error) {
          settle.reject(error);
          release(uses);
          return;
        }
        const done = (failure, result) => {
          try {
            if (failure) throw failure;
            settle.resolve(finish(result));
          } catch (error) {
            settle.reject(error);
          } finally {
            release(uses);
          }
        };
        try {
          fn.async(...args, done);
        } catch (error) {
          done(error);
        }
      },
    };
    if (front) pending.unshift(job);
    else pending.push(job);
    startReady();
    return {
      promise,
      withdraw(error) {
        const index = pending.indexOf(job);
        if (index < 0) return false;
        pending.splice(index, 1);
        settle.reject(error);
        startReady();
        return true;
      },
    };
  }

  return schedule;
}

// The queue of the copy the package loads at start.
const schedule = createScheduler();

module.exports = { schedule, createScheduler };
