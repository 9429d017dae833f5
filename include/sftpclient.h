/*
 * tarnwick-libssh2-sftp-client-transfer: one SSH/SFTP session per process behind a flat C ABI.
 *
 * Conventions
 *  - Status results: 0 success, -1 failure (the reason is then in sftp_client_last_error()).
 *  - Text results: NUL-terminated UTF-8 in a static buffer owned by the library. Never NULL, never
 *    freed by the host, valid until the next call that writes the same buffer. Copy a text before
 *    calling another function that writes its buffer; two calls writing one buffer must not run at
 *    the same time. The buffers and their writers:
 *      error  (512 B)     every failing call; read with sftp_client_last_error()
 *      info   (2048 B)    sftp_client_session_info, sftp_transfer_progress
 *      json   (524288 B)  sftp_client_list_dir, sftp_client_get_log
 *      json2  (524288 B)  sftp_client_stat, sftp_client_list_local
 *      path   (1024 B)    sftp_client_realpath
 *  - Never waits for a running transfer (safe on a UI thread while one runs):
 *      sftp_client_version, sftp_client_last_error, sftp_client_is_connected,
 *      sftp_client_session_info, sftp_transfer_progress, sftp_transfer_cancel,
 *      sftp_client_list_local, sftp_client_get_log, sftp_client_clear_log.
 *    Every other function waits while a transfer or a connect holds the session.
 *  - No function throws, allocates memory for the host or starts a thread.
 */
#ifndef TARNWICK_SFTPCLIENT_H
#define TARNWICK_SFTPCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Library frame. */
/* "1.1.1"; a constant text, the same pointer on every call. */
const char* sftp_client_version(void);
/* The message of the most recent failing call (error buffer); "" when none since it was cleared. */
const char* sftp_client_last_error(void);

/* Activity log: a ring of the last 128 lines. */
/* JSON array [{"ts_ms":N,"line":"..."}...], oldest first, in the json buffer. Never fails. */
const char* sftp_client_get_log(void);
/* Empties the log; always 0. */
int32_t sftp_client_clear_log(void);

/* Session. */
/* Opens the one session from a JSON object: host, user, password, private_key, passphrase, port,
 * timeout_ms, fingerprint. Without "fingerprint" any host key is accepted; pin a key by passing
 * the "fingerprint" shown by sftp_client_session_info(). Replaces an open session. 0 or -1.
 * Optional login keys: "agent" (true: the ssh-agent at SSH_AUTH_SOCK first), "private_key_data"
 * and "public_key_data" (key text, up to 16 KiB, instead of a key file). A password is also
 * given to a server that asks for it by keyboard-interactive. The session description's "auth"
 * is "agent", "publickey", "password" or "keyboard-interactive". Their own failures read
 * "no ssh-agent at SSH_AUTH_SOCK", "no identity of the ssh-agent was accepted for user '<user>'",
 * "cannot read the private key in 'private_key_data' (garbled, or a wrong passphrase?)" and
 * "the server asked questions only a person can answer (keyboard-interactive)"; docs/reference.md
 * lists every message. */
int32_t sftp_client_connect(const char* config_json);
/* Closes the session (waits for a running transfer); always 0. */
int32_t sftp_client_disconnect(void);
/* 1 while a session is open, else 0. */
int32_t sftp_client_is_connected(void);
/* JSON object describing the session, in the info buffer. */
const char* sftp_client_session_info(void);

/* Remote lookup. */
/* JSON array of file entries of a remote directory (NULL or "" means "."), json buffer; "[]" on
 * failure. */
const char* sftp_client_list_dir(const char* path);
/* One file-entry object for a remote path (links followed), json2 buffer; "{}" on failure. */
const char* sftp_client_stat(const char* path);
/* Canonical absolute form of a remote path (NULL or "" means "."), path buffer; "" on failure. */
const char* sftp_client_realpath(const char* path);

/* Remote management: 0 or -1. */
int32_t sftp_client_mkdir(const char* path);
int32_t sftp_client_rmdir(const char* path);
int32_t sftp_client_delete(const char* path);
int32_t sftp_client_rename(const char* src, const char* dst);
int32_t sftp_client_chmod(const char* path, int32_t mode);

/* Progress and cancellation (callable from any thread while a transfer runs). */
/* JSON object of the running or last transfer, in the info buffer. */
const char* sftp_transfer_progress(void);
/* Asks the running transfer to stop at its next block; always 0. */
int32_t sftp_transfer_cancel(void);

/* Transfers: block the caller until the copy ends; source path first. 0 or -1. */
int32_t sftp_client_download(const char* remote_path, const char* local_path);
int32_t sftp_client_upload(const char* local_path, const char* remote_path);
int32_t scp_client_download(const char* remote_path, const char* local_path);
/* mode: permission bits of the new remote file; 0 or negative gives 0644, else mode & 0777. */
int32_t scp_client_upload(const char* local_path, const char* remote_path, int32_t mode);

/* Local listing: JSON array of file entries of a local folder (NULL or "" means "/"), json2
 * buffer; "[]" on failure. Needs no session. */
const char* sftp_client_list_local(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_SFTPCLIENT_H */
