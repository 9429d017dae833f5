// Login with the identities of the ssh-agent that SSH_AUTH_SOCK names.
#pragma once

#include <libssh2.h>

namespace tarnwick {

enum class AgentLogin { LoggedIn, NoAgent, NoneAccepted };

// Offers each identity of the agent in turn until the server accepts one.
AgentLogin agent_login(LIBSSH2_SESSION* session, const char* user) noexcept;

}  // namespace tarnwick
