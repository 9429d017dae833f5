// Process-wide session state and the result buffers the exported functions return.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <cstdint>

#include "core/capacities.h"
#include "platform/network.h"

namespace tarnwick {

// Session state: written by the session lifecycle under g_lock; the remote operations read the
// handles. g_connected is also read without the lock by the calls that never wait for a transfer.
extern std::atomic<int32_t> g_connected;
extern int32_t g_ssh_inited;
extern platform::SocketHandle g_sock;
extern LIBSSH2_SESSION* g_session;
extern LIBSSH2_SFTP* g_sftp;
// Set once libssh2 can no longer be trusted on the open session (see session/session_health.h).
extern bool g_session_lost;

// Descriptive fields, read by sftp_client_session_info without g_lock (see session/description.h).
extern char g_host[kHostCapacity];
extern char g_user[kUserCapacity];
extern int32_t g_port;
extern char g_banner[kBannerCapacity];
extern char g_fingerprint[kFingerprintCapacity];
extern char g_auth[kAuthCapacity];
extern char g_home[kHomeCapacity];

// Result buffers.
extern char g_info[kInfoCapacity];
extern char g_json[kJsonCapacity];
extern char g_json2[kJsonCapacity];
extern char g_path[kPathCapacity];

}  // namespace tarnwick
