/* libssh2's ssh-agent client on the replies of an agent that the input plays: the answer to the
 * identity listing, then one signing reply per identity, each a length-prefixed message as on
 * the agent's socket, taken as libssh2_agent_list_identities and the signing callback of
 * libssh2_agent_userauth take them. libssh2's agent.c is compiled into the target with a
 * transport of the target's own: the parsing is fuzzed here, the socket (a reply that never
 * comes, or is cut) is the agent fixture's to test, under the session time-out. */
#include "agent.c"

enum {
  MAX_IDENTITIES = 16,   /* signing attempts per input: more adds no new parsing */
  MAX_REPLY = 256 * 1024 /* larger replies are refused, as the library bounds them */
};
static const unsigned char SIGNED[] = "session identifier and request";

static struct {
  const uint8_t *data;
  size_t size, at;
} replies;

static int fake_connect(LIBSSH2_AGENT *agent) {
  (void)agent;
  return 0;
}

/* The next reply, or a receive error once the agent has nothing more to say. */
static int fake_transact(LIBSSH2_AGENT *agent, agent_transaction_ctx_t transctx) {
  const size_t left = replies.size - replies.at;
  if (left < 4) return _libssh2_error(agent->session, LIBSSH2_ERROR_SOCKET_RECV, "agent closed");
  const uint32_t length = _libssh2_ntohu32(replies.data + replies.at);
  if (length > left - 4 || length > MAX_REPLY)
    return _libssh2_error(agent->session, LIBSSH2_ERROR_SOCKET_RECV, "agent reply cut");
  transctx->response = LIBSSH2_ALLOC(agent->session, length ? length : 1);
  if (!transctx->response) return LIBSSH2_ERROR_ALLOC;
  memcpy(transctx->response, replies.data + replies.at + 4, length);
  transctx->response_len = length;
  transctx->state = agent_NB_state_response_received;
  replies.at += 4 + length;
  return 0;
}

static int fake_disconnect(LIBSSH2_AGENT *agent) {
  (void)agent;
  return 0;
}

static struct agent_ops fake_ops = {fake_connect, fake_transact, fake_disconnect};

/* What libssh2_agent_userauth does for one identity up to the agent's signature: the method is
 * the key type the identity's blob names, as userauth.c takes it from the blob. */
static void sign_with(LIBSSH2_AGENT *agent, struct libssh2_agent_publickey *identity) {
  LIBSSH2_SESSION *session = agent->session;
  if (identity->blob_len < 4) return;
  const uint32_t method_len = _libssh2_ntohu32(identity->blob);
  if (method_len == 0 || method_len > identity->blob_len - 4) return;
  memset(&agent->transctx, 0, sizeof agent->transctx);
  agent->identity = identity->node;
  session->userauth_pblc_method = LIBSSH2_ALLOC(session, method_len);
  if (!session->userauth_pblc_method) return;
  memcpy(session->userauth_pblc_method, identity->blob + 4, method_len);
  session->userauth_pblc_method_len = method_len;
  void *abstract = agent;
  unsigned char *signature = NULL;
  size_t signature_len = 0;
  if (agent_sign(session, &signature, &signature_len, SIGNED, sizeof SIGNED - 1, &abstract) == 0)
    LIBSSH2_FREE(session, signature);
  LIBSSH2_FREE(session, session->userauth_pblc_method);
  session->userauth_pblc_method = NULL;
  session->userauth_pblc_method_len = 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LIBSSH2_SESSION *session = libssh2_session_init();
  if (!session) return 0;
  LIBSSH2_AGENT *agent = libssh2_agent_init(session);
  if (agent) {
    replies.data = data;
    replies.size = size;
    replies.at = 0;
    agent->ops = &fake_ops;
    if (libssh2_agent_list_identities(agent) == 0) {
      struct libssh2_agent_publickey *identity = NULL, *previous = NULL;
      for (int i = 0;
           i < MAX_IDENTITIES && libssh2_agent_get_identity(agent, &identity, previous) == 0; ++i) {
        sign_with(agent, identity);
        previous = identity;
      }
    }
    libssh2_agent_free(agent);
  }
  libssh2_session_free(session);
  return 0;
}
