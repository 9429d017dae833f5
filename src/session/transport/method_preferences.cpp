/*
 * Passes the header's algorithm lists to libssh2 ahead of the handshake, which is when both sides
 * settle on them.
 */
#include "session/transport/method_preferences.h"

namespace tarnwick {

void apply_method_preferences(LIBSSH2_SESSION* session) noexcept {
  // One row per direction, client to server first, pairing its cipher type with its MAC type.
  const int method_types[][2] = {{LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_MAC_CS},
                                 {LIBSSH2_METHOD_CRYPT_SC, LIBSSH2_METHOD_MAC_SC}};
  for (const auto& direction : method_types) {
    libssh2_session_method_pref(session, direction[0], kCipherPreference);
    libssh2_session_method_pref(session, direction[1], kMacPreference);
  }
}

void request_compression(LIBSSH2_SESSION* session) noexcept {
  libssh2_session_flag(session, LIBSSH2_FLAG_COMPRESS, 1);
  // SSH negotiates each direction separately, so the list is set twice.
  libssh2_session_method_pref(session, LIBSSH2_METHOD_COMP_CS, kCompressionPreference);
  libssh2_session_method_pref(session, LIBSSH2_METHOD_COMP_SC, kCompressionPreference);
}

}  // namespace tarnwick
