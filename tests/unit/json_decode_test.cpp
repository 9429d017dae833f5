#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"

namespace {

struct Decoded {
  std::string text;
  bool cut;
};

// The decoded text and whether it was cut, or nothing when the body is refused.
std::optional<Decoded> decode(const std::string& body, std::size_t capacity = 64) {
  std::string out(capacity, '\x7e');
  bool cut = false;
  if (!tarnwick::json_decode_string(body.data(), body.size(), out.data(), capacity, cut)) {
    return std::nullopt;
  }
  return Decoded{out.substr(0, out.find('\0')), cut};
}

struct DecodeCase {
  const char* label;
  std::string body;
  std::optional<std::string> expected;  // nothing: refused
};

class JsonDecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(JsonDecodeTable, DecodesAsTheTableSays) {
  const auto got = decode(GetParam().body);
  ASSERT_EQ(got.has_value(), GetParam().expected.has_value()) << GetParam().label;
  if (got) {
    EXPECT_EQ(got->text, *GetParam().expected) << GetParam().label;
    EXPECT_FALSE(got->cut) << GetParam().label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, JsonDecodeTable,
    testing::Values(DecodeCase{"plain bytes stay", "a b\xC3\xA9", "a b\xC3\xA9"},
                    DecodeCase{"short escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
                    DecodeCase{"one byte", R"(\u0041)", "A"},
                    DecodeCase{"two bytes", R"(\u00e9)", "\xC3\xA9"},
                    DecodeCase{"three bytes, upper-case hex", R"(\u20AC)", "\xE2\x82\xAC"},
                    DecodeCase{"surrogate pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
                    DecodeCase{"NUL", R"(a\u0000b)", std::nullopt},
                    DecodeCase{"lone high surrogate", R"(\ud83dx)", std::nullopt},
                    DecodeCase{"high surrogate then another escape", R"(\ud83d\n)", std::nullopt},
                    DecodeCase{"high surrogate then no low one", R"(\ud83d\u0041)", std::nullopt},
                    DecodeCase{"lone low surrogate", R"(\ude00)", std::nullopt},
                    DecodeCase{"unknown escape", R"(\x)", std::nullopt},
                    DecodeCase{"short hex", R"(\u12)", std::nullopt},
                    DecodeCase{"hex digit that is none", R"(\u12g4)", std::nullopt}));

TEST(JsonDecode, CutsAtTheCapacityAndSaysSo) {
  // Four bytes of room: the three of the euro sign fit, the next character does not.
  const auto got = decode(R"(\u20ACx)", 4);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "\xE2\x82\xAC");
  EXPECT_TRUE(got->cut);
  const auto fits = decode("abc", 4);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->text, "abc");
  EXPECT_FALSE(fits->cut);
}

}  // namespace
