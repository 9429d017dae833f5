// The 23 exported entry points. Each hands its call to the subsystem that owns it; nothing here
// holds state or logic of its own.
#include "sftpclient.h"

#include "core/error.h"
#include "core/formats.h"
#include "core/log.h"
#include "local/local_listing.h"
#include "remote/remote.h"
#include "session/session.h"
#include "transfer/transfer.h"

// C linkage keeps each name unmangled so a host can look it up by name, and default visibility
// keeps it exported even when the rest of the library is built with hidden symbols.
#define TARNWICK_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tarnwick;

TARNWICK_EXPORT const char* sftp_client_version(void) { return formats::kVersion; }
// Hands out g_error itself, not a copy, so a caller that wants to keep the text copies it before
// another call sets a new error.
TARNWICK_EXPORT const char* sftp_client_last_error(void) { return g_error; }

TARNWICK_EXPORT const char* sftp_client_get_log(void) { return log_to_json(); }
TARNWICK_EXPORT int32_t sftp_client_clear_log(void) {
  log_clear();
  return 0;
}

TARNWICK_EXPORT int32_t sftp_client_connect(const char* config_json) {
  return session_connect(config_json);
}
TARNWICK_EXPORT int32_t sftp_client_disconnect(void) { return session_disconnect(); }
TARNWICK_EXPORT int32_t sftp_client_is_connected(void) { return session_is_connected(); }
TARNWICK_EXPORT const char* sftp_client_session_info(void) { return session_describe(); }

TARNWICK_EXPORT const char* sftp_client_list_dir(const char* path) { return remote_list_dir(path); }
TARNWICK_EXPORT const char* sftp_client_stat(const char* path) { return remote_stat(path); }
TARNWICK_EXPORT const char* sftp_client_realpath(const char* path) { return remote_realpath(path); }

TARNWICK_EXPORT int32_t sftp_client_mkdir(const char* path) { return remote_mkdir(path); }
TARNWICK_EXPORT int32_t sftp_client_rmdir(const char* path) { return remote_rmdir(path); }
TARNWICK_EXPORT int32_t sftp_client_delete(const char* path) { return remote_delete(path); }
TARNWICK_EXPORT int32_t sftp_client_rename(const char* src, const char* dst) {
  return remote_rename(src, dst);
}
TARNWICK_EXPORT int32_t sftp_client_chmod(const char* path, int32_t mode) {
  return remote_chmod(path, mode);
}

// The text lives in g_info and is replaced by the next call that writes there.
TARNWICK_EXPORT const char* sftp_transfer_progress(void) { return progress_to_json(); }
// Only raises a flag, without taking the session lock, so another thread can call it during a
// transfer. It returns 0 even when nothing is running; such a request is dropped when the next
// transfer takes the lock.
TARNWICK_EXPORT int32_t sftp_transfer_cancel(void) { return request_cancel(); }

TARNWICK_EXPORT int32_t sftp_client_download(const char* remote_path, const char* local_path) {
  return sftp_download(remote_path, local_path);
}
// The source comes first in both directions, so the local path leads here and the remote path
// leads in the downloads.
TARNWICK_EXPORT int32_t sftp_client_upload(const char* local_path, const char* remote_path) {
  return sftp_upload(local_path, remote_path);
}
// The local file is opened only after the server has accepted the channel, so a refused download
// leaves an existing local file untouched.
TARNWICK_EXPORT int32_t scp_client_download(const char* remote_path, const char* local_path) {
  return scp_download(remote_path, local_path);
}
// A mode of 0 or below becomes 0644; otherwise only the nine permission bits are kept, so 04755 is
// sent as 0755.
TARNWICK_EXPORT int32_t scp_client_upload(const char* local_path, const char* remote_path,
                                          int32_t mode) {
  return scp_upload(local_path, remote_path, mode);
}

TARNWICK_EXPORT const char* sftp_client_list_local(const char* path) { return local_list(path); }
