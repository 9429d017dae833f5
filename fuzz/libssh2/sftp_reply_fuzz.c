/* libssh2's SFTP client against a server whose every reply comes from the input: the VERSION
 * reply, then HANDLE, NAME, ATTRS, DATA and STATUS replies in the order the calls below ask for
 * them, as the library makes those calls (realpath, stat, a directory listing, a download). The
 * input is the server's byte stream, SFTP packets one after the other; fake_channel.c gives each
 * packet the request id it answers. libssh2's sftp.c is compiled into the target, against that
 * fake channel. */
#include "fake_channel.h"
#include "sftp.c"

#include "retry.h"

enum {
  PATH_CAPACITY = 1024,      /* the library's remote path buffers */
  READ_CAPACITY = 64 * 1024, /* one download read */
  MAX_CALLS = 64             /* readdir and read calls per handle: more adds no new parsing */
};

static int list_dir(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, struct fuzz_retry *retry) {
  LIBSSH2_SFTP_HANDLE *dir;
  do dir = libssh2_sftp_opendir(sftp, "/d");
  while (!dir && fuzz_retry_pointer(retry, session));
  if (!dir) return fuzz_retry_gave_up(retry);
  char name[PATH_CAPACITY], longentry[PATH_CAPACITY];
  LIBSSH2_SFTP_ATTRIBUTES attrs;
  int rc = 0;
  for (int i = 0; i < MAX_CALLS; ++i) {
    do rc = libssh2_sftp_readdir_ex(dir, name, sizeof name, longentry, sizeof longentry, &attrs);
    while (fuzz_retry_int(retry, rc));
    if (rc <= 0 && rc != LIBSSH2_ERROR_BUFFER_TOO_SMALL) break;
  }
  if (fuzz_retry_gave_up(retry)) return 1;
  do rc = libssh2_sftp_close_handle(dir);
  while (fuzz_retry_int(retry, rc));
  return fuzz_retry_gave_up(retry);
}

static int download(LIBSSH2_SESSION *session, LIBSSH2_SFTP *sftp, struct fuzz_retry *retry) {
  LIBSSH2_SFTP_HANDLE *file;
  do file = libssh2_sftp_open(sftp, "/f", LIBSSH2_FXF_READ, 0);
  while (!file && fuzz_retry_pointer(retry, session));
  if (!file) return fuzz_retry_gave_up(retry);
  static char buffer[READ_CAPACITY];
  ssize_t n = 0;
  for (int i = 0; i < MAX_CALLS; ++i) {
    /* The library's downloads read in place, its other reads copy: both in turn, and the bytes
       handed out in place are read, so a pointer past the packet shows. */
    const char *in_place = NULL;
    if (i % 2 == 1) {
      do n = libssh2_sftp_read_in_place(file, &in_place, sizeof buffer);
      while (fuzz_retry_int(retry, (int)n));
      if (n > 0) memcpy(buffer, in_place, (size_t)n);
    } else {
      do n = libssh2_sftp_read(file, buffer, sizeof buffer);
      while (fuzz_retry_int(retry, (int)n));
    }
    if (n <= 0) break;
  }
  if (fuzz_retry_gave_up(retry)) return 1;
  int rc;
  do rc = libssh2_sftp_close_handle(file);
  while (fuzz_retry_int(retry, rc));
  return fuzz_retry_gave_up(retry);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LIBSSH2_SESSION *session = fuzz_session_new();
  if (!session) return 0;
  fuzz_channel_script(data, size, FUZZ_STREAM_SFTP);
  struct fuzz_retry retry = fuzz_retry_start();
  LIBSSH2_SFTP *sftp;
  do sftp = libssh2_sftp_init(session);
  while (!sftp && fuzz_retry_pointer(&retry, session));
  if (sftp) {
    char path[PATH_CAPACITY];
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    int rc;
    do rc = libssh2_sftp_realpath(sftp, ".", path, sizeof path);
    while (fuzz_retry_int(&retry, rc));
    if (!fuzz_retry_gave_up(&retry)) {
      do rc = libssh2_sftp_stat(sftp, "/f", &attrs);
      while (fuzz_retry_int(&retry, rc));
    }
    if (!fuzz_retry_gave_up(&retry) && !list_dir(session, sftp, &retry)) {
      download(session, sftp, &retry);
    }
    libssh2_sftp_shutdown(sftp);
  }
  libssh2_session_free(session);
  fuzz_channel_reset();
  return 0;
}
