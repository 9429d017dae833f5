/*
 * Turns the library's progress JSON into a snapshot and draws it on stderr. A caller parses each
 * record, passes it to show while the transfer runs, and ends with finish on success or end_line
 * before another message. The flag bar_on_screen_ links these calls: it says whether the cursor
 * still stands on an unfinished bar line.
 */
#include "progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "display_text.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLineInterval{1};
constexpr int kDefaultColumns = 80;
constexpr std::size_t kMinBarWidth = 10;
constexpr std::size_t kMaxBarWidth = 30;
constexpr std::size_t kMaxNameWidth = 24;
constexpr const char* kEllipsis = "...";
constexpr double kFullPercent = 100.0;
constexpr double kMsPerSecond = 1000.0;
constexpr const char* kClearToLineEnd = "\x1b[K";

// Asked again for each drawing, so a resized window takes effect at once. A failed call or a
// reported width of 0 falls back to 80, so the result is at least 1.
int terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

const char* direction(const ProgressSnapshot& p) { return p.upload ? "upload" : "download"; }

// Made printable before it is measured, since that can change the length. A longer name keeps its
// first 21 bytes plus the three dots, 24 in all.
std::string short_name(const std::string& name) {
  const std::string shown = printable(name);
  if (shown.size() <= kMaxNameWidth) return shown;
  return shown.substr(0, kMaxNameWidth - std::string(kEllipsis).size()) + kEllipsis;
}

std::string percent_text(double percent) {
  // Padded to a fixed width, so "  7.5%" and "100.0%" both take six characters and the bar does
  // not shift.
  char text[16];
  std::snprintf(text, sizeof text, "%5.1f%%", percent);
  return text;
}

// "134.0 MiB / 256.0 MiB  98.2 MiB/s  0:01 left", without the parts that are not known yet.
std::string amounts(const ProgressSnapshot& p, const char* of) {
  std::string text = format_bytes(p.transferred);
  if (p.total > 0) text += of + format_bytes(p.total);
  // A rate of 0 means no estimate, which also keeps the division below from dividing by zero. With
  // 300 bytes in total, 100 done and 50 per second, 4 seconds are left.
  if (p.bytes_per_sec > 0) {
    text += "  " + format_bytes(p.bytes_per_sec) + "/s";
    if (p.total > p.transferred)
      text += "  " + format_duration((p.total - p.transferred) / p.bytes_per_sec) + " left";
  }
  return text;
}

std::string bar(double percent, std::size_t width) {
  // Clamped so that filled cannot exceed width; otherwise the unsigned subtraction below would
  // wrap. At 50 percent and width 30 the bar has 15 of each character.
  const double filled_part = std::clamp(percent / kFullPercent, 0.0, 1.0);
  const auto filled = static_cast<std::size_t>(filled_part * static_cast<double>(width));
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

}  // namespace

ProgressSnapshot parse_progress(const std::string& progress_json) {
  // Parsing without exceptions: malformed text gives a value that is not an object, and the caller
  // gets the default, inactive snapshot. A missing key takes its default as well.
  const nlohmann::json p = nlohmann::json::parse(progress_json, nullptr, false);
  ProgressSnapshot s;
  if (!p.is_object()) return s;
  s.active = p.value("active", false);
  s.upload = p.value("direction", "") == "upload";
  s.name = p.value("name", "");
  s.transferred = p.value("transferred", std::int64_t{0});
  s.total = p.value("total", std::int64_t{0});
  s.percent = p.value("percent", 0.0);
  s.bytes_per_sec = p.value("bytes_per_sec", std::int64_t{0});
  s.elapsed_ms = p.value("elapsed_ms", std::int64_t{0});
  s.files_done = p.value("files_done", std::int64_t{-1});
  s.files_skipped = p.value("files_skipped", std::int64_t{-1});
  return s;
}

ProgressView::Style ProgressView::style_for_stderr(bool quiet) {
  if (quiet) return Style::Silent;
  return ::isatty(STDERR_FILENO) == 1 ? Style::Bar : Style::Lines;
}

ProgressView::ProgressView(Style style, std::string label)
    : style_(style),
      label_(label.empty() ? label : label + " "),
      next_line_(Clock::now() + kLineInterval) {}

void ProgressView::show(const ProgressSnapshot& p) {
  if (style_ == Style::Bar) {
    draw_bar(p);
    return;
  }
  if (style_ != Style::Lines || Clock::now() < next_line_) return;
  // Counted from now and not from the missed time, so a late call is not followed by a burst of
  // lines.
  next_line_ = Clock::now() + kLineInterval;
  std::string line = label_ + direction(p) + " " + printable(p.name) + ": ";
  if (p.total > 0) line += percent_text(p.percent) + "  ";
  std::fprintf(stderr, "%s%s\n", line.c_str(), amounts(p, " of ").c_str());
  std::fflush(stderr);
}

void ProgressView::draw_bar(const ProgressSnapshot& p) {
  const auto columns = static_cast<std::size_t>(terminal_columns());
  const std::string head = label_ + direction(p) + "  " + short_name(p.name) + "  ";
  std::string tail = "  " + amounts(p, " / ");
  std::string line = head;
  if (p.total > 0) {
    tail = "  " + percent_text(p.percent) + tail;
    constexpr std::size_t kBracketsAndFreeColumn = 3;
    // The 3 stands for two brackets and the free last column. With 80 columns, a head of 26 and a
    // tail of 34, 17 remain for the bar, and the line fills 79.
    const std::size_t used = head.size() + tail.size() + kBracketsAndFreeColumn;
    const std::size_t room = columns > used ? columns - used : 0;
    line += bar(p.percent, std::clamp(room, kMinBarWidth, kMaxBarWidth));
  }
  line += tail;
  // The last column stays free: writing it makes some terminals wrap.
  if (line.size() >= columns) line.resize(columns - 1);
  std::fprintf(stderr, "\r%s%s", line.c_str(), kClearToLineEnd);
  std::fflush(stderr);
  bar_on_screen_ = true;
}

// Clears a drawn bar first, so that the summary takes its place.
void ProgressView::finish(const ProgressSnapshot& p) {
  if (style_ == Style::Silent) return;
  const double seconds = static_cast<double>(p.elapsed_ms) / kMsPerSecond;
  std::string rate;
  if (p.bytes_per_sec > 0) rate = " (" + format_bytes(p.bytes_per_sec) + "/s)";
  if (bar_on_screen_) std::fprintf(stderr, "\r%s", kClearToLineEnd);
  std::fprintf(stderr, "%s%s %s: %s in %.1f s%s\n", label_.c_str(),
               p.upload ? "uploaded" : "downloaded", printable(p.name).c_str(),
               format_bytes(p.transferred).c_str(), seconds, rate.c_str());
  std::fflush(stderr);
  bar_on_screen_ = false;
}

// Does nothing without an open bar, so it may be called after finish or in the other styles.
void ProgressView::end_line() {
  if (!bar_on_screen_) return;
  std::fputc('\n', stderr);
  bar_on_screen_ = false;
}

}  // namespace cli
