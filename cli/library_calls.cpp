#include "library_calls.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "display_text.h"
#include "interrupt.h"
#include "off_main_thread.h"
#include "sftpclient.h"

namespace cli {

namespace {

using nlohmann::json;

constexpr std::string_view kListLogStart = "LIST ";
constexpr std::string_view kListLogCount = " (";
constexpr std::string_view kListLogEnd = " entries)";
// The folder the library lists, and names in its log line, for an empty path.
constexpr const char* kDefaultFolder = ".";

// What the library writes for a byte that is not UTF-8 (or a character without room).
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// The library escapes a listed name into 2048 bytes and stops once fewer than 8 are left: an
// escaped name that long may have been cut.
constexpr std::size_t kNameEscapeCapacity = 2048;
constexpr std::size_t kEscapeMargin = 8;
constexpr std::size_t kEscapedNameCut = kNameEscapeCapacity - kEscapeMargin;
constexpr std::size_t kShortEscape = 2;    // \" \\ \b \t \n \f \r
constexpr std::size_t kUnicodeEscape = 6;  // \u00XX for the other control characters
constexpr unsigned char kFirstUnescaped = 0x20;

// The length of the name as the library's JSON text held it.
std::size_t escaped_length(const std::string& name) {
  std::size_t length = 0;
  for (const char c : name) {
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        length += kShortEscape;
        break;
      default:
        length += static_cast<unsigned char>(c) < kFirstUnescaped ? kUnicodeEscape : 1;
    }
  }
  return length;
}

bool is_exact_name(const std::string& name) {
  return name.find(kReplacementCharacter) == std::string::npos &&
         escaped_length(name) < kEscapedNameCut;
}

RemoteEntry entry_of(const json& object) {
  RemoteEntry e;
  e.name = object.value("name", "");
  e.exact_name = is_exact_name(e.name);
  e.is_dir = object.value("is_dir", false);
  e.is_link = object.value("mode", "").starts_with('l');
  e.size = object.value("size", std::int64_t{0});
  return e;
}

// N of the newest log line, when it is exactly "LIST <dir> (N entries)" for this listing's dir.
std::optional<std::size_t> logged_entry_count(const std::string& dir) {
  const json log = json::parse(sftp_client_get_log(), nullptr, false);
  if (!log.is_array() || log.empty() || !log.back().is_object()) return std::nullopt;
  const std::string line = log.back().value("line", "");
  const std::string start = std::string(kListLogStart) + (dir.empty() ? kDefaultFolder : dir) +
                            std::string(kListLogCount);
  if (!line.starts_with(start) || !line.ends_with(kListLogEnd) ||
      line.size() <= start.size() + kListLogEnd.size())
    return std::nullopt;
  const char* first = line.data() + start.size();
  const char* last = line.data() + line.size() - kListLogEnd.size();
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(first, last, count);
  if (error != std::errc() || end != last) return std::nullopt;
  return count;
}

}  // namespace

std::string library_error() { return printable(sftp_client_last_error()); }

TextResult call_for_text(const std::function<const char*()>& call) {
  TextResult result;
  run_off_main_thread(
      [&] {
        result.text = call();
        result.error = library_error();
      },
      exit_if_interrupted);
  return result;
}

std::string call_for_status(const std::function<std::int32_t()>& call) {
  std::string error;
  run_off_main_thread(
      [&] {
        if (call() != 0) error = library_error();
      },
      exit_if_interrupted);
  return error;
}

RemoteListing list_remote(const std::string& dir) {
  RemoteListing listing;
  std::optional<std::size_t> logged;
  run_off_main_thread(
      [&] {
        listing.result.text = sftp_client_list_dir(dir.c_str());
        listing.result.error = library_error();
        if (listing.result.error.empty()) logged = logged_entry_count(dir);
      },
      exit_if_interrupted);
  const json entries = json::parse(listing.result.text, nullptr, false);
  if (entries.is_array())
    for (const json& e : entries) listing.entries.push_back(entry_of(e));
  listing.server_entries = logged;
  return listing;
}

std::optional<RemoteEntry> stat_remote(const std::string& path) {
  const TextResult r = call_for_text([&] { return sftp_client_stat(path.c_str()); });
  const json entry = json::parse(r.text, nullptr, false);
  if (!r.error.empty() || !entry.is_object()) return std::nullopt;
  return entry_of(entry);
}

std::string truncation_warning(const RemoteListing& listing) {
  const std::string shown = std::to_string(listing.entries.size());
  if (!listing.server_entries)
    return "showing " + shown +
           " entries, and the folder may hold more: the library's count of "
           "them could not be read (its log line is cut for a path this long)";
  return "showing " + shown + " of " + std::to_string(*listing.server_entries) +
         " entries: the rest did not fit in the library's result buffer or had names too long"
         " for it";
}

}  // namespace cli
