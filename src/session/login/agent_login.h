// Login with the identities of the ssh-agent that SSH_AUTH_SOCK names.
#pragma once

#include <libssh2.h>

namespace tarnwick {

// Failed: the agent closed, stalled past the session's time-out or answered nonsense; libssh2
// bounds each exchange with it by that time-out and its reply by a size limit.
enum class AgentLogin { LoggedIn, NoAgent, NoneAccepted, Failed };

// Offers each identity of the agent in turn until the server accepts one, or the agent fails.
AgentLogin agent_login(LIBSSH2_SESSION* session, const char* user) noexcept;

}  // namespace tarnwick
