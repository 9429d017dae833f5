#include "library_calls.h"

#include <nlohmann/json.hpp>

#include "display_text.h"
#include "interrupt.h"
#include "off_main_thread.h"
#include "sftpclient.h"

namespace cli {

namespace {

using nlohmann::json;

// A listing ends with an empty page; a server that lists without end is cut off here.
constexpr std::size_t kMaxListPages = 100000;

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

// Page by page ("list_pages"): each call of the same path returns the next page, an empty one
// ends it. One page is shown as the library wrote it; several are joined into one array.
RemoteListing list_remote(const std::string& dir) {
  RemoteListing listing;
  json all = json::array();
  std::size_t pages = 0;
  for (std::size_t page = 0; page < kMaxListPages; ++page) {
    TextResult result;
    run_off_main_thread(
        [&] {
          result.text = sftp_client_list_dir(dir.c_str());
          result.error = library_error();
        },
        exit_if_interrupted);
    const json entries = json::parse(result.text, nullptr, false);
    if (!result.error.empty() || !entries.is_array()) {
      listing.result = result;
      listing.entries.clear();
      return listing;
    }
    if (entries.empty()) break;
    if (++pages == 1) listing.result = result;
    for (const json& e : entries) {
      listing.entries.push_back(entry_of(e));
      all.push_back(e);
    }
  }
  if (pages == 0) listing.result.text = "[]";
  if (pages > 1) listing.result.text = all.dump();
  return listing;
}

std::optional<RemoteEntry> stat_remote(const std::string& path) {
  const TextResult r = call_for_text([&] { return sftp_client_stat(path.c_str()); });
  const json entry = json::parse(r.text, nullptr, false);
  if (!r.error.empty() || !entry.is_object()) return std::nullopt;
  return entry_of(entry);
}

}  // namespace cli
