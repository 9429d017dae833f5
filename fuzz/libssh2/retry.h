/* libssh2 runs non-blocking in the targets, so that a short read of the scripted server never
 * sends it to poll a socket. A call that answers EAGAIN is made again while the server's bytes are
 * still being read; once they stop moving the target gives up, as libssh2's state machines may
 * then be mid-way and no other call may follow. */
#ifndef TARNWICK_FUZZ_RETRY_H
#define TARNWICK_FUZZ_RETRY_H

#include "fake_channel.h"

struct fuzz_retry {
  size_t unread;
  int gave_up;
};

static inline struct fuzz_retry fuzz_retry_start(void) {
  struct fuzz_retry r = {fuzz_channel_unread(), 0};
  return r;
}

/* True when a call that returned rc is to be made again. */
static inline int fuzz_retry_int(struct fuzz_retry *r, int rc) {
  if (rc != LIBSSH2_ERROR_EAGAIN) return 0;
  const size_t unread = fuzz_channel_unread();
  if (unread == r->unread) {
    r->gave_up = 1;
    return 0;
  }
  r->unread = unread;
  return 1;
}

/* The same for a call that returned NULL. */
static inline int fuzz_retry_pointer(struct fuzz_retry *r, LIBSSH2_SESSION *session) {
  return fuzz_retry_int(r, libssh2_session_last_errno(session));
}

static inline int fuzz_retry_gave_up(const struct fuzz_retry *r) { return r->gave_up; }

#endif
