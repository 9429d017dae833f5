// The libssh2 handles of the one session and the connection under them, as a plain record: a
// Connection (session/connection.h) owns them, and the session slot keeps them once connected.
// Only units of session/ name this type directly; every other unit reaches the handles through
// SessionLock (session/session_lock.h), which holds g_lock while it gives them out.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstddef>

#include "platform/network.h"
#include "session/config/config.h"

namespace tarnwick {

// Which handle an operation calls libssh2 with: the SFTP channel, or the SSH session itself (SCP).
enum class NeededHandle { Sftp, Session };

// SFTP channels one session may hold. Every operation uses the first (kMainSftpChannel); a call
// that copies a tree opens more for its length (session/sftp_channels.h).
inline constexpr std::size_t kSftpChannels = kMaxSftpChannels;
inline constexpr std::size_t kMainSftpChannel = 0;

// A listing in pages ("list_pages") between two calls: the folder still open (null once read to
// its end, when the next page is the empty one that ends it). Any call that does not go on with
// it drops it when it gives up the session lock.
struct PagedListing {
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  bool pending = false;  // the next listing of the same path goes on with it
  bool kept = false;     // the call in progress goes on with it
};

struct SessionHandles {
  platform::SocketHandle sock = platform::kNoSocket;
  // Through a jump host: its session on sock, and the channel to the target that session runs
  // over (session/jump/). Null on a direct connection.
  LIBSSH2_SESSION* jump_session = nullptr;
  LIBSSH2_CHANNEL* jump_channel = nullptr;
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_SFTP* sftp[kSftpChannels] = {};
  // Set once libssh2 can no longer be trusted on the open session (session/session_health.h).
  bool lost = false;
  // The connect's strict_listing switch (session/config/config.h), for the listings of this
  // session.
  bool strict_listing = false;
  // The connect's opt-in keys for trees, pages and channels.
  TreeSettings trees;
  // The connect's opt-in keys for resuming and keeping times and modes.
  TransferSettings transfers;
  // The connect's rate_limit, for every transfer of this session; kNoRateLimit for none.
  int32_t rate_limit = kNoRateLimit;
  PagedListing paged;
};

}  // namespace tarnwick
