#include "session/session_health.h"

#include <libssh2.h>

#include "platform/network.h"

namespace tarnwick {

// Errors after which libssh2's state for the session cannot be trusted: a time-out (a request
// left half-way), a connection that failed or closed, or a transport that lost its packet stream.
bool loses_session(int code) noexcept {
  switch (code) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_BAD_SOCKET:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_ENCRYPT:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_MAC_FAILURE:
    case LIBSSH2_ERROR_PROTO:
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
      return true;
    default:
      return false;
  }
}

namespace {

// The SFTP channel closed or ended by the server: the SFTP session it carried is gone. Not
// LIBSSH2_ERROR_CHANNEL_UNKNOWN: libssh2 raises it when it drops data that arrives for a channel
// already freed (an SCP channel given up after a cancel), and the call that read it goes on.
bool loses_sftp_channel(int code) noexcept {
  return code == LIBSSH2_ERROR_CHANNEL_CLOSED || code == LIBSSH2_ERROR_CHANNEL_EOF_SENT ||
         code == LIBSSH2_ERROR_CHANNEL_FAILURE;
}

}  // namespace

bool session_usable(const SessionHandles& handles) noexcept { return !handles.lost; }

void begin_session_calls(SessionHandles& handles) noexcept {
  if (handles.session != nullptr) {
    libssh2_session_set_last_error(handles.session, LIBSSH2_ERROR_NONE, nullptr);
  }
}

void note_session_failure(SessionHandles& handles, NeededHandle need) noexcept {
  if (handles.lost || handles.session == nullptr) return;
  const int code = libssh2_session_last_errno(handles.session);
  if (!loses_session(code) && !(need == NeededHandle::Sftp && loses_sftp_channel(code))) return;
  handles.lost = true;
  // Whatever libssh2 still wants to send (a close, a channel end) now fails on the spot instead
  // of going out or waiting for an answer; the descriptor itself is closed by the teardown.
  platform::stop_socket(handles.sock);
}

}  // namespace tarnwick
