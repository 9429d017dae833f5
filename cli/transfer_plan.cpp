#include "transfer_plan.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "library_calls.h"
#include "paths.h"
#include "sftpclient.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The opening bracket is enough: "a]" is an ordinary name, while "[ab]" is caught by its first
// character.
constexpr std::string_view kWildcards = "*?[";

// A name from a listing that could not name a child of the folder: a server may send anything.
bool is_child_name(const std::string& name) {
  // Names that pass are a single path component, so join_path leads exactly one level down.
  // Something like "../x" would lead out of the destination folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string folder_refusal(const std::string& path) {
  return "'" + path + "' is a folder (use -r)";
}

// ---- what is on the other side --------------------------------------------------------------

bool destination_is_folder(TransferDirection direction, const std::string& path) {
  // The destination is local for a download and remote for an upload. A path that is missing or
  // cannot be looked at counts as no folder, so it is taken as the name of the copy.
  if (direction == TransferDirection::Download) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
  }
  const std::optional<RemoteEntry> entry = stat_remote(path);
  return entry && entry->is_dir;
}

// ---- planning ---------------------------------------------------------------------------

class Planner {
 public:
  // Keeps references only, so both objects must outlive the planner. plan.direction has to be set
  // before file() is called, which copies it into each request.
  Planner(const Command& command, TransferPlan& plan) : command_(command), plan_(plan) {}

  TransferRequest file(const std::string& source, const std::string& destination) const {
    TransferRequest r;
    r.protocol = command_.scp ? TransferProtocol::Scp : TransferProtocol::Sftp;
    r.direction = plan_.direction;
    r.source = source;
    r.destination = destination;
    // 0 stands for no mode given.
    r.scp_mode = command_.mode.value_or(0);
    return r;
  }

  // A whole folder in one library call: the library walks it, keeps several files in flight and
  // refuses what a server may not name. Over SCP it refuses the folder (SCP has no tree form).
  TransferRequest tree(const std::string& source, const std::string& destination) const {
    TransferRequest r = file(source, destination);
    r.tree = true;
    return r;
  }

  // A name the server listed that names no file for certain: skipped, and the copy not whole.
  void skip_inexact(const std::string& path) {
    plan_.skipped.push_back("'" + path +
                            "': the server sent its name in a form that names no file exactly "
                            "(bytes that are not UTF-8, or too long)");
    ++plan_.unnamed;
  }

 private:
  const Command& command_;
  TransferPlan& plan_;
};

// The sources of a download after matching wildcards against the listing of their folder.
std::string expand_remote_globs(const std::vector<std::string>& sources, Planner& planner,
                                std::vector<std::string>& out, bool& globbed) {
  for (const std::string& source : sources) {
    const std::string pattern = base_name(source);
    if (!has_wildcards(pattern)) {
      out.push_back(source);
      continue;
    }
    globbed = true;
    const std::string folder = parent_path(source);
    const RemoteListing listing = list_remote(folder);
    if (!listing.result.error.empty()) return listing.result.error;
    std::vector<std::string> names;
    bool matched = false;
    for (const RemoteEntry& entry : listing.entries) {
      if (!is_child_name(entry.name) ||
          ::fnmatch(pattern.c_str(), entry.name.c_str(), FNM_PERIOD) != 0)
        continue;
      matched = true;
      if (entry.exact_name)
        names.push_back(entry.name);
      else
        planner.skip_inexact(join_path(folder, entry.name));
    }
    if (!matched) return "no remote file matches '" + source + "'";
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) out.push_back(join_path(folder, name));
  }
  return "";
}

// A path that cannot be looked at gives false, the same answer as for a plain file.
bool source_is_folder(TransferDirection direction, const std::string& path, bool& exists) {
  if (direction == TransferDirection::Upload) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    exists = !ec && status.type() != fs::file_type::not_found;
    return fs::is_directory(status);
  }
  const std::optional<RemoteEntry> entry = stat_remote(path);
  exists = entry.has_value();
  return entry && entry->is_dir;
}

}  // namespace

bool has_wildcards(const std::string& name) {
  return name.find_first_of(kWildcards) != std::string::npos;
}

std::string plan_transfer(const Command& command, TransferPlan& plan) {
  plan.direction = command.definition->kind == CommandKind::Upload ? TransferDirection::Upload
                                                                   : TransferDirection::Download;
  const std::string destination = command.args.back();
  std::vector<std::string> sources(command.args.begin(), command.args.end() - 1);
  bool globbed = false;
  Planner planner(command, plan);
  if (plan.direction == TransferDirection::Download) {
    std::vector<std::string> expanded;
    const std::string error = expand_remote_globs(sources, planner, expanded, globbed);
    if (!error.empty()) return error;
    sources = std::move(expanded);
  }
  plan.many = globbed || sources.size() > 1;
  const bool into_folder = destination_is_folder(plan.direction, destination);
  if (plan.many && !into_folder)
    return "'" + destination + "' is not a folder (needed for copying several sources)";
  for (const std::string& source : sources) {
    bool exists = false;
    const bool folder = source_is_folder(plan.direction, source, exists);
    const std::string target =
        into_folder ? join_path(destination, base_name(source)) : destination;
    if (!folder) {
      // A source that cannot be looked at is still tried: the transfer names the failure.
      plan.files.push_back(planner.file(source, target));
      continue;
    }
    if (!command.recursive) return folder_refusal(source);
    plan.many = true;
    plan.files.push_back(planner.tree(source, target));
  }
  return "";
}

}  // namespace cli
