// json_escape on arbitrary bytes at every capacity the library calls it with: the output always
// ends within capacity - 3 bytes, is always a string body the escaper's alphabet allows, and
// equals the reference model byte for byte. json_decode_string reads that body back as nlohmann
// does, and to a start of the source when the source is strict UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/capacities.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "json_text_checks.h"
#include "reference_escape.h"

namespace {
constexpr std::size_t kCapacities[] = {tarnwick::kEscapeShort, tarnwick::kEscapeMedium,
                                       tarnwick::kEscapeLong};
// Any non-NUL byte, so an output left unterminated shows.
constexpr unsigned char kUnwritten = 0x01;
// The longest text json_escape may write is capacity - 3 bytes, so its NUL is at capacity - 3 or
// before.
constexpr std::size_t kLargestGap = 3;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const std::string source(bytes, strnlen(bytes, size));
  // The source sits in an allocation that ends at its NUL, so reading past it is an ASan report.
  const auto text = std::make_unique<char[]>(source.size() + 1);
  std::memcpy(text.get(), source.c_str(), source.size() + 1);

  for (const std::size_t capacity : kCapacities) {
    const auto out = std::make_unique<char[]>(capacity);
    std::memset(out.get(), kUnwritten, capacity);
    tarnwick::json_escape(out.get(), capacity, text.get());

    const auto* nul = static_cast<const char*>(std::memchr(out.get(), '\0', capacity));
    fuzz::check(nul != nullptr, "output is NUL-terminated");
    const std::string escaped(out.get(), nul - out.get());
    fuzz::check(escaped.size() <= capacity - kLargestGap, "output leaves room for its NUL");
    fuzz::check(fuzz::is_escaped_body(escaped), "output is an escaped string body", escaped);
    fuzz::check_equal(escaped, fuzz::reference_escape(source, capacity),
                      "output equals the reference escaping");
    fuzz::check_complete_json("\"" + escaped + "\"");

    // The body holds no NUL, and nothing in it decodes to more bytes than it is written with, so
    // it decodes whole within its own length.
    const auto decoded = std::make_unique<char[]>(escaped.size() + 1);
    bool cut = false;
    fuzz::check(tarnwick::json_decode_string(escaped.data(), escaped.size(), decoded.get(),
                                             escaped.size() + 1, cut) &&
                    !cut,
                "an escaped body decodes whole", escaped);
    std::string read_back(decoded.get());
    fuzz::check_equal(read_back, nlohmann::json::parse("\"" + escaped + "\"").get<std::string>(),
                      "the body decodes as nlohmann reads it");
    if (fuzz::is_strict_utf8(source)) {
      // A character cut at the end for room is written as U+FFFD, one for each of its bytes.
      while (read_back.ends_with(kReplacement)) {
        read_back.resize(read_back.size() - kReplacement.size());
      }
      fuzz::check(source.starts_with(read_back), "a strict text decodes to its start", escaped);
    }
  }
  return 0;
}
