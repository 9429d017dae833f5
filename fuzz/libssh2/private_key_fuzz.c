/* A private key as libssh2_userauth_publickey_frommemory takes it (private_key_data, or a key
 * file the library has read): its public half derived from the key text, then the key loaded
 * again and used to sign, as the login's signing callback does. PEM keys go through OpenSSL,
 * OpenSSH keys through libssh2's own reader (base64, bcrypt_pbkdf, the decrypted blob).
 * libssh2's userauth.c is compiled into the target for its signing callback. */
#include "userauth.c"

enum {
  /* bcrypt rounds of an encrypted OpenSSH key beyond which an input is not tried: each round
   * costs about a quarter of a second under the sanitizers, and the key is read twice. How many
   * rounds libssh2 accepts at all is a bound of its own, tested outside the fuzzer. */
  MAX_FUZZED_ROUNDS = 4
};

/* The passphrase the encrypted seeds are written with (scripts/fuzz.sh). */
static const char PASSPHRASE[] = "tarnwick-fuzz";
static const unsigned char SIGNED[] = "session identifier and request";

static int base64_value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/* The first bytes of an OpenSSH key's body, decoded from the base64 after its first line, blanks
 * skipped, up to the first other byte. */
static size_t decode_head(const uint8_t *data, size_t size, uint8_t *out, size_t capacity) {
  const uint8_t *p = memchr(data, '\n', size);
  if (!p) return 0;
  const uint8_t *end = data + size;
  uint32_t bits = 0;
  int have = 0;
  size_t n = 0;
  for (++p; p < end && n < capacity; ++p) {
    if (*p == '\n' || *p == '\r' || *p == ' ' || *p == '\t') continue;
    const int v = base64_value(*p);
    if (v < 0) break;
    bits = (bits << 6) | (uint32_t)v;
    have += 6;
    if (have >= 8) {
      have -= 8;
      out[n++] = (uint8_t)(bits >> have);
    }
  }
  return n;
}

/* The rounds of an "openssh-key-v1" body's bcrypt options; 0 when it has none or is cut short. */
static uint32_t bcrypt_rounds(const uint8_t *data, size_t size) {
  static const char MAGIC[] = "openssh-key-v1";
  uint8_t head[512];
  const size_t n = decode_head(data, size, head, sizeof head);
  size_t at = sizeof MAGIC; /* with its NUL */
  if (n < at || memcmp(head, MAGIC, at) != 0) return 0;
  /* cipher name, KDF name, then the options: a salt string and the rounds */
  for (int field = 0; field < 3; ++field) {
    if (n - at < 4) return 0;
    const uint32_t length = _libssh2_ntohu32(head + at);
    at += 4;
    if (field == 2) {
      if (length < 4 || n - at < 4) return 0;
      const uint32_t salt = _libssh2_ntohu32(head + at);
      if (salt > n - at - 4 || n - at - 4 - salt < 4) return 0;
      return _libssh2_ntohu32(head + at + 4 + salt);
    }
    if (length > n - at) return 0;
    at += length;
  }
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (bcrypt_rounds(data, size) > MAX_FUZZED_ROUNDS) return 0;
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
