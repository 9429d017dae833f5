/*
 * Checks json_escape, which writes a NUL-terminated, JSON-escaped copy of a C string into a buffer
 * of a given capacity. The escape helper runs it on a buffer of its own and returns the text
 * before the NUL. One table fixes what each kind of byte turns into, and the capacity tests fix
 * where the output stops: between characters, even when the source is too long.
 */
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

// The edge row holds U+0800, U+D7FF, U+10000 and U+10FFFF, which border on the refused ranges.
// "\xC3" "A" is written as two literals because A is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Vectors, JsonEscapeTable,
    testing::Values(
        EscapeCase{"empty", "", ""},
        EscapeCase{"newline", "\n", "\\n"},
        EscapeCase{"quote and backslash", "x\"y\\z", "x\\\"y\\\\z"},
        EscapeCase{"slash and DEL stay", "a/b\x7f", "a/b\x7f"},
        EscapeCase{"short escapes", "\b\t\f\r", "\\b\\t\\f\\r"},
        EscapeCase{"control 01", "\x01", "\\u0001"},
        EscapeCase{"control 0b", "\x0b", "\\u000b"},
        EscapeCase{"control 1b", "\x1b", "\\u001b"},
        EscapeCase{"control 1f", "\x1f", "\\u001f"},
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
        EscapeCase{"lead then ASCII", "\xC3" "A", kFffd + "A"},
        EscapeCase{"three-byte cut at end", "\xE2\x82", kFffd + kFffd},
        EscapeCase{"stray continuation", "\x80", kFffd},
        EscapeCase{"F8", "\xF8", kFffd},
        EscapeCase{"FF", "\xFF", kFffd},
        EscapeCase{"cut four-byte then ASCII", "\xF0\x9F" "x", kFffd + kFffd + "x"}));

TEST(JsonEscapeCapacity, PlainAsciiIsCutEightBeforeCapacity) {
  for (uint64_t capacity : {512u, 1024u, 2048u}) {
    EXPECT_EQ(escape(std::string(3000, 'a'), capacity), std::string(capacity - 8, 'a'));
  }
}

TEST(JsonEscapeCapacity, MultiByteCharacterAtTheRoomLimit) {
  // A character that does not fit is left out whole: the text ends before it.
  EXPECT_EQ(escape(std::string(501, 'a') + "\xC3\xA9"), std::string(501, 'a') + "\xC3\xA9");
  // 501 + 2 = 503 bytes still fit, 502 + 2 = 504 do not, although plain ASCII may fill all 504.
  EXPECT_EQ(escape(std::string(502, 'a') + "\xC3\xA9"), std::string(502, 'a'));
  EXPECT_EQ(escape(std::string(503, 'a') + "\xC3\xA9"), std::string(503, 'a'));
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(escape(std::string(499, 'a') + emoji), std::string(499, 'a') + emoji);
  EXPECT_EQ(escape(std::string(500, 'a') + emoji), std::string(500, 'a'));
  // Output ends for good at the first character that does not fit: the b would have had room by
  // itself.
  EXPECT_EQ(escape(std::string(502, 'a') + "\xE2\x82\xAC" + "b"), std::string(502, 'a'));
}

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
