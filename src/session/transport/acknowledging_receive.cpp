/*
 * Puts the platform's receive function, where there is one, behind libssh2's receive callback by
 * registering a small adapter on the session.
 */
#include "session/transport/acknowledging_receive.h"

#include "platform/network.h"

namespace tarnwick {

namespace {

// libssh2's callback shape around the platform's receive.
LIBSSH2_RECV_FUNC(receive_for_libssh2) {
  (void)abstract;
  // The getter is asked again on every receive; registration happens only after it returned
  // non-null.
  return platform::answer_acknowledging_receive()(socket, buffer, length, flags);
}

}  // namespace

void use_acknowledging_receive(LIBSSH2_SESSION* session) noexcept {
  if (platform::answer_acknowledging_receive() == nullptr) return;
  libssh2_session_callback_set2(session, LIBSSH2_CALLBACK_RECV,
                                reinterpret_cast<libssh2_cb_generic*>(&receive_for_libssh2));
}

}  // namespace tarnwick
