/* A C host of the library for the cross-built targets: runs one fixed session against the server
 * it is given and writes what every call answered into a JSON report, which the native test
 * (cross_target_test.cpp) parses and checks. Kept in plain C and free of test frameworks so that
 * it builds with nothing but the target's compiler and runs under an emulator.
 *
 *   tarnwick_cross_host CONFIG_JSON REMOTE_DIR LOCAL_DIR REPORT_FILE [HOST_KEY_CONFIG_JSON...]
 *
 * Each HOST_KEY_CONFIG_JSON is one more connect after the session (with a known_hosts file, say),
 * reported as host_key_connect_N and followed by a disconnect.
 * REMOTE_DIR holds big.bin (for the cancel); LOCAL_DIR holds source.bin and a folder names/.
 * LOCAL_DIR and REPORT_FILE are in this system's own path syntax. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#define JSMN_STATIC
#include <jsmn.h>

#include "sftpclient.h"
#include "sha256.h"

enum { kPathCapacity = 2048 };

/* ---- the report: one JSON object, members appended in call order ----------------------------- */

static FILE* g_report;
static int g_members;

static void key(const char* name) { fprintf(g_report, "%s\"%s\":", g_members++ ? "," : "{", name); }

static void put_text(const char* name, const char* text) {
  key(name);
  fputc('"', g_report);
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    if (*p == '"' || *p == '\\')
      fprintf(g_report, "\\%c", *p);
    else if (*p < 0x20)
      fprintf(g_report, "\\u%04x", *p);
    else
      fputc(*p, g_report);
  }
  fputc('"', g_report);
}

static void put_int(const char* name, long long value) {
  key(name);
  fprintf(g_report, "%lld", value);
}

/* A status call: its result and the error text right after it. */
static void put_status(const char* name, int32_t rc) {
  char member[128];
  put_int(name, rc);
  snprintf(member, sizeof member, "%s_error", name);
  put_text(member, sftp_client_last_error());
}

/* ---- small helpers --------------------------------------------------------------------------- */

static void join(char* out, const char* dir, const char* name) {
#ifdef _WIN32
  snprintf(out, kPathCapacity, "%s\\%s", dir, name);
#else
  snprintf(out, kPathCapacity, "%s/%s", dir, name);
#endif
}

static void remote_join(char* out, const char* dir, const char* name) {
  snprintf(out, kPathCapacity, "%s/%s", dir, name);
}

static void pause_briefly(void) {
#ifdef _WIN32
  Sleep(1);
#else
  const struct timespec ms = {0, 1000000};
  nanosleep(&ms, NULL);
#endif
}

/* SHA-256 of a local file as hex, or "" when it cannot be read. */
static void file_sha256(const char* path, char hex[65]) {
  FILE* f = fopen(path, "rb");
  hex[0] = '\0';
  if (!f) return;
  Sha256 ctx;
  sha256_init(&ctx);
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) sha256_update(&ctx, buf, n);
  fclose(f);
  unsigned char digest[32];
  sha256_final(&ctx, digest);
  for (int i = 0; i < 32; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
}

static int file_exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f) fclose(f);
  return f != NULL;
}

/* The text of one top-level member of a progress object ("true", "1048576", ...), copied into
 * out; "" when the object lacks it. */
static void progress_member(const char* json, const char* name, char* out, size_t capacity) {
  jsmn_parser parser;
  jsmntok_t tokens[64];
  out[0] = '\0';
  jsmn_init(&parser);
  int count = jsmn_parse(&parser, json, strlen(json), tokens, 64);
  for (int i = 1; i + 1 < count; i += 2) {
    const jsmntok_t* k = &tokens[i];
    const jsmntok_t* v = &tokens[i + 1];
    if (k->type == JSMN_STRING && (size_t)(k->end - k->start) == strlen(name) &&
        strncmp(json + k->start, name, strlen(name)) == 0) {
      snprintf(out, capacity, "%.*s", v->end - v->start, json + v->start);
      return;
    }
  }
}

/* ---- a second thread that polls the progress while a transfer runs --------------------------- */

typedef struct {
  volatile int stop;      /* set by the transferring thread when its call returned */
  int cancel_when_moving; /* ask for a cancel as soon as bytes have moved */
  int active_polls;       /* polls that saw "active":true */
  char latest[1024];      /* the text of the latest poll */
  char sample[1024];      /* the last progress text seen while active */
} Poller;

static void* poll_progress(void* arg) {
  Poller* p = (Poller*)arg;
  /* Bounded: a transfer that never starts still ends the loop within about a minute. */
  for (int i = 0; i < 60000 && !p->stop; ++i) {
    char active[16], transferred[32];
    snprintf(p->latest, sizeof p->latest, "%s", sftp_transfer_progress());
    progress_member(p->latest, "active", active, sizeof active);
    progress_member(p->latest, "transferred", transferred, sizeof transferred);
    if (strcmp(active, "true") == 0) {
      ++p->active_polls;
      snprintf(p->sample, sizeof p->sample, "%s", p->latest);
      if (p->cancel_when_moving && strcmp(transferred, "0") != 0) {
        sftp_transfer_cancel();
        p->cancel_when_moving = 0;
      }
    }
    pause_briefly();
  }
  return NULL;
}

typedef int32_t (*Transfer)(const char*, const char*);

/* Runs one transfer while another thread polls; reports its status, polls and a sample. */
static void polled_transfer(const char* name, Transfer call, const char* from, const char* to,
                            int cancel) {
  Poller poller;
  memset(&poller, 0, sizeof poller);
  poller.cancel_when_moving = cancel;
  pthread_t thread;
  int started = pthread_create(&thread, NULL, poll_progress, &poller) == 0;
  int32_t rc = call(from, to);
  char error[512];
  snprintf(error, sizeof error, "%s", sftp_client_last_error());
  poller.stop = 1;
  if (started) pthread_join(thread, NULL);
  char member[128];
  put_int(name, rc);
  snprintf(member, sizeof member, "%s_error", name);
  put_text(member, error);
  snprintf(member, sizeof member, "%s_active_polls", name);
  put_int(member, poller.active_polls);
  snprintf(member, sizeof member, "%s_progress_sample", name);
  put_text(member, poller.sample);
  snprintf(member, sizeof member, "%s_progress_final", name);
  put_text(member, sftp_transfer_progress());
}

static int32_t scp_upload_default_mode(const char* local, const char* remote) {
  return scp_client_upload(local, remote, 0);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s CONFIG_JSON REMOTE_DIR LOCAL_DIR REPORT_FILE [CONFIG_JSON...]\n",
            argv[0]);
    return 2;
  }
  const char* config = argv[1];
  const char* remote = argv[2];
  const char* local = argv[3];
  g_report = fopen(argv[4], "wb");
  if (!g_report) {
    fprintf(stderr, "cannot write the report '%s'\n", argv[4]);
    return 2;
  }

  char source[kPathCapacity], down[kPathCapacity], scp_down[kPathCapacity];
  char cancelled[kPathCapacity], names[kPathCapacity];
  char up[kPathCapacity], scp_up[kPathCapacity], big[kPathCapacity], missing[kPathCapacity];
  join(source, local, "source.bin");
  join(down, local, "down.bin");
  join(scp_down, local, "scp_down.bin");
  join(cancelled, local, "cancelled.bin");
  join(names, local, "names");
  remote_join(up, remote, "up.bin");
  remote_join(scp_up, remote, "scp_up.bin");
  remote_join(big, remote, "big.bin");
  remote_join(missing, remote, "missing.bin");

  put_text("version", sftp_client_version());
  put_text("list_before_connect", sftp_client_list_dir(remote));
  put_text("list_before_connect_error", sftp_client_last_error());

  put_status("connect", sftp_client_connect(config));
  put_text("session_info", sftp_client_session_info());

  polled_transfer("sftp_upload", sftp_client_upload, source, up, 0);
  polled_transfer("sftp_download", sftp_client_download, up, down, 0);
  polled_transfer("scp_upload", scp_upload_default_mode, source, scp_up, 0);
  polled_transfer("scp_download", scp_client_download, scp_up, scp_down, 0);

  char hex[65];
  file_sha256(source, hex);
  put_text("sha256_source", hex);
  file_sha256(down, hex);
  put_text("sha256_sftp_download", hex);
  file_sha256(scp_down, hex);
  put_text("sha256_scp_download", hex);

  put_text("list_remote", sftp_client_list_dir(remote));
  put_text("stat_remote", sftp_client_stat(up));

  polled_transfer("cancelled_download", sftp_client_download, big, cancelled, 1);
  put_int("cancelled_download_left_file", file_exists(cancelled));

  put_status("missing_download", sftp_client_download(missing, down));

  put_text("list_local_names", sftp_client_list_local(names));
  put_text("list_local_names_error", sftp_client_last_error());
  put_text("list_local_default", sftp_client_list_local(""));
#ifdef _WIN32
  put_text("list_local_drive_backslash", sftp_client_list_local("C:\\"));
  put_text("list_local_drive_slash", sftp_client_list_local("C:/"));
#endif

  put_status("disconnect", sftp_client_disconnect());
  put_text("stat_after_disconnect", sftp_client_stat(up));
  put_text("stat_after_disconnect_error", sftp_client_last_error());
  put_text("log", sftp_client_get_log());

  for (int i = 5; i < argc; ++i) {
    char member[64];
    snprintf(member, sizeof member, "host_key_connect_%d", i - 4);
    put_status(member, sftp_client_connect(argv[i]));
    sftp_client_disconnect();
  }

  fputs("}\n", g_report);
  return fclose(g_report) == 0 ? 0 : 1;
}
