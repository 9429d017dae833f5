/*
 * Writes session descriptions as JSON into a fixed-size buffer and checks that the result stays
 * one valid object even when the source texts are far too long for it. Small helpers fill the
 * description's char arrays to their last usable byte with text that grows when escaped. The
 * parameterised test then runs each such text through several combinations of optional member
 * groups, parsing the output and comparing member names, whole values and cut values. Two plain
 * tests pin the exact bytes for short texts and show that kept error messages survive uncut beside
 * the longest description.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "core/capacities.h"
#include "session/description.h"
#include "session/session_info_json.h"

namespace {

using nlohmann::ordered_json;
using tarnwick::SessionDescription;

// N is deduced from the array, so the bound cannot drift from the field's size. A text longer than
// N - 1 bytes is cut and still terminated, and one holding a NUL ends there.
template <std::size_t N>
void fill(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

tarnwick::KeptErrors kept(const std::string& session, const std::string& local_listing) {
  tarnwick::KeptErrors errors{};
  fill(errors.session, session);
  fill(errors.local_listing, local_listing);
  return errors;
}

// Every field at its capacity: the escaped texts of a hostile server's banner and home, and of
// the host's own host and user, together far exceed the info buffer.
std::string repeat(const std::string& unit, std::size_t bytes) {
  // Adds whole units only, so a multibyte character is never split: a 4-byte unit into 1023 bytes
  // gives 255 copies, 1020 bytes. The unit must not be empty, or the loop would never end.
  std::string s;
  while (s.size() + unit.size() <= bytes) s += unit;
  return s;
}

SessionDescription longest(const std::string& unit, bool show_host_key) {
  // The :: is needed because inside the lambda a plain repeat would name the lambda itself.
  auto repeat = [&unit](std::size_t bytes) { return ::repeat(unit, bytes); };
  SessionDescription d{};
  fill(d.host, repeat(tarnwick::kHostCapacity - 1));
  fill(d.user, repeat(tarnwick::kUserCapacity - 1));
  // The lowest 32-bit int, whose 11 characters are the longest a port can print. It is written as
  // a subtraction because 2147483648 does not fit an int literal.
  d.port = -2147483647 - 1;
  fill(d.banner, repeat(tarnwick::kBannerCapacity - 1));
  // Plain letters need no escaping; this field, like auth and the host key texts, is later
  // expected back whole.
  fill(d.fingerprint, std::string(tarnwick::kFingerprintCapacity - 1, 'f'));
  fill(d.auth, std::string(tarnwick::kAuthCapacity - 1, 'a'));
  fill(d.home, repeat(tarnwick::kHomeCapacity - 1));
  fill(d.host_key_type, std::string(tarnwick::kHostKeyTypeCapacity - 1, 't'));
  fill(d.fingerprint_sha256, std::string(tarnwick::kFingerprintSha256Capacity - 1, 's'));
  d.show_host_key = show_host_key;
  return d;
}

// The jump host's members at their capacities too.
void add_longest_jump(SessionDescription& d, const std::string& unit) {
  d.show_jump = true;
  fill(d.jump_host, repeat(unit, tarnwick::kHostCapacity - 1));
  fill(d.jump_user, repeat(unit, tarnwick::kUserCapacity - 1));
  d.jump_port = 65535;
  fill(d.jump_fingerprint, std::string(tarnwick::kFingerprintCapacity - 1, 'j'));
  fill(d.jump_auth, std::string(tarnwick::kAuthCapacity - 1, 'k'));
}

struct HostileCase {
  const char* label;
  std::string unit;  // repeated to fill each text field
};

class SessionInfoHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(SessionInfoHostile, StaysOneCompleteObjectWithEveryMember) {
  const std::string message = repeat(GetParam().unit, tarnwick::kErrorCapacity - 1);
  const tarnwick::KeptErrors errors = kept(message, message);
  // Each triple is host key, kept errors, jump host: every group is tried alone, and all three
  // together.
  for (const auto& [show_host_key, show_errors, show_jump] : {std::tuple{false, false, false},
                                                              {true, false, false},
                                                              {false, true, false},
                                                              {true, true, false},
                                                              {false, false, true},
                                                              {true, true, true}}) {
    SessionDescription d = longest(GetParam().unit, show_host_key);
    if (show_jump) add_longest_jump(d, GetParam().unit);
    char out[tarnwick::kInfoCapacity];
    // Leaves no zero byte in the buffer, so the terminator found below must have been written by
    // the call.
    std::memset(out, 0x7e, sizeof out);
    tarnwick::write_session_info(d, true, out, sizeof out, show_errors ? &errors : nullptr);
    ASSERT_LT(strnlen(out, sizeof out), sizeof out);
    ASSERT_TRUE(ordered_json::accept(out)) << out;
    // The ordered type keeps members as written; plain json would sort them by key and hide a
    // wrong order.
    const ordered_json info = ordered_json::parse(out);

    std::vector<std::string> expected = {"connected", "host",        "port", "user",
                                         "banner",    "fingerprint", "home", "auth"};
    if (show_host_key) expected.insert(expected.end(), {"host_key_type", "fingerprint_sha256"});
    if (show_errors) expected.insert(expected.end(), {"session_error", "local_error"});
    if (show_jump) {
      expected.insert(expected.end(),
                      {"jump_host", "jump_port", "jump_user", "jump_fingerprint", "jump_auth"});
    }
    std::vector<std::string> names;
    for (const auto& member : info.items()) names.push_back(member.key());
    EXPECT_EQ(names, expected);

    EXPECT_EQ(info["connected"], true);
    EXPECT_EQ(info["port"], d.port);
    EXPECT_EQ(info["fingerprint"], d.fingerprint);
    EXPECT_EQ(info["auth"], d.auth);
    // The jump host and user may be cut, so only the members that must be whole are compared here.
    if (show_jump) {
      EXPECT_EQ(info["jump_port"], d.jump_port);
      EXPECT_EQ(info["jump_fingerprint"], d.jump_fingerprint);
      EXPECT_EQ(info["jump_auth"], d.jump_auth);
    }
    if (show_host_key) {
      EXPECT_EQ(info["host_key_type"], d.host_key_type);
      EXPECT_EQ(info["fingerprint_sha256"], d.fingerprint_sha256);
    }
    // A cut text is its own beginning, then U+FFFD for a character the cut met; the parser has
    // checked it ends on a whole character.
    for (const auto& [name, field] : {std::pair{"host", d.host}, std::pair{"user", d.user},
                                      std::pair{"banner", d.banner}, std::pair{"home", d.home}}) {
      std::string value = info[name];
      while (value.ends_with("\xEF\xBF\xBD")) value.resize(value.size() - 3);
      const std::string source = field;
      // Holds only if value is a prefix of source; a value longer than its source compares
      // unequal.
      EXPECT_EQ(source.compare(0, value.size(), value), 0) << name;
    }
    // A cut kept message is its own beginning too.
    for (const char* name : {"session_error", "local_error"}) {
      // Without errors these members are absent, and reading one would yield null, which does not
      // convert to a string.
      if (!show_errors) break;
      std::string value = info[name];
      while (value.ends_with("\xEF\xBF\xBD")) value.resize(value.size() - 3);
      EXPECT_EQ(message.compare(0, value.size(), value), 0) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionInfoHostile,
                         testing::Values(HostileCase{"controls", "\x01"},
                                         HostileCase{"quotes", "\""},
                                         HostileCase{"backslashes", "\\"},
                                         HostileCase{"multibyte", "\xF0\x9F\x98\x80"},
                                         HostileCase{"mixed", "\x1b\"\xC3\xA9"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SessionInfo, ShortTextsAreWhole) {
  SessionDescription d{};
  fill(d.host, "127.0.0.1");
  fill(d.user, "ann");
  d.port = 22;
  fill(d.banner, "SSH-2.0-Test\x01\"");
  fill(d.fingerprint, "3f:1a");
  fill(d.auth, "publickey");
  fill(d.home, "/home/\"ann\"");
  char out[tarnwick::kInfoCapacity];
  tarnwick::write_session_info(d, false, out, sizeof out);
  EXPECT_STREQ(out,
               "{\"connected\":false,\"host\":\"127.0.0.1\",\"port\":22,\"user\":\"ann\","
               "\"banner\":\"SSH-2.0-Test\\u0001\\\"\",\"fingerprint\":\"3f:1a\","
               "\"home\":\"/home/\\\"ann\\\"\",\"auth\":\"publickey\"}");
  // An empty message still gets its member, since passing the errors at all is what adds the pair.
  const tarnwick::KeptErrors errors = kept("cannot stat 'a\"b'", "");
  tarnwick::write_session_info(d, false, out, sizeof out, &errors);
  EXPECT_STREQ(out,
               "{\"connected\":false,\"host\":\"127.0.0.1\",\"port\":22,\"user\":\"ann\","
               "\"banner\":\"SSH-2.0-Test\\u0001\\\"\",\"fingerprint\":\"3f:1a\","
               "\"home\":\"/home/\\\"ann\\\"\",\"auth\":\"publickey\","
               "\"session_error\":\"cannot stat 'a\\\"b'\",\"local_error\":\"\"}");
}

// The messages are what a host reads the members for: under a hostile server's longest banner
// and home they are whole, and the server's texts are cut instead.
TEST(SessionInfo, KeptErrorsAreWholeBesideTheLongestTexts) {
  const SessionDescription d = longest("\"", true);
  auto longest_message = [](const std::string& head) {
    // Head, padding and closing quote add up to kErrorCapacity - 1, leaving room for the
    // terminator. The quote comes last, so losing even one byte at the end would show. The head
    // must not exceed kErrorCapacity - 2 bytes, or the unsigned count would wrap.
    return head + std::string(tarnwick::kErrorCapacity - 2 - head.size(), 'p') + "'";
  };
  const std::string remote = longest_message("cannot open remote file '");
  const std::string local = longest_message("cannot list local folder '");
  ASSERT_EQ(remote.size(), tarnwick::kErrorCapacity - 1);
  const tarnwick::KeptErrors errors = kept(remote, local);
  char out[tarnwick::kInfoCapacity];
  tarnwick::write_session_info(d, false, out, sizeof out, &errors);
  const ordered_json info = ordered_json::parse(out);
  EXPECT_EQ(info["session_error"], remote);
  EXPECT_EQ(info["local_error"], local);
  EXPECT_EQ(info["connected"], false);
}

}  // namespace
