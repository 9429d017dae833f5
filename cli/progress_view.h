// Shows a running transfer: a redrawn bar on a terminal, a plain line every second otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

// The fields of sftp_transfer_progress() that the display uses.
struct ProgressSnapshot {
  bool active = false;
  bool upload = false;
  std::string name;
  std::int64_t transferred = 0;
  std::int64_t total = 0;
  double percent = 0.0;
  std::int64_t bytes_per_sec = 0;
  std::int64_t elapsed_ms = 0;
  // A session that copies folders counts files too: done, skipped (links, special files, names
  // a server may not send). -1 when the record has no count.
  std::int64_t files_done = -1;
  std::int64_t files_skipped = -1;
};

ProgressSnapshot parse_progress(const std::string& progress_json);

// Writes to stderr, so stdout keeps only results (a --json listing stays parseable).
class ProgressView {
 public:
  enum class Style { Bar, Lines, Silent };
  // Bar when stderr is a terminal, else Lines; Silent when quiet.
  static Style style_for_stderr(bool quiet);

  // label comes first on every line of this transfer (empty: nothing).
  ProgressView(Style style, std::string label);
  // Called while the transfer is active.
  void show(const ProgressSnapshot& progress);
  // The closing summary of a successful transfer.
  void finish(const ProgressSnapshot& progress);
  // Ends a drawn bar so that a following message starts on its own line.
  void end_line();

 private:
  void draw_bar(const ProgressSnapshot& progress);

  Style style_;
  std::string label_;
  bool bar_on_screen_ = false;
  std::chrono::steady_clock::time_point next_line_;
};

}  // namespace cli
