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

// sftp_client_last_error(), passed through the terminal filter: a message quotes what the server
// sent as it came (a path may hold an escape sequence or a line break).
std::string library_error();

TextResult call_for_text(const std::function<const char*()>& call);
// Empty on success, else the library's message.
std::string call_for_status(const std::function<std::int32_t()>& call);

struct RemoteEntry {
  std::string name;
  // False when the name may not be the server's own: the library writes U+FFFD for bytes that
  // are not UTF-8 (so "a\xff" and "a\xfe" read alike) and cuts a name whose escaped text does
  // not fit its buffer. Such a name names no file for certain.
  bool exact_name = true;
  bool is_dir = false;
  bool is_link = false;
  std::int64_t size = 0;
};

struct RemoteListing {
  TextResult result;  // the library's JSON array
  std::vector<RemoteEntry> entries;
  // How many entries the server had, from the log's "LIST <dir> (N entries)" line; the array
  // holds fewer when they did not all fit in the library's result buffer. Unknown when that line
  // cannot be read whole (it is cut at 255 bytes, so a long path loses it): the listing then
  // cannot be proven complete, and counts as cut.
  std::optional<std::size_t> server_entries;
  bool truncated() const { return !server_entries || entries.size() < *server_entries; }
};

RemoteListing list_remote(const std::string& dir);
// The entry a path leads to (links followed); nullopt when the server cannot stat it.
std::optional<RemoteEntry> stat_remote(const std::string& path);

// "showing 4160 of 8001 entries: ..." for a listing that left entries out (or may have).
std::string truncation_warning(const RemoteListing& listing);

}  // namespace cli
