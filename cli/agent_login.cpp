/*
 * Decides from the environment and settings whether the agent is tried, and recognises its
 * refusals by message text.
 */
#include "agent_login.h"

#include <cstdlib>

#include "library_messages.h"

namespace cli {

namespace {
constexpr const char* kAuthSockVariable = "SSH_AUTH_SOCK";
}  // namespace

bool agent_may_log_in(const ConnectionSettings& settings) {
  const char* sock = std::getenv(kAuthSockVariable);
  // An empty variable counts as unset.
  return sock != nullptr && *sock != '\0' && !settings.private_key;
}

bool is_agent_refusal(const std::string& error) {
  namespace messages = tarnwick::messages;
  // The middle message is matched by its start only, so its ending may vary.
  return error == library_message(messages::kNoAgent) ||
         error.starts_with(library_message_start(messages::kAgentIdentitiesRefused)) ||
         error == library_message(messages::kAgentBroken);
}

}  // namespace cli
