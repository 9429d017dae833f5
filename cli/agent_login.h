// The ssh-agent, used as ssh uses it: with SSH_AUTH_SOCK set and no identity file given, the
// agent's keys are tried before any password is asked for.
#pragma once

#include <string>

#include "connection_settings.h"

namespace cli {

bool agent_may_log_in(const ConnectionSettings& settings);

// True for the library's messages that say only that the agent did not log the user in (none
// there, no identity taken, or a broken agent, which the library gives up on within the
// time-out), after which the password prompt follows, as with ssh.
bool is_agent_refusal(const std::string& error);

}  // namespace cli
