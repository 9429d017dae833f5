#include "session/session_info_json.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/capacities.h"
#include "core/formats.h"
#include "core/json.h"

namespace tarnwick {

namespace {

// json_escape leaves this much of its capacity unused at most (the NUL among it).
constexpr std::size_t kEscapeUnused = 3;
// Digits and sign of the port, the longest of "true"/"false", with room to spare.
constexpr std::size_t kNumbersRoom = 16;

// Everything but the escaped texts always fits, the kept messages with it, so the other texts
// always get some room.
static_assert(sizeof formats::kSessionInfo + sizeof formats::kSessionInfoHostKeyTail +
                      kFingerprintCapacity + kAuthCapacity + kHostKeyTypeCapacity +
                      kFingerprintSha256Capacity + kNumbersRoom +
                      sizeof formats::kSessionInfoErrorTail + 2 * kEscapeKeptError +
                      sizeof formats::kSessionInfoJumpTail + kFingerprintCapacity + kAuthCapacity +
                      kNumbersRoom <
                  kInfoCapacity,
              "the fixed part of the session description must fit the info buffer");

// Each tail replaces the closing brace of what is written so far and brings it again.
bool has_closed_object(int n, std::size_t capacity) noexcept {
  return n > 0 && static_cast<std::size_t>(n) < capacity;
}

// Escapes src into out using at most room bytes of text, and takes them from room.
template <std::size_t N>
void escape_within(char (&out)[N], const char* src, std::size_t& room) noexcept {
  json_escape(out, std::min(N, room + kEscapeUnused), src);
  room -= std::strlen(out);
}

}  // namespace

void write_session_info(const SessionDescription& d, bool connected, char* out,
                        std::size_t capacity, const KeptErrors* kept) noexcept {
  const char* connected_text = connected ? "true" : "false";
  int fixed = std::snprintf(nullptr, 0, formats::kSessionInfo, connected_text, "", d.port, "", "",
                            d.fingerprint, "", d.auth);
  // The host-key members replace the closing brace, which the tail brings again.
  if (d.show_host_key) {
    fixed += std::snprintf(nullptr, 0, formats::kSessionInfoHostKeyTail, d.host_key_type,
                           d.fingerprint_sha256) -
             1;
  }
  if (kept != nullptr) {
    fixed += std::snprintf(nullptr, 0, formats::kSessionInfoErrorTail, "", "") - 1;
  }
  if (d.show_jump) {
    fixed += std::snprintf(nullptr, 0, formats::kSessionInfoJumpTail, "", d.jump_port, "",
                           d.jump_fingerprint, d.jump_auth) -
             1;
  }
  std::size_t room = 0;
  if (fixed >= 0 && static_cast<std::size_t>(fixed) < capacity) room = capacity - 1 - fixed;

  char session_error[kEscapeKeptError];
  char local_error[kEscapeKeptError];
  if (kept != nullptr) {
    escape_within(session_error, kept->session, room);
    escape_within(local_error, kept->local_listing, room);
  }
  char host[kEscapeShort];
  char user[kEscapeShort];
  char home[kEscapeMedium];
  char banner[kEscapeShort];
  escape_within(host, d.host, room);
  escape_within(user, d.user, room);
  escape_within(home, d.home, room);
  escape_within(banner, d.banner, room);
  char jump_host[kEscapeShort] = "";
  char jump_user[kEscapeShort] = "";
  if (d.show_jump) {
    escape_within(jump_host, d.jump_host, room);
    escape_within(jump_user, d.jump_user, room);
  }

  int n = std::snprintf(out, capacity, formats::kSessionInfo, connected_text, host, d.port, user,
                        banner, d.fingerprint, home, d.auth);
  if (d.show_host_key && has_closed_object(n, capacity)) {
    n += std::snprintf(out + n - 1, capacity - (n - 1), formats::kSessionInfoHostKeyTail,
                       d.host_key_type, d.fingerprint_sha256) -
         1;
  }
  if (kept != nullptr && has_closed_object(n, capacity)) {
    n += std::snprintf(out + n - 1, capacity - (n - 1), formats::kSessionInfoErrorTail,
                       session_error, local_error) -
         1;
  }
  if (d.show_jump && has_closed_object(n, capacity)) {
    std::snprintf(out + n - 1, capacity - (n - 1), formats::kSessionInfoJumpTail, jump_host,
                  d.jump_port, jump_user, d.jump_fingerprint, d.jump_auth);
  }
}

}  // namespace tarnwick
