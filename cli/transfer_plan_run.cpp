/*
 * Prints the plan's skipped entries first, then runs its requests in order through run_transfer
 * and returns at the first error, before any summary. Along the way it sums files, bytes and skips
 * from two sources: the ended progress record for a tree, the local file's size for a single file.
 * A plan whose transfers all succeed still ends in an error when it holds unnamed entries.
 */
#include "transfer_plan_run.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>

#include "display_text.h"
#include "exit_status.h"
#include "library_calls.h"
#include "sftpclient.h"

namespace cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kMsPerSecond = 1000.0;

// The size only feeds the summary, so a file that cannot be measured counts as 0 bytes instead of
// failing the copy.
std::int64_t local_size(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string run_transfer_plan(const TransferPlan& plan, ProgressView::Style style) {
  const bool download = plan.direction == TransferDirection::Download;
  for (const std::string& why : plan.skipped)
    std::fprintf(stderr, "%s: skipped: %s\n", kProgramName, printable(why).c_str());
  const auto started = Clock::now();
  std::int64_t bytes = 0;
  std::size_t files = 0;
  std::size_t skipped = plan.skipped.size();
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    TransferRequest request = plan.files[i];
    if (plan.many)
      request.label = "[" + std::to_string(i + 1) + "/" + std::to_string(plan.files.size()) + "]";
    ProgressSnapshot last;
    const std::string error = run_transfer(request, style, &last);
    if (!error.empty()) return error;
    if (request.tree) {
      // The tree's record counts its files and the bytes that landed.
      files += static_cast<std::size_t>(std::max<std::int64_t>(last.files_done, 0));
      // A negative count would wrap to a huge std::size_t, so it is raised to 0 before the cast:
      // -1 adds nothing.
      skipped += static_cast<std::size_t>(std::max<std::int64_t>(last.files_skipped, 0));
      bytes += last.transferred;
      continue;
    }
    ++files;
    // Both ends now hold the same bytes; the local one is the cheap one to ask.
    bytes += local_size(download ? request.destination : request.source);
  }
  if (plan.many && style != ProgressView::Style::Silent) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::string summary = std::string(download ? "downloaded " : "uploaded ") +
                          count_of(files, "file", "files") + " (" + format_bytes(bytes) + ")";
    if (skipped > 0) summary += ", skipped " + std::to_string(skipped);
    std::fprintf(stderr, "%s in %.1f s\n", summary.c_str(), seconds);
  }
  // Checked after the summary, so the files that did arrive are still reported before the command
  // fails.
  if (plan.unnamed > 0)
    return "not copied: " + count_of(plan.unnamed, "entry", "entries") +
           " whose names could not be used exactly (see 'skipped' above)";
  return "";
}

}  // namespace cli
