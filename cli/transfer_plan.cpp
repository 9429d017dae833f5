#include "transfer_plan.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "interrupt.h"
#include "library_calls.h"
#include "paths.h"
#include "sftpclient.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWildcards = "*?[";

// A name from a listing that could not name a child of the folder: a server may send anything.
bool is_child_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string folder_refusal(const std::string& path) {
  return "'" + path + "' is a folder (use -r)";
}

// ---- what is on the other side --------------------------------------------------------------

bool destination_is_folder(TransferDirection direction, const std::string& path) {
  if (direction == TransferDirection::Download) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
  }
  const std::optional<RemoteEntry> entry = stat_remote(path);
  return entry && entry->is_dir;
}

// ---- walking trees ------------------------------------------------------------------------

// A folder of a tree walk, once listed: what identifies it (for the link-loop check against the
// folders above it) and its sub-folders still to walk. Its files are planned at once, so the
// walk holds no more than the plan itself and one list of folders per level.
template <typename Identity>
struct WalkLevel {
  Identity identity;
  std::vector<std::pair<std::string, std::string>> folders;  // source, destination
  std::size_t next = 0;
};

using RemoteIdentity = std::string;  // the realpath, else the path
using LocalIdentity = std::pair<dev_t, ino_t>;

class Planner {
 public:
  Planner(const Command& command, TransferPlan& plan) : command_(command), plan_(plan) {}

  TransferRequest file(const std::string& source, const std::string& destination) const {
    TransferRequest r;
    r.protocol = command_.scp ? TransferProtocol::Scp : TransferProtocol::Sftp;
    r.direction = plan_.direction;
    r.source = source;
    r.destination = destination;
    r.scp_mode = command_.mode.value_or(0);
    return r;
  }

  // A remote folder and everything below it, into the local folder destination. Links are
  // followed; a folder that is its own ancestor (through a link) is skipped.
  std::string walk_remote(const std::string& source, const std::string& destination) {
    return walk<RemoteIdentity>(source, destination, &Planner::enter_remote);
  }

  // A local folder and everything below it, into the remote folder destination.
  std::string walk_local(const std::string& source, const std::string& destination) {
    return walk<LocalIdentity>(source, destination, &Planner::enter_local);
  }

  // A name the server listed that names no file for certain: skipped, and the copy not whole.
  void skip_unnamed(const std::string& why) {
    plan_.skipped.push_back(why);
    ++plan_.unnamed;
  }
  void skip_inexact(const std::string& path) {
    skip_unnamed("'" + path +
                 "': the server sent its name in a form that names no file exactly "
                 "(bytes that are not UTF-8, or too long)");
  }

 private:
  template <typename Identity>
  using Levels = std::vector<WalkLevel<Identity>>;
  template <typename Identity>
  using Enter = std::string (Planner::*)(const std::string&, const std::string&, Levels<Identity>&);

  // Adds one entry to the plan's count; false once there are more than one command copies.
  bool count_entry() { return ++entries_ <= kMaxTreeEntries; }

  // Depth first, without recursion: a tree as deep as a server makes it costs no stack.
  template <typename Identity>
  std::string walk(const std::string& source, const std::string& destination,
                   Enter<Identity> enter) {
    Levels<Identity> levels;
    std::string error = (this->*enter)(source, destination, levels);
    while (error.empty() && !levels.empty() && entries_ <= kMaxTreeEntries) {
      WalkLevel<Identity>& level = levels.back();
      if (level.next == level.folders.size()) {
        levels.pop_back();
        continue;
      }
      // Moved out first: entering the folder adds a level, which may move this one.
      const auto [from, to] = std::move(level.folders[level.next++]);
      if (levels.size() > kMaxTreeDepth)
        return "'" + source + "' goes more than " + std::to_string(kMaxTreeDepth) +
               " folders deep (a link or the server may lead on without end): nothing copied";
      error = (this->*enter)(from, to, levels);
    }
    if (error.empty() && entries_ > kMaxTreeEntries) error = too_many_entries(source);
    return error;
  }

  std::string too_many_entries(const std::string& source) const {
    return "'" + source + "' holds more than " + std::to_string(kMaxTreeEntries) +
           " files and folders, more than one command copies (copy it in parts): nothing copied";
  }

  // A folder whose identity is one of the folders above it leads back up: skipped.
  template <typename Identity>
  bool leads_back(const Identity& identity, const Levels<Identity>& levels,
                  const std::string& source) {
    const bool loop = std::any_of(levels.begin(), levels.end(),
                                  [&](const auto& level) { return level.identity == identity; });
    if (loop)
      plan_.skipped.push_back("'" + source + "' leads back to a folder above it (a link loop)");
    return loop;
  }

  std::string enter_remote(const std::string& source, const std::string& destination,
                           Levels<RemoteIdentity>& levels) {
    const TextResult real = call_for_text([&] { return sftp_client_realpath(source.c_str()); });
    WalkLevel<RemoteIdentity> level{real.error.empty() ? real.text : source, {}, 0};
    if (leads_back(level.identity, levels, source)) return "";
    const RemoteListing listing = list_remote(source);
    if (!listing.result.error.empty()) return listing.result.error;
    if (listing.truncated())
      return "folder '" + source + "' has more entries than one listing can hold (" +
             truncation_warning(listing) + ")";
    plan_.folders.push_back(destination);
    for (const RemoteEntry& entry : listing.entries) {
      if (entry.name == "." || entry.name == "..") continue;
      if (!count_entry()) return "";  // the walk ends on the count
      if (!is_child_name(entry.name)) {
        skip_unnamed("the server listed a name that is no file name: '" + entry.name + "'");
        continue;
      }
      const std::string from = join_path(source, entry.name);
      if (!entry.exact_name) {
        skip_inexact(from);
        continue;
      }
      const std::string to = join_path(destination, entry.name);
      RemoteEntry target = entry;
      if (entry.is_link) {
        const std::optional<RemoteEntry> followed = stat_remote(from);
        if (!followed) {
          plan_.skipped.push_back("'" + from + "' is a link to nothing");
          continue;
        }
        target.is_dir = followed->is_dir;
      }
      if (target.is_dir)
        level.folders.emplace_back(from, to);
      else
        plan_.files.push_back(file(from, to));
    }
    levels.push_back(std::move(level));
    return "";
  }

  std::string enter_local(const std::string& source, const std::string& destination,
                          Levels<LocalIdentity>& levels) {
    // This walk makes no library call, whose wait would notice Ctrl-C: it looks itself.
    exit_if_interrupted();
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return "cannot read local folder '" + source + "'";
    WalkLevel<LocalIdentity> level{{st.st_dev, st.st_ino}, {}, 0};
    if (leads_back(level.identity, levels, source)) return "";
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
      if (!count_entry()) return "";  // the walk ends on the count
      names.push_back(it->path().filename().string());
    }
    if (ec) return "cannot list local folder '" + source + "'";
    std::sort(names.begin(), names.end());
    plan_.folders.push_back(destination);
    for (const std::string& name : names) {
      exit_if_interrupted();
      const std::string from = join_path(source, name);
      const std::string to = join_path(destination, name);
      const fs::file_status status = fs::status(from, ec);
      if (ec || status.type() == fs::file_type::not_found) {
        plan_.skipped.push_back("'" + from + "' is a link to nothing");
        ec.clear();
      } else if (fs::is_directory(status)) {
        level.folders.emplace_back(from, to);
      } else if (fs::is_regular_file(status)) {
        plan_.files.push_back(file(from, to));
      } else {
        plan_.skipped.push_back("'" + from + "' is neither a file nor a folder");
      }
    }
    levels.push_back(std::move(level));
    return "";
  }

  const Command& command_;
  TransferPlan& plan_;
  std::size_t entries_ = 0;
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
    if (listing.truncated()) return "cannot match '" + source + "': " + truncation_warning(listing);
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
    const std::string error = plan.direction == TransferDirection::Download
                                  ? planner.walk_remote(source, target)
                                  : planner.walk_local(source, target);
    if (!error.empty()) return error;
  }
  return "";
}

}  // namespace cli
