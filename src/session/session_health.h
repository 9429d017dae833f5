// A session that libssh2 can no longer be trusted on. When a blocking call times out, libssh2 is
// left half-way through its request: the late reply is taken for the next request's, so the next
// download can return another file's bytes and the next upload can write into another file. Once
// the TCP connection or the SFTP channel is gone, every later call would only wait out its own
// time-out. Such a session is lost: its connection is shut down at once, so nothing more goes out
// on it, and every later remote operation fails before its first request, with its own message,
// until the session is torn down. For the host it stays open (is_connected 1), as any dropped
// session does.
#pragma once

#include "session/session_handles.h"

namespace tarnwick {

// False once the session is lost. g_lock held for all four.
bool session_usable(const SessionHandles& handles) noexcept;

// Forgets libssh2's last error, so that note_session_failure judges only the calls that follow.
void begin_session_calls(SessionHandles& handles) noexcept;

// After libssh2 calls on the session: marks the session lost when libssh2's last error means it
// timed out, or that the connection, the transport or the channel in use is gone. An SCP channel's
// own end is no such error: only the SFTP channel belongs to the session.
void note_session_failure(SessionHandles& handles, NeededHandle need) noexcept;

// Whether libssh2's error code means the session itself is gone or cannot be trusted: a time-out,
// a failed connection or transport. Not the refusal or end of one channel.
bool loses_session(int code) noexcept;

// What an integer request refused on a lost session returns: a failure to every caller.
inline constexpr int kRequestRefused = -1;

}  // namespace tarnwick
