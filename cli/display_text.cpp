#include "display_text.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>

namespace cli {

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kMsPerSecond = 1000;
constexpr double kUnitStep = 1024.0;
constexpr char32_t kFirstPrintable = 0x20;
constexpr char32_t kDelete = 0x7f;
constexpr char32_t kLastC1 = 0x9f;
constexpr char32_t kLastCodePoint = 0x10ffff;
constexpr char32_t kFirstSurrogate = 0xd800;
constexpr char32_t kLastSurrogate = 0xdfff;
constexpr char kShownInstead = '?';

struct CodeRange {
  char32_t first, last;
};
// Characters that steer the text's direction or break its line, though they show nothing.
constexpr CodeRange kInvisibleControls[] = {
    {0x061c, 0x061c},  // Arabic letter mark
    {0x200e, 0x200f},  // left-to-right and right-to-left marks
    {0x2028, 0x2029},  // line and paragraph separators
    {0x202a, 0x202e},  // embeddings and overrides
    {0x2066, 0x2069},  // isolates
};

constexpr std::size_t kTimeTextCapacity = 64;

// localtime_r returns null when the year does not fit in tm; local must not be used then.
bool to_local_time(std::int64_t seconds, tm& local) {
  const time_t t = static_cast<time_t>(seconds);
  return ::localtime_r(&t, &local) != nullptr;
}

bool acts_on_terminal(char32_t c) {
  if (c < kFirstPrintable || (c >= kDelete && c <= kLastC1)) return true;
  return std::any_of(std::begin(kInvisibleControls), std::end(kInvisibleControls),
                     [c](const CodeRange& r) { return c >= r.first && c <= r.last; });
}

// The well-formed UTF-8 character at text[at] and its length in bytes, or a length of 0.
std::pair<char32_t, std::size_t> decode(const std::string& text, std::size_t at) {
  constexpr unsigned char kContinuationMask = 0xc0, kContinuation = 0x80;
  constexpr int kContinuationBits = 6;
  constexpr struct {
    unsigned char mask, lead;
    std::size_t length;
    char32_t smallest;  // below it the form is overlong
  } kForms[] = {
      {0x80, 0x00, 1, 0}, {0xe0, 0xc0, 2, 0x80}, {0xf0, 0xe0, 3, 0x800}, {0xf8, 0xf0, 4, 0x10000}};
  const auto lead = static_cast<unsigned char>(text[at]);
  for (const auto& form : kForms) {
    if ((lead & form.mask) != form.lead) continue;
    if (at + form.length > text.size()) return {0, 0};
    char32_t c = lead & static_cast<unsigned char>(~form.mask);
    for (std::size_t i = 1; i < form.length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & kContinuationMask) != kContinuation) return {0, 0};
      c = (c << kContinuationBits) | (next & static_cast<unsigned char>(~kContinuationMask));
    }
    if (c < form.smallest || c > kLastCodePoint || (c >= kFirstSurrogate && c <= kLastSurrogate))
      return {0, 0};
    return {c, form.length};
  }
  return {0, 0};
}

// Copies text, writing what replace() gives for each character a terminal would act on and for
// each byte that does not begin a well-formed character (passed as the byte's own value).
template <typename Replace>
std::string filtered(const std::string& text, Replace replace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = decode(text, at);
    if (length == 0) {
      out += replace(static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (acts_on_terminal(c))
      out += replace(c);
    else
      out.append(text, at, length);
    at += length;
  }
  return out;
}

}  // namespace

std::string format_bytes(std::int64_t bytes) {
  constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  // Below 1024 the exact count is shown without a decimal; negative values take this way too.
  if (bytes < static_cast<std::int64_t>(kUnitStep)) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The first division happens before the loop, so unit 0 already means KiB. 268435456 becomes
  // 262144, then 256 with unit at 1: "256.0 MiB". The check on unit keeps the index inside the
  // table, so larger values stay in PiB.
  for (value /= kUnitStep; value >= kUnitStep && unit + 1 < kUnits.size(); value /= kUnitStep)
    ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string format_duration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  const long long h = seconds / kSecondsPerHour;
  // Takes the hours off first: 3723 leaves 123 seconds, thus 2 minutes, and the text is "1:02:03".
  const long long m = seconds % kSecondsPerHour / kSecondsPerMinute;
  const long long s = seconds % kSecondsPerMinute;
  if (h > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
  return text;
}

std::string format_mtime(std::int64_t seconds) {
  tm local{};
  if (!to_local_time(seconds, local)) return "?";
  char text[kTimeTextCapacity];
  // strftime returns the length it wrote, which becomes the string's length.
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

std::string format_timestamp_ms(std::int64_t milliseconds) {
  tm local{};
  if (!to_local_time(milliseconds / kMsPerSecond, local)) return "?";
  char text[kTimeTextCapacity];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char fraction[8];
  // The seconds were cut off by the division above, so the remainder is added here, padded to
  // three digits: 5007 ms ends in "05.007".
  std::snprintf(fraction, sizeof fraction, ".%03lld",
                static_cast<long long>(milliseconds % kMsPerSecond));
  return std::string(text, n) + fraction;
}

std::string printable(const std::string& text) {
  return filtered(text, [](char32_t) { return std::string(1, kShownInstead); });
}

std::string printable_lines(const std::string& message) {
  std::string out;
  for (std::size_t start = 0; start <= message.size();) {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    out += printable(message.substr(start, end - start));
    if (end < message.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

std::string terminal_json(const std::string& json_text) {
  // The library's JSON is UTF-8 with its C0 controls escaped: what is left to escape are whole
  // characters, each one \uXXXX (none of them lies beyond U+FFFF).
  return filtered(json_text, [](char32_t c) {
    char escape[sizeof "\\u0000"];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    return std::string(escape);
  });
}

}  // namespace cli
