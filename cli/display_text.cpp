/*
 * Turns numbers and outside text into short strings for people. Sizes are scaled by 1024,
 * durations are split into clock fields, and both time formats go through to_local_time, showing
 * "?" when it fails.
 */
#include "display_text.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace cli {

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kMsPerSecond = 1000;
constexpr double kUnitStep = 1024.0;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;

constexpr std::size_t kTimeTextCapacity = 64;

// localtime_r returns null when the year does not fit in tm; local must not be used then.
bool to_local_time(std::int64_t seconds, tm& local) {
  const time_t t = static_cast<time_t>(seconds);
  return ::localtime_r(&t, &local) != nullptr;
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
  std::string out = text;
  for (char& c : out) {
    // Compared as unsigned, so that UTF-8 bytes from 0x80 up pass unchanged. Each replacement is
    // one byte for one, which keeps the length.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete) c = '?';
  }
  return out;
}

}  // namespace cli
