#include "session/login/agent_login.h"

namespace tarnwick {

namespace {

// The agent handle of one login attempt; freeing it also closes the agent connection.
class AgentHandle {
 public:
  explicit AgentHandle(LIBSSH2_SESSION* session) noexcept : agent_(libssh2_agent_init(session)) {}
  ~AgentHandle() {
    if (agent_ != nullptr) libssh2_agent_free(agent_);
  }
  LIBSSH2_AGENT* get() const noexcept { return agent_; }
  AgentHandle(const AgentHandle&) = delete;
  AgentHandle& operator=(const AgentHandle&) = delete;

 private:
  LIBSSH2_AGENT* agent_;
};

constexpr int kIdentityFound = 0;  // libssh2_agent_get_identity: 1 past the last, < 0 an error

}  // namespace

AgentLogin agent_login(LIBSSH2_SESSION* session, const char* user) noexcept {
  AgentHandle agent(session);
  // libssh2 reads SSH_AUTH_SOCK itself; unset, or nothing listening there, both fail the connect.
  if (agent.get() == nullptr || libssh2_agent_connect(agent.get()) != 0) return AgentLogin::NoAgent;
  // An agent that is there but cannot list its keys is a broken one (an empty agent lists none).
  if (libssh2_agent_list_identities(agent.get()) != 0) return AgentLogin::Failed;
  libssh2_agent_publickey* previous = nullptr;
  libssh2_agent_publickey* identity = nullptr;
  while (libssh2_agent_get_identity(agent.get(), &identity, previous) == kIdentityFound) {
    const int rc = libssh2_agent_userauth(agent.get(), user, identity);
    if (rc == 0) return AgentLogin::LoggedIn;
    // libssh2 tells a broken signing exchange apart from a refused key. Asking a broken agent
    // about the next identity would only wait out the time-out again.
    if (rc == LIBSSH2_ERROR_AGENT_PROTOCOL) return AgentLogin::Failed;
    previous = identity;
  }
  return AgentLogin::NoneAccepted;
}

}  // namespace tarnwick
