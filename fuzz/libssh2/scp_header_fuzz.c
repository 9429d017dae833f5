/* libssh2's SCP client against a server whose answers come from the input: a download's "T" and
 * "C" header lines (and the status byte and message of a refusal), then, from what the download
 * left unread, the status bytes an upload waits for, as the library makes those calls
 * (libssh2_scp_recv2, libssh2_scp_send64). libssh2's scp.c is compiled into the target, against
 * the fake channel of fake_channel.c. */
#include "fake_channel.h"
#include "scp.c"

#include "retry.h"

enum { UPLOAD_SIZE = 1234, UPLOAD_MODE = 0644 };

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LIBSSH2_SESSION *session = fuzz_session_new();
  if (!session) return 0;
  fuzz_channel_script(data, size, FUZZ_STREAM_RAW);
  struct fuzz_retry retry = fuzz_retry_start();
  libssh2_struct_stat sb;
  LIBSSH2_CHANNEL *channel;
  do channel = libssh2_scp_recv2(session, "/d/f", &sb);
  while (!channel && fuzz_retry_pointer(&retry, session));
  if (channel) fuzz_channel_free(channel);
  if (!fuzz_retry_gave_up(&retry)) {
    const size_t left = fuzz_channel_unread();
    fuzz_channel_script(data + (size - left), left, FUZZ_STREAM_RAW);
    retry = fuzz_retry_start();
    do channel = libssh2_scp_send64(session, "/d/g", UPLOAD_MODE, UPLOAD_SIZE, 0, 0);
    while (!channel && fuzz_retry_pointer(&retry, session));
    if (channel) fuzz_channel_free(channel);
  }
  libssh2_session_free(session);
  fuzz_channel_reset();
  return 0;
}
