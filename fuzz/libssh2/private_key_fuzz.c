/* A private key as libssh2_userauth_publickey_frommemory takes it (private_key_data, or a key
 * file the library has read): its public half derived from the key text, then the key loaded
 * again and used to sign, as the login's signing callback does. PEM keys go through OpenSSL,
 * OpenSSH keys through libssh2's own reader (base64, bcrypt_pbkdf, the decrypted blob).
 * libssh2's userauth.c is compiled into the target for its signing callback. */
#include "userauth.c"

enum {
  /* bcrypt rounds of an encrypted OpenSSH key beyond which the key derivation is refused: each
   * round costs about a quarter of a second under the sanitizers, and the key is read twice. How
   * many rounds libssh2 accepts at all is a bound of its own, tested outside the fuzzer. */
  MAX_FUZZED_ROUNDS = 4
};

/* The passphrase the encrypted seeds are written with (scripts/fuzz.sh). */
static const char PASSPHRASE[] = "tarnwick-fuzz";
static const unsigned char SIGNED[] = "session identifier and request";

/* The key derivation, reached through the linker's --wrap (fuzz/CMakeLists.txt): the rounds it is
 * asked for are the ones libssh2 itself read, so no input can keep one run busy for long, however
 * its body is mangled. A refusal fails the key as a wrong passphrase would. */
int __real__libssh2_bcrypt_pbkdf(const char *pass, size_t passlen, const uint8_t *salt,
                                 size_t saltlen, uint8_t *key, size_t keylen, unsigned int rounds);
int __wrap__libssh2_bcrypt_pbkdf(const char *pass, size_t passlen, const uint8_t *salt,
                                 size_t saltlen, uint8_t *key, size_t keylen, unsigned int rounds);
int __wrap__libssh2_bcrypt_pbkdf(const char *pass, size_t passlen, const uint8_t *salt,
                                 size_t saltlen, uint8_t *key, size_t keylen, unsigned int rounds) {
  if (rounds > MAX_FUZZED_ROUNDS) return -1;
  return __real__libssh2_bcrypt_pbkdf(pass, passlen, salt, saltlen, key, keylen, rounds);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LIBSSH2_SESSION *session = libssh2_session_init();
  if (!session) return 0;
  unsigned char *method = NULL, *public_key = NULL;
  size_t method_len = 0, public_key_len = 0;
  if (_libssh2_pub_priv_keyfilememory(session, &method, &method_len, &public_key, &public_key_len,
                                      (const char *)data, size, PASSPHRASE) == 0) {
    session->userauth_pblc_method = method;
    session->userauth_pblc_method_len = method_len;
    struct privkey_mem key = {PASSPHRASE, (const char *)data, size};
    void *abstract = &key;
    unsigned char *signature = NULL;
    size_t signature_len = 0;
    if (sign_frommemory(session, &signature, &signature_len, SIGNED, sizeof SIGNED - 1,
                        &abstract) == 0)
      LIBSSH2_FREE(session, signature);
    session->userauth_pblc_method = NULL;
    session->userauth_pblc_method_len = 0;
    LIBSSH2_FREE(session, method);
    LIBSSH2_FREE(session, public_key);
  }
  libssh2_session_free(session);
  return 0;
}
