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

// Every entry of a folder, however many: the session lists in pages.
struct RemoteListing {
  TextResult result;  // the entries as one JSON array
  std::vector<RemoteEntry> entries;
};

RemoteListing list_remote(const std::string& dir);
// The entry a path leads to (links followed); nullopt when the server cannot stat it.
std::optional<RemoteEntry> stat_remote(const std::string& path);

}  // namespace cli
