#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace {

std::string escape(const std::string& src, uint64_t capacity = 512) {
  // The fill byte is not NUL, so a terminator found below was written by json_escape. If there is
  // none, find returns npos and the check fails. With 512 bytes the NUL may stand at index 509 at
  // the latest.
  std::string out(capacity, '\x7e');
  tarnwick::json_escape(out.data(), capacity, src.c_str());
  EXPECT_LE(out.find('\0'), capacity - 3) << "escaped text must leave room for its NUL";
  return out.substr(0, out.find('\0'));
}

struct EscapeCase {
  const char* label;
  std::string source;
  std::string expected;
};

class JsonEscapeTable : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapeTable, EscapesAsTheTableSays) {
  EXPECT_EQ(escape(GetParam().source), GetParam().expected) << GetParam().label;
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Vectors, JsonEscapeTable,
    testing::Values(
        EscapeCase{"empty", "", ""}, EscapeCase{"newline", "\n", "\\n"},
        EscapeCase{"quote and backslash", "x\"y\\z", "x\\\"y\\\\z"},
        EscapeCase{"slash and DEL stay", "a/b\x7f", "a/b\x7f"},
        EscapeCase{"short escapes", "\b\t\f\r", "\\b\\t\\f\\r"},
        EscapeCase{"control 01", "\x01", "\\u0001"}, EscapeCase{"control 0b", "\x0b", "\\u000b"},
        EscapeCase{"control 1b", "\x1b", "\\u001b"}, EscapeCase{"control 1f", "\x1f", "\\u001f"},
        EscapeCase{"two-byte", "\xC3\xA9", "\xC3\xA9"},
        EscapeCase{"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Not UTF-8, so strict JSON parsers would reject the whole text: each byte is replaced.
        EscapeCase{"overlong two-byte", "\xC0\x80", kFffd + kFffd},
        EscapeCase{"overlong three-byte", "\xE0\x80\x80", kFffd + kFffd + kFffd},
        EscapeCase{"overlong four-byte", "\xF0\x8F\xBF\xBF", kFffd + kFffd + kFffd + kFffd},
        EscapeCase{"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        EscapeCase{"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        EscapeCase{"F5 lead", "\xF5\x80\x80\x80", kFffd + kFffd + kFffd + kFffd},
        EscapeCase{"range edges pass", "\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                   "\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        EscapeCase{"lone lead at end", "\xC3", kFffd},
        EscapeCase{"lead then ASCII",
                   "\xC3"
                   "A",
                   kFffd + "A"},
        EscapeCase{"three-byte cut at end", "\xE2\x82", kFffd + kFffd},
        EscapeCase{"stray continuation", "\x80", kFffd}, EscapeCase{"F8", "\xF8", kFffd},
        EscapeCase{"FF", "\xFF", kFffd},
        EscapeCase{"cut four-byte then ASCII",
                   "\xF0\x9F"
                   "x",
                   kFffd + kFffd + "x"}));

TEST(JsonEscapeCapacity, PlainAsciiIsCutEightBeforeCapacity) {
  for (uint64_t capacity : {512u, 1024u, 2048u}) {
    EXPECT_EQ(escape(std::string(3000, 'a'), capacity), std::string(capacity - 8, 'a'));
  }
}

struct RoomCase {
  uint64_t capacity;
  std::size_t ascii;      // plain bytes before the character
  std::string character;  // what follows them
  std::string expected;   // what the escaper writes after the plain bytes
};

class JsonEscapeRoom : public testing::TestWithParam<RoomCase> {};

// A well-formed character without room for all of its bytes becomes U+FFFD for its lead byte; the
// bytes after it are read as new characters while room lasts.
TEST_P(JsonEscapeRoom, CharacterThatDoesNotFitBecomesReplacement) {
  const RoomCase& c = GetParam();
  EXPECT_EQ(escape(std::string(c.ascii, 'a') + c.character, c.capacity),
            std::string(c.ascii, 'a') + c.expected);
}

const std::string kEmoji = "\xF0\x9F\x98\x80";

INSTANTIATE_TEST_SUITE_P(AtTheLimit, JsonEscapeRoom,
                         testing::Values(RoomCase{512, 501, "\xC3\xA9", "\xC3\xA9"},
                                         RoomCase{512, 502, "\xC3\xA9", kFffd},
                                         RoomCase{512, 503, "\xC3\xA9", kFffd},
                                         RoomCase{512, 499, kEmoji, kEmoji},
                                         // U+FFFD leaves room for one more character: the stray 9F.
                                         RoomCase{512, 500, kEmoji, kFffd + kFffd},
                                         RoomCase{512, 502,
                                                  "\xE2\x82\xAC"
                                                  "b",
                                                  kFffd},
                                         RoomCase{2048, 2038, "\xC3\xA9", kFffd}));

TEST(JsonEscapeCapacity, EscapesNeverSplitAtTheLimit) {
  std::string controls;
  // 84 escapes of six bytes fill the 504 bytes exactly, as do the 252 of two bytes below.
  for (int i = 0; i < 84; ++i) controls += "\\u0001";
  EXPECT_EQ(escape(std::string(255, '\x01')), controls);
  std::string quotes;
  for (int i = 0; i < 252; ++i) quotes += "\\\"";
  EXPECT_EQ(escape(std::string(255, '"')), quotes);
}

TEST(JsonEscapeCapacity, NeverReadsPastTheTerminator) {
  // The source ends inside a four-byte sequence; the bytes after its NUL must not be consumed.
  const char source[] = {'\xF0', '\x9F', '\0', '\x98', '\x80', '\0'};
  // The lead byte announces four bytes but only two precede the NUL, and each of them becomes one
  // replacement character.
  std::string out(512, '\0');
  tarnwick::json_escape(out.data(), out.size(), source);
  EXPECT_EQ(std::string(out.c_str()), kFffd + kFffd);
}

}  // namespace
