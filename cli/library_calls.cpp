#include "library_calls.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "interrupt.h"
#include "off_main_thread.h"
#include "sftpclient.h"

namespace cli {

namespace {

using nlohmann::json;

constexpr std::string_view kListLogStart = "LIST ";
constexpr std::string_view kListLogEnd = " entries)";

RemoteEntry entry_of(const json& object) {
  RemoteEntry e;
  e.name = object.value("name", "");
  e.is_dir = object.value("is_dir", false);
  e.is_link = object.value("mode", "").starts_with('l');
  e.size = object.value("size", std::int64_t{0});
  return e;
}

// N of the newest log line, when it is the "LIST <dir> (N entries)" of this listing.
std::optional<std::size_t> logged_entry_count() {
  const json log = json::parse(sftp_client_get_log(), nullptr, false);
  if (!log.is_array() || log.empty()) return std::nullopt;
  const std::string line = log.back().value("line", "");
  if (!line.starts_with(kListLogStart) || !line.ends_with(kListLogEnd)) return std::nullopt;
  const auto open = line.rfind('(');
  if (open == std::string::npos) return std::nullopt;
  return std::strtoull(line.c_str() + open + 1, nullptr, 10);
}

}  // namespace

TextResult call_for_text(const std::function<const char*()>& call) {
  TextResult result;
  run_off_main_thread(
      [&] {
        result.text = call();
        result.error = sftp_client_last_error();
      },
      exit_if_interrupted);
  return result;
}

std::string call_for_status(const std::function<std::int32_t()>& call) {
  std::string error;
  run_off_main_thread(
      [&] {
        if (call() != 0) error = sftp_client_last_error();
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
        listing.result.error = sftp_client_last_error();
        if (listing.result.error.empty()) logged = logged_entry_count();
      },
      exit_if_interrupted);
  const json entries = json::parse(listing.result.text, nullptr, false);
  if (entries.is_array())
    for (const json& e : entries) listing.entries.push_back(entry_of(e));
  listing.server_entries = logged.value_or(listing.entries.size());
  return listing;
}

std::optional<RemoteEntry> stat_remote(const std::string& path) {
  const TextResult r = call_for_text([&] { return sftp_client_stat(path.c_str()); });
  const json entry = json::parse(r.text, nullptr, false);
  if (!r.error.empty() || !entry.is_object()) return std::nullopt;
  return entry_of(entry);
}

std::string truncation_warning(const RemoteListing& listing) {
  return "showing " + std::to_string(listing.entries.size()) + " of " +
         std::to_string(listing.server_entries) +
         " entries: the rest did not fit in the library's result buffer or had names too long"
         " for it";
}

}  // namespace cli
