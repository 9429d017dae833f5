/* Public key text ("type base64 comment", as public_key_data or a .pub file holds it), read by the
 * reader libssh2_userauth_publickey_frommemory uses. libssh2's userauth.c is compiled into the
 * target, as that reader is static there. */
#include "userauth.c"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LIBSSH2_SESSION *session = libssh2_session_init();
  if (!session) return 0;
  unsigned char *method = NULL, *public_key = NULL;
  size_t method_len = 0, public_key_len = 0;
  if (memory_read_publickey(session, &method, &method_len, &public_key, &public_key_len,
                            (const char *)data, size) == 0) {
    LIBSSH2_FREE(session, method);
    LIBSSH2_FREE(session, public_key);
  }
  libssh2_session_free(session);
  return 0;
}
