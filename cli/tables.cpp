/*
 * Parses JSON text from the caller and prints it as a table, as key and value rows, or as log
 * lines. Fields are read through text_of, number_of and flag_of, which answer an empty string, 0
 * or false when a field is missing or of another type. Malformed text therefore prints as an empty
 * table or blank fields instead of raising an error. String values pass through printable() on
 * their way out, and no state is kept between calls.
 */
#include "tables.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "display_text.h"

namespace cli {

namespace {

using nlohmann::json;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The false turns exceptions off: text that is not JSON comes back as a discarded value, in which
// find() and contains() find nothing.
json parse(const std::string& text) { return json::parse(text, nullptr, false); }

std::string text_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

std::int64_t number_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<std::int64_t>() : 0;
}

// Left-aligned keys, one row per line.
void print_rows(const Rows& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [key, value] : rows)
    std::printf("%-*s  %s\n", static_cast<int>(width), key.c_str(), printable(value).c_str());
}

bool flag_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Looks only at the first letter of a mode such as drwxr-xr-x; an empty mode counts as a file too.
std::string type_word(const std::string& mode) {
  if (mode.starts_with("d")) return "directory";
  if (mode.starts_with("l")) return "symbolic link";
  return "file";
}

}  // namespace

void print_listing_table(const std::string& entries_json) {
  json entries = parse(entries_json);
  // Anything but an array becomes an empty one, so the heading still prints, with no rows under
  // it.
  if (!entries.is_array()) entries = json::array();
  std::vector<json> rows(entries.begin(), entries.end());
  // Names compare byte by byte, so "B" comes before "a".
  std::sort(rows.begin(), rows.end(),
            [](const json& a, const json& b) { return text_of(a, "name") < text_of(b, "name"); });
  // Starts at the heading's own 4 characters and grows with the longest number: sizes 7 and 123456
  // give a width of 6.
  std::size_t size_width = std::string("SIZE").size();
  for (const json& row : rows)
    size_width = std::max(size_width, std::to_string(number_of(row, "size")).size());
  const int width = static_cast<int>(size_width);
  std::printf("%-10s  %*s  %-16s  %s\n", "MODE", width, "SIZE", "MODIFIED", "NAME");
  for (const json& row : rows) {
    std::printf("%-10s  %*lld  %-16s  %s\n", printable(text_of(row, "mode")).c_str(), width,
                static_cast<long long>(number_of(row, "size")),
                format_mtime(number_of(row, "mtime")).c_str(),
                printable(text_of(row, "name")).c_str());
  }
}

void print_entry_details(const std::string& entry_json) {
  const json entry = parse(entry_json);
  const std::string mode = text_of(entry, "mode");
  print_rows({
      {"name", text_of(entry, "name")},
      {"type", type_word(mode)},
      {"size", std::to_string(number_of(entry, "size")) + " bytes (" +
                   format_bytes(number_of(entry, "size")) + ")"},
      {"mode", mode},
      {"modified", format_mtime(number_of(entry, "mtime"))},
      {"uid", std::to_string(number_of(entry, "uid"))},
      {"gid", std::to_string(number_of(entry, "gid"))},
  });
}

void print_session_info(const std::string& info_json) {
  const json info = parse(info_json);
  Rows rows = {
      {"connected", flag_of(info, "connected") ? "yes" : "no"},
      {"host", text_of(info, "host")},
      {"port", std::to_string(number_of(info, "port"))},
      {"user", text_of(info, "user")},
      {"auth", text_of(info, "auth")},
      {"banner", text_of(info, "banner")},
  };
  // The key type and SHA-256 form are there when the host key was checked.
  if (info.contains("host_key_type")) rows.emplace_back("host key", text_of(info, "host_key_type"));
  if (info.contains("fingerprint_sha256"))
    rows.emplace_back("fingerprint", text_of(info, "fingerprint_sha256"));
  // With a SHA-256 form present, that one has taken the plain label and this value is marked sha1;
  // without it, this row is the plain "fingerprint".
  rows.emplace_back(info.contains("fingerprint_sha256") ? "fingerprint sha1" : "fingerprint",
                    text_of(info, "fingerprint"));
  rows.emplace_back("home", text_of(info, "home"));
  print_rows(rows);
}

void print_log(const std::string& log_json, std::FILE* out) {
  json entries = parse(log_json);
  if (!entries.is_array()) entries = json::array();
  for (const json& entry : entries) {
    std::fprintf(out, "%s  %s\n", format_timestamp_ms(number_of(entry, "ts_ms")).c_str(),
                 printable(text_of(entry, "line")).c_str());
  }
}

}  // namespace cli
