#include "session/connection.h"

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
  if (handles_.session != nullptr) {
    libssh2_session_disconnect_ex(handles_.session, kDisconnectByApplication, "bye", "");
  }
  platform::stop_socket(handles_.sock);
  for (LIBSSH2_SFTP* channel : handles_.sftp) {
    if (channel != nullptr) libssh2_sftp_shutdown(channel);
  }
  if (handles_.session != nullptr) libssh2_session_free(handles_.session);
  platform::close_socket(handles_.sock);
}

}  // namespace tarnwick
