// The library's blocking calls, made on a worker thread (Ctrl-C quits at once meanwhile), with
// their results copied before another call can overwrite the library's buffers; and the remote
// lookups that the commands compose.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct TextResult {
  std::string text;
  std::string error;  // non-empty when the call failed
};

TextResult call_for_text(const std::function<const char*()>& call);
// Empty on success, else the library's message.
std::string call_for_status(const std::function<std::int32_t()>& call);

struct RemoteEntry {
  std::string name;
  bool is_dir = false;
  bool is_link = false;
  std::int64_t size = 0;
};

struct RemoteListing {
  TextResult result;  // the library's JSON array
  std::vector<RemoteEntry> entries;
  // How many entries the server had, from the log's "LIST ... (N entries)" line; the array
  // holds fewer when they did not all fit in the library's result buffer.
  std::size_t server_entries = 0;
  bool truncated() const { return entries.size() < server_entries; }
};

RemoteListing list_remote(const std::string& dir);
// The entry a path leads to (links followed); nullopt when the server cannot stat it.
std::optional<RemoteEntry> stat_remote(const std::string& path);

// "showing 4160 of 8001 entries: ..." for a listing that left entries out.
std::string truncation_warning(const RemoteListing& listing);

}  // namespace cli
