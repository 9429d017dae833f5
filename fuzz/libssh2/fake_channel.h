/* A channel with a scripted server behind it, for fuzz targets that compile libssh2's sftp.c or
 * scp.c into themselves. Included before the libssh2 source, it renames the channel functions
 * those files call to the fake ones below, so the targets need no network, no transport and no
 * second copy of channel.c, and every byte the "server" sends comes from the fuzzer's input. */
#ifndef TARNWICK_FUZZ_FAKE_CHANNEL_H
#define TARNWICK_FUZZ_FAKE_CHANNEL_H

#define _libssh2_channel_open fuzz_channel_open
#define _libssh2_channel_process_startup fuzz_channel_process_startup
#define _libssh2_channel_extended_data fuzz_channel_extended_data
#define _libssh2_channel_free fuzz_channel_free
#define _libssh2_channel_packet_data_len fuzz_channel_packet_data_len
#define _libssh2_channel_read fuzz_channel_read
#define _libssh2_channel_receive_window_adjust fuzz_channel_receive_window_adjust
#define _libssh2_channel_write fuzz_channel_write
#define libssh2_channel_eof fuzz_channel_eof
#define libssh2_channel_flush_ex fuzz_channel_flush_ex
#define libssh2_channel_free fuzz_channel_free_public
#define libssh2_channel_window_read_ex fuzz_channel_window_read_ex

#include "libssh2_priv.h"

/* How the server's bytes are framed. */
enum fuzz_stream_kind {
  FUZZ_STREAM_RAW, /* served as they are (SCP) */
  /* SFTP packets (uint32 length, type, request id): the id of each packet after VERSION is set to
   * that of the oldest request still unanswered, so mutations of the rest are not wasted on
   * replies that no request waits for. */
  FUZZ_STREAM_SFTP
};

/* The server sends a copy of data[0..size) on every channel opened until the next call; a read
 * past its end fails as a closed channel does. */
void fuzz_channel_script(const uint8_t *data, size_t size, enum fuzz_stream_kind kind);
/* Bytes of the script not read yet. */
size_t fuzz_channel_unread(void);
/* Frees the script and every channel libssh2 left open. */
void fuzz_channel_reset(void);

/* A session that no transport backs, non-blocking (retry.h says why). */
LIBSSH2_SESSION *fuzz_session_new(void);

#endif
