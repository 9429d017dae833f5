// How a session's socket receives. Where the platform can acknowledge a server's answers at once
// (platform::answer_acknowledging_receive), libssh2 receives through it; elsewhere libssh2's own
// receive stays.
#pragma once

#include <libssh2.h>

namespace tarnwick {

// On a session that has not shaken hands yet.
void use_acknowledging_receive(LIBSSH2_SESSION* session) noexcept;

}  // namespace tarnwick
