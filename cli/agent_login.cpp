#include "agent_login.h"

#include <cstdlib>

namespace cli {

namespace {
constexpr const char* kAuthSockVariable = "SSH_AUTH_SOCK";
constexpr const char* kNoAgent = "no ssh-agent at SSH_AUTH_SOCK";
constexpr const char* kNoIdentityAccepted = "no identity of the ssh-agent was accepted";
constexpr const char* kAgentFailed =
    "the ssh-agent at SSH_AUTH_SOCK did not answer properly (closed, silent or garbled)";
}  // namespace

bool agent_may_log_in(const ConnectionSettings& settings) {
  const char* sock = std::getenv(kAuthSockVariable);
  return sock != nullptr && *sock != '\0' && !settings.private_key;
}

bool is_agent_refusal(const std::string& error) {
  return error == kNoAgent || error.starts_with(kNoIdentityAccepted) || error == kAgentFailed;
}

}  // namespace cli
