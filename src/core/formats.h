// Every JSON layout and activity-log line the library writes. Keys, order and punctuation are part
// of the interface, so the format strings are kept together here.
#pragma once

namespace tarnwick::formats {

inline constexpr const char kVersion[] = "1.1.1";

// JSON results. No white space between tokens.
inline constexpr const char kSessionInfo[] =
    "{\"connected\":%s,\"host\":\"%s\",\"port\":%d,\"user\":\"%s\",\"banner\":\"%s\","
    "\"fingerprint\":\"%s\",\"home\":\"%s\",\"auth\":\"%s\"}";
// Replaces the closing brace of kSessionInfo when the last connect checked host keys.
inline constexpr const char kSessionInfoHostKeyTail[] =
    ",\"host_key_type\":\"%s\",\"fingerprint_sha256\":\"%s\"}";
// Replaces the closing brace, after the host-key members, when the last connect asked for the
// kept messages.
inline constexpr const char kSessionInfoErrorTail[] =
    ",\"session_error\":\"%s\",\"local_error\":\"%s\"}";
// Replaces the closing brace, last of all, when the last connect went through a jump host.
inline constexpr const char kSessionInfoJumpTail[] =
    ",\"jump_host\":\"%s\",\"jump_port\":%d,\"jump_user\":\"%s\",\"jump_fingerprint\":\"%s\","
    "\"jump_auth\":\"%s\"}";
inline constexpr const char kFileEntry[] =
    "{\"name\":\"%s\",\"is_dir\":%s,\"size\":%lld,\"mtime\":%lld,\"mode\":\"%s\",\"uid\":%ld,"
    "\"gid\":%ld}";
inline constexpr const char kLogEntry[] = "{\"ts_ms\":%lld,\"line\":\"%s\"}";
inline constexpr const char kProgress[] =
    "{\"active\":%s,\"direction\":\"%s\",\"name\":\"%s\",\"transferred\":%lld,\"total\":%lld,"
    "\"percent\":%.1f,\"bytes_per_sec\":%lld,\"elapsed_ms\":%lld,\"cancelled\":%s,"
    "\"finished\":%s,\"error\":\"%s\"}";
// Replaces the closing brace of kProgress when the session copies folders ("folders" key).
inline constexpr const char kProgressFilesTail[] =
    ",\"files_done\":%lld,\"files_total\":%lld,\"files_skipped\":%lld,\"current\":\"%s\"}";
inline constexpr const char kEmptyArray[] = "[]";
inline constexpr const char kEmptyObject[] = "{}";

// Activity-log lines: the complete catalogue.
inline constexpr const char kLogConnected[] = "CONNECTED %s@%s:%d (%s) home=%s";
inline constexpr const char kLogAuthFailed[] = "AUTH FAILED %s@%s:%d";
inline constexpr const char kLogDisconnect[] = "DISCONNECT %s@%s:%d";
inline constexpr const char kLogList[] = "LIST %s (%d entries)";
inline constexpr const char kLogMkdir[] = "MKDIR %s";
inline constexpr const char kLogRmdir[] = "RMDIR %s";
inline constexpr const char kLogDelete[] = "DELETE %s";
inline constexpr const char kLogRename[] = "RENAME %s -> %s";
inline constexpr const char kLogChmod[] = "CHMOD %o %s";
inline constexpr const char kLogDownloadStart[] = "DOWNLOAD %s -> %s (%lld bytes)";
inline constexpr const char kLogDownloadOk[] = "DOWNLOAD OK %s";
inline constexpr const char kLogDownloadCancelled[] = "DOWNLOAD CANCELLED %s";
inline constexpr const char kLogUploadStart[] = "UPLOAD %s -> %s (%lld bytes)";
inline constexpr const char kLogUploadOk[] = "UPLOAD OK %s";
inline constexpr const char kLogUploadCancelled[] = "UPLOAD CANCELLED %s";
inline constexpr const char kLogScpDownloadStart[] = "SCP DOWNLOAD %s -> %s (%lld bytes)";
inline constexpr const char kLogScpDownloadOk[] = "SCP DOWNLOAD OK %s";
inline constexpr const char kLogScpDownloadCancelled[] = "SCP DOWNLOAD CANCELLED %s";
inline constexpr const char kLogScpUploadStart[] = "SCP UPLOAD %s -> %s (%lld bytes)";
inline constexpr const char kLogScpUploadOk[] = "SCP UPLOAD OK %s";
inline constexpr const char kLogScpUploadCancelled[] = "SCP UPLOAD CANCELLED %s";
inline constexpr const char kLogCancelRequested[] = "CANCEL requested";
// With the "resume" key, after the start line: the byte the copy began at (0 when it began afresh)
// and why.
inline constexpr const char kLogResume[] = "RESUME %s at %lld (%s)";
// With the "preserve" key: the destination's times or permission bits could not be set.
inline constexpr const char kLogAttributesNotKept[] = "ATTRIBUTES NOT KEPT %s";

}  // namespace tarnwick::formats
