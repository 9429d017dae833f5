/*
 * Builds a transfer plan by looking at both sides without changing either. Wildcards in download
 * sources are expanded first, because the number of sources decides whether the destination must
 * already be a folder. Each source then becomes one file request or, with -r, a recursive walk
 * that adds folders, files and skipped entries to the caller's plan. Errors travel up as text,
 * with an empty string for success, and the first one ends the planning; a skipped entry does not.
 * After an error the plan may be partly filled and must not be carried out.
 */
#include "transfer_plan.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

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

// ---- walking trees ------------------------------------------------------------------------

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

  // A remote folder and everything below it, into the local folder destination. Links are
  // followed; a folder that is its own ancestor (through a link) is skipped.
  std::string walk_remote(const std::string& source, const std::string& destination,
                          std::vector<std::string> ancestors) {
    // The resolved path identifies a folder however it was reached. If tree/sub/up links to tree,
    // it resolves to tree, which is already among the ancestors. When resolving fails, the path as
    // written is used.
    const TextResult real = call_for_text([&] { return sftp_client_realpath(source.c_str()); });
    const std::string identity = real.error.empty() ? real.text : source;
    if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end()) {
      plan_.skipped.push_back("'" + source + "' leads back to a folder above it (a link loop)");
      return "";
    }
    // ancestors is passed by value, so it holds just the chain above this folder. A folder reached
    // twice by separate routes is no loop and is copied twice.
    ancestors.push_back(identity);
    const RemoteListing listing = list_remote(source);
    if (!listing.result.error.empty()) return listing.result.error;
    // A partial listing ends the whole plan, since the copy would otherwise lack files without
    // anyone noticing.
    if (listing.truncated())
      return "folder '" + source + "' has more entries than one listing can hold (" +
             truncation_warning(listing) + ")";
    // Added before the entries are walked, which puts parents ahead of their subfolders, and after
    // the loop check, so a skipped link leaves no empty folder.
    plan_.folders.push_back(destination);
    for (const RemoteEntry& entry : listing.entries) {
      if (entry.name == "." || entry.name == "..") continue;
      if (!is_child_name(entry.name)) {
        plan_.skipped.push_back("the server listed a name that is no file name: '" + entry.name +
                                "'");
        continue;
      }
      const std::string from = join_path(source, entry.name);
      const std::string to = join_path(destination, entry.name);
      RemoteEntry target = entry;
      // The listing describes the link itself, so a second request finds out whether it leads to a
      // folder.
      if (entry.is_link) {
        const std::optional<RemoteEntry> followed = stat_remote(from);
        if (!followed) {
          plan_.skipped.push_back("'" + from + "' is a link to nothing");
          continue;
        }
        target.is_dir = followed->is_dir;
      }
      if (target.is_dir) {
        const std::string error = walk_remote(from, to, ancestors);
        if (!error.empty()) return error;
      } else {
        plan_.files.push_back(file(from, to));
      }
    }
    return "";
  }

  // A local folder and everything below it, into the remote folder destination.
  std::string walk_local(const std::string& source, const std::string& destination,
                         std::vector<std::pair<dev_t, ino_t>> ancestors) {
    // stat follows links, so a link back up has the identity of the folder it leads to. Inode
    // numbers are unique only within one device, hence the pair.
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return "cannot read local folder '" + source + "'";
    const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
    if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end()) {
      plan_.skipped.push_back("'" + source + "' leads back to a folder above it (a link loop)");
      return "";
    }
    ancestors.push_back(identity);
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    // The loop also stops when the iterator reports an error, so ec tells a full listing from a
    // broken one.
    if (ec) return "cannot list local folder '" + source + "'";
    // Directory order is unspecified; sorting makes the plan repeatable.
    std::sort(names.begin(), names.end());
    plan_.folders.push_back(destination);
    for (const std::string& name : names) {
      const std::string from = join_path(source, name);
      const std::string to = join_path(destination, name);
      const fs::file_status status = fs::status(from, ec);
      if (ec || status.type() == fs::file_type::not_found) {
        plan_.skipped.push_back("'" + from + "' is a link to nothing");
        ec.clear();
      } else if (fs::is_directory(status)) {
        const std::string error = walk_local(from, to, ancestors);
        if (!error.empty()) return error;
      } else if (fs::is_regular_file(status)) {
        plan_.files.push_back(file(from, to));
      } else {
        // Sockets, devices and pipes end up here; reading a pipe could wait forever for a writer.
        plan_.skipped.push_back("'" + from + "' is neither a file nor a folder");
      }
    }
    return "";
  }

 private:
  const Command& command_;
  TransferPlan& plan_;
};

// The sources of a download after matching wildcards against the listing of their folder.
std::string expand_remote_globs(const std::vector<std::string>& sources,
                                std::vector<std::string>& out, bool& globbed) {
  for (const std::string& source : sources) {
    // Only the last component is a pattern: "/data/[ab].gz" lists /data and matches "[ab].gz".
    // Wildcards in the folder part are taken literally.
    const std::string pattern = base_name(source);
    if (!has_wildcards(pattern)) {
      out.push_back(source);
      continue;
    }
    // Set even if a single name matches, so whether the destination must be a folder does not
    // depend on what the server happens to hold.
    globbed = true;
    const std::string folder = parent_path(source);
    const RemoteListing listing = list_remote(folder);
    if (!listing.result.error.empty()) return listing.result.error;
    if (listing.truncated()) return "cannot match '" + source + "': " + truncation_warning(listing);
    std::vector<std::string> names;
    // FNM_PERIOD keeps "*" from matching a leading dot. A backslash escapes a wildcard, so "a\*"
    // finds a file really named "a*".
    for (const RemoteEntry& entry : listing.entries)
      if (is_child_name(entry.name) &&
          ::fnmatch(pattern.c_str(), entry.name.c_str(), FNM_PERIOD) == 0)
        names.push_back(entry.name);
    if (names.empty()) return "no remote file matches '" + source + "'";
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
  // args must hold at least the destination, as back() on an empty vector is undefined.
  const std::string destination = command.args.back();
  std::vector<std::string> sources(command.args.begin(), command.args.end() - 1);
  bool globbed = false;
  // Upload sources are taken as written, so a "*" in one is part of the file name.
  if (plan.direction == TransferDirection::Download) {
    std::vector<std::string> expanded;
    const std::string error = expand_remote_globs(sources, expanded, globbed);
    if (!error.empty()) return error;
    sources = std::move(expanded);
  }
  plan.many = globbed || sources.size() > 1;
  const bool into_folder = destination_is_folder(plan.direction, destination);
  if (plan.many && !into_folder)
    return "'" + destination + "' is not a folder (needed for copying several sources)";
  Planner planner(command, plan);
  for (const std::string& source : sources) {
    bool exists = false;
    const bool folder = source_is_folder(plan.direction, source, exists);
    // With -r, copying tree to an existing folder "new" gives new/tree; if "new" does not exist,
    // it becomes the copy of tree itself.
    const std::string target =
        into_folder ? join_path(destination, base_name(source)) : destination;
    if (!folder) {
      // A source that cannot be looked at is still tried: the transfer names the failure.
      plan.files.push_back(planner.file(source, target));
      continue;
    }
    if (!command.recursive) return folder_refusal(source);
    // Set after the folder check above, so a single tree may still go to a destination that does
    // not exist yet.
    plan.many = true;
    const std::string error = plan.direction == TransferDirection::Download
                                  ? planner.walk_remote(source, target, {})
                                  : planner.walk_local(source, target, {});
    if (!error.empty()) return error;
  }
  return "";
}

}  // namespace cli
