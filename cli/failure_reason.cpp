#include "failure_reason.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/messages.h"
#include "library_calls.h"
#include "paths.h"

namespace cli {

namespace {

// "cannot remove directory 'x' (is it empty?)" without its guess, which the reason replaces: the
// library's catalogue names the hint each message ends with.
std::string without_hint(const std::string& message) {
  for (const tarnwick::MessageEntry& entry : tarnwick::kMessages) {
    const std::string hint = std::string(" ") + entry.hint;
    if (entry.hint[0] != '\0' && message.ends_with(hint)) {
      return message.substr(0, message.size() - hint.size());
    }
  }
  return message;
}

std::string with_reason(const std::string& message, int error_number) {
  return without_hint(message) + ": " + std::strerror(error_number);
}

}  // namespace

std::string with_remote_reason(const std::string& message, const std::string& path) {
  if (message.empty() || path.empty() || stat_remote(path)) return message;
  const std::string name = base_name(path);
  const RemoteListing listing = list_remote(parent_path(path));
  // A folder that cannot be listed leaves the question open.
  if (!listing.result.error.empty()) return message;
  const bool listed = std::any_of(listing.entries.begin(), listing.entries.end(),
                                  [&](const RemoteEntry& e) { return e.name == name; });
  return listed ? message : with_reason(message, ENOENT);
}

std::string with_local_reason(const std::string& message, const std::string& path) {
  struct stat st {};
  if (message.empty() || path.empty() || ::stat(path.c_str(), &st) == 0) return message;
  return with_reason(message, errno);
}

}  // namespace cli
