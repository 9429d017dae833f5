#include "session/connection.h"

#include "session/jump/channel_transport.h"

namespace tarnwick {

namespace {
constexpr int kDisconnectByApplication = 11;  // SSH_DISCONNECT_BY_APPLICATION
}  // namespace

// Serves a full connection and a half-built one alike. Writes no log line and ignores the results
// of its calls.
Connection::~Connection() {
  // The goodbye goes first, then the connection stops both ways: the SFTP shutdown below would
  // otherwise close its channel and wait a round trip for the server's answer, on a session
  // that ends anyway. libssh2 then frees the channels without waiting.
  // A listing left open between pages is freed with its channel's memory only when closed.
  if (handles_.paged.handle != nullptr) libssh2_sftp_close_handle(handles_.paged.handle);
  // Through a jump host the target's goodbye goes through the channel, then the jump host's
  // follows; the target's session is freed before the channel it runs over, and that before the
  // jump host's session.
  if (handles_.session != nullptr) {
    libssh2_session_disconnect_ex(handles_.session, kDisconnectByApplication, "bye", "");
  }
  // A session that was open ends cleanly at the target too: a round trip, which a half-built
  // or lost one is not worth.
  if (handles_.jump_channel != nullptr && handles_.sftp[kMainSftpChannel] != nullptr &&
      !handles_.lost) {
    pass_on_target_goodbye(handles_.jump_channel);
  }
  if (handles_.jump_session != nullptr) {
    libssh2_session_disconnect_ex(handles_.jump_session, kDisconnectByApplication, "bye", "");
  }
  platform::stop_socket(handles_.sock);
  for (LIBSSH2_SFTP* channel : handles_.sftp) {
    if (channel != nullptr) libssh2_sftp_shutdown(channel);
  }
  if (handles_.session != nullptr) libssh2_session_free(handles_.session);
  if (handles_.jump_channel != nullptr) {
    end_jump_channel(handles_.jump_channel);
    // Blocking again, so the free finishes here; on the stopped socket nothing waits.
    libssh2_session_set_blocking(handles_.jump_session, 1);
    libssh2_channel_free(handles_.jump_channel);
  }
  if (handles_.jump_session != nullptr) libssh2_session_free(handles_.jump_session);
  platform::close_socket(handles_.sock);
}

}  // namespace tarnwick
