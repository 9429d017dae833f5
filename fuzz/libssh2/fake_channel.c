#include "fake_channel.h"

#include <stdlib.h>
#include <string.h>

enum {
  SFTP_HEADER = 9,       /* uint32 length, type, uint32 request id */
  SFTP_INIT = 1,         /* the one request without an id */
  SFTP_VERSION = 2,      /* the one reply without an id */
  MAX_OUTSTANDING = 256, /* more than libssh2 keeps in flight for one read */
  /* A window libssh2 never needs to grow for a packet of the script. */
  WINDOW = 1 << 30
};

/* Channels libssh2 has not freed yet: a failed SFTP start frees its channel only at the next
 * call, which a blocking caller would make; the targets make none, so the reset frees them. */
enum { MAX_CHANNELS = 8 };
static LIBSSH2_CHANNEL *open_channels[MAX_CHANNELS];

static struct {
  uint8_t *bytes;
  size_t size;
  size_t at;
  size_t next_frame;
  enum fuzz_stream_kind kind;
  uint32_t ids[MAX_OUTSTANDING];
  size_t first_id, id_count;
} script;

void fuzz_channel_script(const uint8_t *data, size_t size, enum fuzz_stream_kind kind) {
  fuzz_channel_reset();
  script.bytes = malloc(size ? size : 1);
  if (size) memcpy(script.bytes, data, size);
  script.size = size;
  script.kind = kind;
}

size_t fuzz_channel_unread(void) { return script.size - script.at; }

void fuzz_channel_reset(void) {
  for (int i = 0; i < MAX_CHANNELS; ++i) {
    free(open_channels[i]);
    open_channels[i] = NULL;
  }
  free(script.bytes);
  memset(&script, 0, sizeof script);
}

LIBSSH2_SESSION *fuzz_session_new(void) {
  LIBSSH2_SESSION *session = libssh2_session_init();
  if (!session) return NULL;
  /* What a logged-in session has, as far as the SFTP and SCP code asks. */
  session->socket_state = LIBSSH2_SOCKET_CONNECTED;
  session->state |= LIBSSH2_STATE_AUTHENTICATED;
  libssh2_session_set_blocking(session, 0);
  return session;
}

/* At the start of a packet: give it the id of the oldest unanswered request. */
static void sftp_frame_start(void) {
  const size_t left = script.size - script.at;
  uint8_t *frame = script.bytes + script.at;
  if (left < 4) {
    script.next_frame = script.size;
    return;
  }
  const uint32_t length = _libssh2_ntohu32(frame);
  script.next_frame = length > left - 4 ? script.size : script.at + 4 + length;
  if (left >= SFTP_HEADER && frame[4] != SFTP_VERSION && script.id_count > 0) {
    _libssh2_htonu32(frame + 5, script.ids[script.first_id]);
    script.first_id = (script.first_id + 1) % MAX_OUTSTANDING;
    --script.id_count;
  }
}

ssize_t fuzz_channel_read(LIBSSH2_CHANNEL *channel, int stream_id, char *buf, size_t buflen) {
  (void)channel;
  if (stream_id != 0) return 0;
  if (script.at >= script.size) return LIBSSH2_ERROR_CHANNEL_CLOSED;
  size_t n = script.size - script.at;
  if (script.kind == FUZZ_STREAM_SFTP) {
    if (script.at == script.next_frame) sftp_frame_start();
    /* A read never spans two packets, so the next one starts with a read of its own. */
    if (script.next_frame > script.at && n > script.next_frame - script.at)
      n = script.next_frame - script.at;
  }
  if (n > buflen) n = buflen;
  memcpy(buf, script.bytes + script.at, n);
  script.at += n;
  return (ssize_t)n;
}

ssize_t fuzz_channel_write(LIBSSH2_CHANNEL *channel, int stream_id, const unsigned char *buf,
                           size_t buflen) {
  (void)channel;
  (void)stream_id;
  /* libssh2 writes every SFTP request whole, in a call of its own. */
  if (script.kind == FUZZ_STREAM_SFTP && buflen >= SFTP_HEADER && buf[4] != SFTP_INIT &&
      script.id_count < MAX_OUTSTANDING) {
    script.ids[(script.first_id + script.id_count) % MAX_OUTSTANDING] = _libssh2_ntohu32(buf + 5);
    ++script.id_count;
  }
  return (ssize_t)buflen;
}

LIBSSH2_CHANNEL *fuzz_channel_open(LIBSSH2_SESSION *session, const char *channel_type,
                                   uint32_t channel_type_len, uint32_t window_size,
                                   uint32_t packet_size, const unsigned char *message,
                                   size_t message_len) {
  (void)channel_type, (void)channel_type_len, (void)window_size, (void)packet_size;
  (void)message, (void)message_len;
  int slot = 0;
  while (slot < MAX_CHANNELS && open_channels[slot]) ++slot;
  if (slot == MAX_CHANNELS) return NULL;
  LIBSSH2_CHANNEL *channel = calloc(1, sizeof *channel);
  if (!channel) return NULL;
  open_channels[slot] = channel;
  channel->session = session;
  script.at = 0;
  script.next_frame = 0;
  script.first_id = script.id_count = 0;
  return channel;
}

int fuzz_channel_process_startup(LIBSSH2_CHANNEL *channel, const char *request, size_t request_len,
                                 const char *message, size_t message_len) {
  (void)channel, (void)request, (void)request_len, (void)message, (void)message_len;
  return 0;
}

int fuzz_channel_extended_data(LIBSSH2_CHANNEL *channel, int ignore_mode) {
  (void)channel, (void)ignore_mode;
  return 0;
}

int fuzz_channel_free(LIBSSH2_CHANNEL *channel) {
  if (!channel) return 0;
  /* As channel.c closes a channel: the SFTP layer frees itself in this callback. */
  if (channel->close_cb) LIBSSH2_CHANNEL_CLOSE(channel->session, channel);
  for (int i = 0; i < MAX_CHANNELS; ++i) {
    if (open_channels[i] == channel) open_channels[i] = NULL;
  }
  free(channel);
  return 0;
}

int fuzz_channel_free_public(LIBSSH2_CHANNEL *channel) { return fuzz_channel_free(channel); }

size_t fuzz_channel_packet_data_len(LIBSSH2_CHANNEL *channel, int stream_id) {
  (void)channel;
  return stream_id == 0 ? fuzz_channel_unread() : 0;
}

int fuzz_channel_receive_window_adjust(LIBSSH2_CHANNEL *channel, uint32_t adjustment,
                                       unsigned char force, unsigned int *store) {
  (void)channel, (void)adjustment, (void)force;
  if (store) *store = WINDOW;
  return 0;
}

unsigned long fuzz_channel_window_read_ex(LIBSSH2_CHANNEL *channel, unsigned long *read_avail,
                                          unsigned long *window_size_initial) {
  (void)channel;
  if (read_avail) *read_avail = fuzz_channel_unread();
  if (window_size_initial) *window_size_initial = WINDOW;
  return WINDOW;
}

int fuzz_channel_eof(LIBSSH2_CHANNEL *channel) {
  (void)channel;
  return script.at >= script.size;
}

int fuzz_channel_flush_ex(LIBSSH2_CHANNEL *channel, int streamid) {
  (void)channel, (void)streamid;
  return 0;
}
