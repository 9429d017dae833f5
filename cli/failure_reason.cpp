#include "failure_reason.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/failure_reasons.h"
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

// The server's status as OpenSSH's sftp and scp print it, for the reasons the library ends a
// message with when error_detail is on (core/failure_reasons.h holds their words).
struct ServerReason {
  tarnwick::Reason reason;
  std::string_view openssh_text;
};
constexpr std::array kServerReasons = {
    ServerReason{tarnwick::Reason::NoSuchFile, "No such file or directory"},
    ServerReason{tarnwick::Reason::PermissionDenied, "Permission denied"},
    ServerReason{tarnwick::Reason::Failure, "Failure"},
    ServerReason{tarnwick::Reason::BadMessage, "Bad message"},
    ServerReason{tarnwick::Reason::NoConnection, "No connection"},
    ServerReason{tarnwick::Reason::ConnectionLost, "Connection lost"},
    ServerReason{tarnwick::Reason::OperationUnsupported, "Operation unsupported"},
};

// The message with the server's reason in OpenSSH's words, or nullopt when it gives none.
std::optional<std::string> with_server_reason(const std::string& message) {
  for (const ServerReason& known : kServerReasons) {
    const std::string hint = std::string(" ") + tarnwick::reason_entry(known.reason).hint;
    if (message.ends_with(hint))
      return message.substr(0, message.size() - hint.size()) + ": " +
             std::string(known.openssh_text);
  }
  return std::nullopt;
}

}  // namespace

std::string with_remote_reason(const std::string& message, const std::string& path) {
  if (const std::optional<std::string> told = with_server_reason(message)) return *told;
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
  if (const std::optional<std::string> told = with_server_reason(message)) return *told;
  struct stat st {};
  if (message.empty() || path.empty() || ::stat(path.c_str(), &st) == 0) return message;
  return with_reason(message, errno);
}

}  // namespace cli
