/*
 * Runs one library call, or one loop of paged calls, between two resource samples and turns the
 * outcome into a JSON object. run_operation picks a transfer by name from a table or goes to a
 * listing function; connect and disconnect have their own entry points. The session, last error,
 * progress record and log live in the library, not here, so results are read back right after the
 * call they describe. Library JSON is parsed without exceptions, and unparsable text becomes -1 or
 * a failed result.
 */
#include "operations.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "resource_sample.h"
#include "sftpclient.h"

namespace bench {

namespace {

using nlohmann::json;

constexpr int32_t kScpUploadMode = 0644;
constexpr int32_t kStatusOk = 0;

// On failure the text is the library's last error at this moment, so build the result before
// making further library calls. On success the error is empty whatever the library still holds.
json base_result(const std::string& op, bool ok, const ResourceSample& used) {
  return {{"op", op},
          {"ok", ok},
          {"error", ok ? "" : sftp_client_last_error()},
          {"wall_s", used.wall_s},
          {"user_s", used.user_s},
          {"sys_s", used.sys_s},
          {"maxrss_kb", used.maxrss_kb}};
}

// For commands refused before any library call: the times are zero, and the library's last error
// is replaced because it would belong to an earlier call.
json failure(const std::string& op, const std::string& why) {
  json r = base_result(op, false, {});
  r["error"] = why;
  return r;
}

// Bytes that reached the destination, as the progress record counts them.
long long transferred_bytes() {
  const json progress = json::parse(sftp_transfer_progress(), nullptr, false);
  if (!progress.is_object()) return -1;
  return progress.value("transferred", -1LL);
}

// The listing's own count of entries (written or left out), from its "LIST ... (N entries)" line.
long long listed_total() {
  const json log = json::parse(sftp_client_get_log(), nullptr, false);
  if (!log.is_array()) return -1;
  // Newest first, so the latest listing wins over older ones still in the log.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    const std::string line = it->value("line", "");
    if (line.rfind("LIST ", 0) != 0) continue;
    // The last " (" is taken because a path may hold one too: "LIST /a (b) (12 entries)" gives 12.
    const auto open = line.rfind(" (");
    long long total = -1;
    if (open != std::string::npos &&
        std::sscanf(line.c_str() + open, " (%lld entries)", &total) == 1)
      return total;
  }
  return -1;
}

using TransferCall = std::function<int32_t(const char*, const char*)>;

const std::map<std::string, TransferCall>& transfer_calls() {
  static const std::map<std::string, TransferCall> calls = {
      {"sftp_download", sftp_client_download},
      {"sftp_upload", sftp_client_upload},
      {"scp_download", scp_client_download},
      {"scp_upload",
       [](const char* local, const char* remote) {
         // Binds the mode so that this call fits the two-path shape of the others.
         return scp_client_upload(local, remote, kScpUploadMode);
       }},
  };
  return calls;
}

json timed_transfer(const std::string& op, const TransferCall& call, const std::string& source,
                    const std::string& destination) {
  const ResourceSample before = sample_now();
  const bool ok = call(source.c_str(), destination.c_str()) == kStatusOk;
  const ResourceSample used = elapsed(before, sample_now());
  json r = base_result(op, ok, used);
  r["bytes"] = transferred_bytes();
  return r;
}

json timed_list(const std::string& path) {
  // Without this, a listing that logs no count could report the total of an earlier one.
  sftp_client_clear_log();
  const ResourceSample before = sample_now();
  const char* text = sftp_client_list_dir(path.c_str());
  const ResourceSample used = elapsed(before, sample_now());
  // Measuring and parsing the text come after the second sample, so they do not count as listing
  // time.
  const std::size_t json_bytes = std::strlen(text);
  const json entries = json::parse(text, nullptr, false);
  const bool ok = entries.is_array() && sftp_client_last_error()[0] == '\0';
  json r = base_result("list", ok, used);
  long long files = 0;
  if (entries.is_array()) {
    // An array of "..", "a" and "b" gives files_returned 2 and entries_returned 3.
    for (const json& e : entries) files += e.value("name", "") != ".." ? 1 : 0;
  }
  // The library leaves "." out but keeps ".."; files_returned leaves out both, like the peers.
  r["entries_returned"] = entries.is_array() ? static_cast<long long>(entries.size()) : -1LL;
  r["files_returned"] = files;
  r["entries_total"] = listed_total();
  r["json_bytes"] = json_bytes;
  return r;
}

// Every page of a folder, on a session with "list_pages": each call returns the next page, and an
// empty array ends the listing.
json timed_list_pages(const std::string& path) {
  const ResourceSample before = sample_now();
  long long files = 0;
  long long pages = 0;
  bool ok = true;
  for (;;) {
    // Parsing falls inside the timed span here, unlike in timed_list, since one pair of samples
    // spans all pages.
    const json entries = json::parse(sftp_client_list_dir(path.c_str()), nullptr, false);
    if (!entries.is_array() || sftp_client_last_error()[0] != '\0') {
      ok = false;
      break;
    }
    // Tested after the error check, so an empty array that comes with an error is a failure, not
    // the end.
    if (entries.empty()) break;
    ++pages;
    for (const json& e : entries) files += e.value("name", "") != ".." ? 1 : 0;
  }
  const ResourceSample used = elapsed(before, sample_now());
  json r = base_result("list_pages", ok, used);
  // After a failed page these still count the pages read before it.
  r["files_returned"] = files;
  r["pages"] = pages;
  return r;
}

}  // namespace

json timed_connect(const std::string& config_json) {
  const ResourceSample before = sample_now();
  const bool ok = sftp_client_connect(config_json.c_str()) == kStatusOk;
  const ResourceSample used = elapsed(before, sample_now());
  json r = base_result("connect", ok, used);
  // Read after the second sample, so the query adds nothing to the connect time.
  if (ok) r["session"] = json::parse(sftp_client_session_info(), nullptr, false);
  return r;
}

json timed_disconnect() {
  const ResourceSample before = sample_now();
  sftp_client_disconnect();
  return base_result("disconnect", true, elapsed(before, sample_now()));
}

json run_operation(const std::vector<std::string>& words) {
  if (words.empty()) return failure("", "empty command");
  const std::string& op = words[0];
  const auto transfer = transfer_calls().find(op);
  if (transfer != transfer_calls().end()) {
    // The operation name plus two paths.
    if (words.size() != 3) return failure(op, "needs a source and a destination path");
    return timed_transfer(op, transfer->second, words[1], words[2]);
  }
  if (op == "list") {
    if (words.size() != 2) return failure(op, "needs one remote folder");
    return timed_list(words[1]);
  }
  if (op == "list_pages") {
    if (words.size() != 2) return failure(op, "needs one remote folder");
    return timed_list_pages(words[1]);
  }
  return failure(op, "unknown operation");
}

}  // namespace bench
