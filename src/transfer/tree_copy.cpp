#include "transfer/tree_copy.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/capacities.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/log.h"
#include "core/path_args.h"
#include "platform/local_file.h"
#include "platform/local_fs.h"
#include "session/sftp_channels.h"
#include "transfer/path_name.h"
#include "transfer/progress.h"
#include "transfer/rate_pacer.h"
#include "transfer/sftp_window.h"
#include "transfer/tree_names.h"
#include "transfer/tree_texts.h"

namespace tarnwick {

namespace {

// Folders below the top a tree may have; deeper is no tree a user made (a server that lists a
// folder inside itself, or a loop).
constexpr int kMaxTreeDepth = 64;
constexpr long kNewRemoteFileMode = 0644;
constexpr long kNewRemoteFolderMode = 0755;
constexpr unsigned long kUploadFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
constexpr int64_t kReadAheadFactor = 4;  // libssh2 keeps this many read calls' worth in flight
// The copying walk lists the next folder once fewer entries than this wait to start, so listings
// run ahead of the channels without holding much of the tree.
constexpr std::size_t kListAhead = 256;

enum class EntryKind { Folder, File, Skipped };

// With "preserve", a folder the copy has reached and not finished: its times and mode are set once
// its listing and every entry in it are through, so it is kept after what it holds and the top
// last. Only the folders still open are held, never the finished part of the tree.
struct KeptFolder {
  std::shared_ptr<KeptFolder> parent;  // none for the top
  std::string relative;
  std::size_t unfinished = 1;                        // its listing, then each entry found in it
  std::optional<platform::FileAttributes> uploaded;  // an upload's, read before its copy
};

// A folder still to list: only these wait in memory while a walk goes on, besides the entries the
// copy has found and not yet started.
struct PendingFolder {
  std::string relative;  // below the top, components joined by '/'; empty for the top
  int depth = 0;
  // Local walks: the identities of the folder and of those above it, for the loop check.
  std::vector<platform::LocalFolderId> above;
  std::shared_ptr<KeptFolder> kept;  // the copying walk's, with "preserve"
};

// An entry a listing found, until the copy starts it.
struct TreeEntry {
  std::string relative;
  EntryKind kind;
  int64_t size = 0;
  int depth = 1;
  const char* skip_reason = nullptr;
  std::vector<platform::LocalFolderId> above;  // a local folder's, as in PendingFolder
  std::shared_ptr<KeptFolder> in;              // the folder found in, as PendingFolder::kept
};

// What the walk finds goes to a TreeWalk: the first walk only counts (files and the sum of their
// sizes), the copying walk keeps each entry until it is started. Either way only the folders not
// yet listed wait, never the whole tree.
struct TreeWalk {
  bool counting = true;
  int64_t total = 0;
  int64_t files = 0;
  std::vector<PendingFolder> folders;  // a stack: depth first keeps it short
  std::deque<TreeEntry> found;

  void add(TreeEntry entry) {
    if (!counting) {
      if (entry.in) ++entry.in->unfinished;
      found.push_back(std::move(entry));
      return;
    }
    if (entry.kind == EntryKind::File) {
      total += entry.size;
      ++files;
    } else if (entry.kind == EntryKind::Folder) {
      folders.push_back({std::move(entry.relative), entry.depth, std::move(entry.above), nullptr});
    }
  }
};

std::string join(std::string_view top, std::string_view relative) {
  std::string path(top);
  if (relative.empty()) return path;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  path += relative;
  return path;
}

// A path as a progress or end-line name: trailing separators left out, so that "a/b/" is "b".
std::string tree_name(const char* path) {
  std::string name(path);
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return last_path_component(name.c_str());
}

TreeFailure naming(AnyMessage<const char*> message, std::string path) {
  return {message, {}, std::move(path), 0};
}

TreeEntry child(const PendingFolder& parent, std::string_view name, EntryKind kind,
                const char* reason = nullptr) {
  std::string relative = parent.relative.empty() ? std::string(name) : join(parent.relative, name);
  return {std::move(relative), kind, 0, parent.depth + 1, reason, {}, parent.kept};
}

// A folder below parent, unless it is too deep; false with the message set when it is.
bool add_folder(TreeWalk& walk, const PendingFolder& parent, std::string_view name,
                std::string_view top, TreeFailure& message,
                std::vector<platform::LocalFolderId> above = {}) {
  TreeEntry entry = child(parent, name, EntryKind::Folder);
  if (entry.depth > kMaxTreeDepth) {
    message = {{}, messages::kTreeTooDeep, join(top, entry.relative), kMaxTreeDepth};
    return false;
  }
  entry.above = std::move(above);
  walk.add(std::move(entry));
  return true;
}

// ---- listing ------------------------------------------------------------------------------------

// One entry of a remote folder's listing, as the walk takes it: every name goes through the
// listing-name check before it is used. False, with the message set, for a folder too deep.
bool add_remote_entry(TreeWalk& walk, const PendingFolder& folder, std::string_view entry,
                      const LIBSSH2_SFTP_ATTRIBUTES& attrs, std::string_view top,
                      TreeFailure& message) {
  if (entry == "." || entry == "..") return true;
  if (!is_safe_listing_name(entry)) {
    walk.add(child(folder, entry, EntryKind::Skipped, tree_texts::kSkipUnsafeName));
    return true;
  }
  const bool typed = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0;
  if (typed && LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) {
    return add_folder(walk, folder, entry, top, message);
  }
  if (typed && LIBSSH2_SFTP_S_ISREG(attrs.permissions)) {
    TreeEntry file = child(folder, entry, EntryKind::File);
    file.size = static_cast<int64_t>(attrs.filesize);
    walk.add(std::move(file));
  } else {
    walk.add(child(folder, entry, EntryKind::Skipped,
                   typed && LIBSSH2_SFTP_S_ISLNK(attrs.permissions) ? tree_texts::kSkipLink
                                                                    : tree_texts::kSkipSpecial));
  }
  return true;
}

// One local folder of the tree: links are never followed, so a link out of the tree is a skipped
// entry; a folder met again down its own branch (a bind mount) ends the walk, as does too deep a
// tree. False with the message set.
bool list_local(const char* top, const PendingFolder& folder, TreeWalk& walk,
                TreeFailure& message) {
  const std::string path = join(top, folder.relative);
  platform::LocalFolder listing(path.c_str());
  if (!listing.is_open()) {
    message = naming(messages::kLocalFolderUnlisted, path);
    return false;
  }
  while (const char* name = listing.next()) {
    const std::string_view entry(name);
    if (entry == "." || entry == "..") continue;
    if (!is_safe_listing_name(entry, NameRules::Posix)) {
      walk.add(child(folder, entry, EntryKind::Skipped, tree_texts::kSkipUnsafeName));
      continue;
    }
    const std::string at = join(path, entry);
    switch (platform::local_kind(at.c_str())) {
      case platform::LocalKind::Missing:
        break;  // gone since the listing
      case platform::LocalKind::Folder: {
        platform::LocalFolderId id{};
        if (!platform::local_folder_id(at.c_str(), id)) break;
        if (std::find(folder.above.begin(), folder.above.end(), id) != folder.above.end()) {
          message = naming(messages::kLocalFolderLoop, at);
          return false;
        }
        std::vector<platform::LocalFolderId> above = folder.above;
        above.push_back(id);
        if (!add_folder(walk, folder, entry, top, message, std::move(above))) return false;
        break;
      }
      case platform::LocalKind::File: {
        platform::LocalStatus status{};
        TreeEntry file = child(folder, entry, EntryKind::File);
        file.size = platform::local_status(at.c_str(), status) ? status.size : 0;
        walk.add(std::move(file));
        break;
      }
      case platform::LocalKind::Link:
        walk.add(child(folder, entry, EntryKind::Skipped, tree_texts::kSkipLink));
        break;
      case platform::LocalKind::Other:
        walk.add(child(folder, entry, EntryKind::Skipped, tree_texts::kSkipSpecial));
        break;
    }
  }
  return true;
}

// The walk's first folder: the top, with its identity for the loop check of a local walk.
PendingFolder top_folder(const char* local_top) {
  PendingFolder top;
  if (local_top != nullptr) {
    platform::LocalFolderId id{};
    platform::local_folder_id(local_top, id);
    top.above.push_back(id);
  }
  return top;
}

// The first walk of a local tree: it counts, and keeps only the folders still to list.
bool count_local(const char* top, TreeWalk& walk, TreeFailure& message) {
  walk.folders.assign(1, top_folder(top));
  while (!walk.folders.empty()) {
    const PendingFolder folder = std::move(walk.folders.back());
    walk.folders.pop_back();
    if (!list_local(top, folder, walk, message)) return false;
  }
  return true;
}

// An upload's source times and mode, read before the copy reads the entry.
std::optional<platform::FileAttributes> read_local_attributes(const std::string& path) {
  platform::FileAttributes attributes;
  if (platform::local_attributes(path.c_str(), attributes)) return attributes;
  return std::nullopt;
}

// ---- the copy ----------------------------------------------------------------------------------

enum class Stage {
  ListOpen,
  ListRead,
  ListClose,
  MakeFolder,
  CheckFolder,
  Open,
  Copy,
  Close,
  Keep
};
enum class Step { Waiting, Progressed, Finished };

// One channel's work in flight: a folder being listed or made (uploads), or a file being copied.
struct Job {
  bool busy = false;
  Stage stage = Stage::Open;
  PendingFolder folder;  // the folder listed or made
  std::string relative;  // the file's path below the top
  int64_t size = 0;      // the file's size as listed
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  platform::LocalFile local;
  std::string remote_path;
  std::string local_path;
  char* window = nullptr;  // downloads: the shared window; uploads: this job's share of it
  std::size_t ask = 0;     // downloads: the read call's size, kept while the call is pending
  std::unique_ptr<char[]>
      own_window;            // uploads of a file larger than the share: a window of its own
  std::size_t capacity = 0;  // uploads: the bytes window holds
  std::size_t start = 0;     // uploads: unacknowledged bytes are window[start, end)
  std::size_t end = 0;
  bool at_end = false;
  int64_t moved = 0;
  // The last libssh2 call returned LIBSSH2_ERROR_EAGAIN and must be made again before the job
  // may do anything else: its packet may be half-sent.
  bool call_pending = false;
  Outcome outcome = Outcome::Success;
  char name[kRemoteNameBuffer];  // a listing's entry name
  // "preserve": the folder the entry was found in, the finished folder being kept (none while a
  // file is), and an upload's file attributes.
  std::shared_ptr<KeptFolder> in;
  std::shared_ptr<KeptFolder> keeping;
  std::optional<platform::FileAttributes> uploaded;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
};

class TreeCopy {
 public:
  TreeCopy(const TransferKind& kind, const TransferPaths& paths, SessionLock& session,
           TreeWalk& walk)
      : kind_(kind),
        paths_(paths),
        session_(session),
        walk_(walk),
        channels_(session, static_cast<std::size_t>(session.trees().sftp_channels)),
        // Each channel's fixed share of the transfer window, which small uploads use.
        window_(kSftpWindowBytes /
                std::clamp<std::size_t>(static_cast<std::size_t>(session.trees().sftp_channels), 1,
                                        kSftpChannels)),
        preserve_(session.transfers().preserve) {}

  // False when a destination entry refused its times or mode.
  bool all_kept() const { return all_kept_; }

  // The first walk of a remote tree: the folders are listed on every channel at once, with no
  // result buffer (readdir straight into the walk), so no folder is too large.
  bool count_remote(TreeFailure& message) {
    walk_.folders.assign(1, PendingFolder{});
    for (;;) {
      bool progressed = false;
      for (std::size_t i = 0; i < channels_.count() && !walk_.folders.empty() && !message_.named();
           ++i) {
        if (jobs_[i].busy) continue;
        begin_listing(jobs_[i]);
        progressed = true;
      }
      if (channels_.opening() || (!message_.named() && !walk_.folders.empty())) {
        progressed |= channels_.open_more() == SftpChannels::Opening::Opened;
      }
      for (std::size_t i = 0; i < channels_.count(); ++i) {
        if (jobs_[i].busy && list(jobs_[i], channels_.channel(i)) != Step::Waiting)
          progressed = true;
      }
      if (!busy() && !channels_.opening() && (walk_.folders.empty() || message_.named())) break;
      if (progressed) {
        channels_.progressed();
      } else if (!channels_.wait()) {
        for (std::size_t i = 0; i < channels_.count(); ++i) {
          Job& job = jobs_[i];
          if (!job.busy) continue;
          if (!message_.named())
            message_ = naming(messages::kRemoteDirectoryUnopened, job.remote_path);
          if (job.handle != nullptr) libssh2_sftp_close_handle(job.handle);
          job.handle = nullptr;
          finish(job);
        }
        break;
      }
    }
    message = message_;
    return !message_.named();
  }

  // The copying walk: folders are listed again as the copy reaches them, and the files each
  // listing finds are handed to free channels, so the entries waiting stay few.
  Outcome run(TreeFailure& message) {
    pacer_ = RatePacer(session_.rate_limit());  // the walks before the copy are not paced
    walk_.counting = false;
    walk_.found.clear();
    walk_.folders.assign(1, top_folder(kind_.upload ? paths_.local : nullptr));
    if (preserve_) walk_.folders.back().kept = kept_folder(nullptr, std::string());
    for (;;) {
      bool progressed = false;
      if (!stopping_ && cancel_requested()) stop(Outcome::Cancelled);
      if (!stopping_) progressed |= start_entries();
      if (channels_.opening() || (!stopping_ && wants_more_channels())) {
        progressed |= channels_.open_more() == SftpChannels::Opening::Opened;
      }
      for (std::size_t i = 0; i < channels_.count(); ++i) {
        if (jobs_[i].busy && step(i) != Step::Waiting) progressed = true;
      }
      if (!busy() && !channels_.opening() &&
          (stopping_ || (walk_.found.empty() && walk_.folders.empty() && ready_.empty())))
        break;
      if (progressed) {
        channels_.progressed();
      } else if (!channels_.wait()) {
        abandon();
        break;
      }
    }
    message = message_;
    return outcome_;
  }

 private:
  bool busy() const {
    for (std::size_t i = 0; i < channels_.count(); ++i) {
      if (jobs_[i].busy) return true;
    }
    return false;
  }

  std::size_t busy_count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < channels_.count(); ++i) n += jobs_[i].busy ? 1 : 0;
    return n;
  }

  // More channels help while work waits that the open ones cannot take.
  bool wants_more_channels() const {
    return (!walk_.found.empty() || !walk_.folders.empty() || !ready_.empty()) &&
           busy_count() == channels_.count();
  }

  // The first failure or the cancel: nothing new starts, and every job stops at its next block.
  void stop(Outcome outcome) {
    stopping_ = true;
    outcome_ = outcome;
  }

  // The entry's failure: the call's, unless another failed or a cancel came first (a job that
  // fails while it winds down is not the failure).
  void fail(Job& job, Outcome outcome, AnyMessage<const char*> message, const std::string& path) {
    job.outcome = outcome;
    if (stopping_) return;
    stop(outcome);
    message_ = naming(message, path);
    log_add(tree_texts::kLogFailed, path.c_str());
  }

  // A walk failure met by the copying walk (a folder that cannot be listed, too deep, a loop).
  void fail_walk(Outcome outcome, const TreeFailure& failure) {
    if (stopping_) return;
    stop(outcome);
    message_ = failure;
    log_add(tree_texts::kLogFailed, failure.path.c_str());
  }

  void skip(const TreeEntry& entry, const char* reason) {
    const std::string source = join(paths_.source, entry.relative);
    if (reason != nullptr) log_add(tree_texts::kLogSkipped, source.c_str(), reason);
    if (entry.kind != EntryKind::Folder) progress_file_skipped();
  }

  // Starts whatever may start: found entries on free channels, skips, (downloads) local folders,
  // and the listing of the next folder once few entries are left waiting.
  bool start_entries() {
    bool progressed = false;
    while (!stopping_) {
      if (!ready_.empty()) {
        if (Job* free = free_job()) {
          begin_keep(*free, std::move(ready_.front()));
          ready_.pop_front();
          progressed = true;
          continue;
        }
      }
      if (walk_.found.size() < kListAhead && !walk_.folders.empty()) {
        if (kind_.upload) {
          list_next_local();
          progressed = true;
          continue;
        }
        if (Job* free = free_job()) {
          begin_listing(*free);
          progressed = true;
          continue;
        }
      }
      if (walk_.found.empty()) break;
      TreeEntry& entry = walk_.found.front();
      if (entry.kind == EntryKind::Skipped) {
        skip(entry, entry.skip_reason);
        release(std::move(entry.in));
      } else if (!kind_.upload && !local_destination_stays_inside(paths_.local, entry.relative)) {
        skip(entry, tree_texts::kSkipLinkInDestination);
        release(std::move(entry.in));
      } else if (!kind_.upload && entry.kind == EntryKind::Folder) {
        const std::string path = join(paths_.local, entry.relative);
        if (!platform::make_local_folder(path.c_str())) {
          Job none;
          fail(none, Outcome::LocalWriteFailed, messages::kLocalFolderUncreated, path);
          return true;
        }
        std::shared_ptr<KeptFolder> kept =
            preserve_ ? kept_folder(std::move(entry.in), entry.relative) : nullptr;
        walk_.folders.push_back({std::move(entry.relative), entry.depth, {}, std::move(kept)});
      } else if (Job* free = free_job()) {
        begin_job(*free, std::move(entry));
      } else {
        break;
      }
      walk_.found.pop_front();
      progressed = true;
    }
    return progressed;
  }

  void list_next_local() {
    PendingFolder folder = std::move(walk_.folders.back());
    walk_.folders.pop_back();
    TreeFailure failure;
    if (!list_local(paths_.local, folder, walk_, failure)) {
      fail_walk(Outcome::LocalReadFailed, failure);
    } else {
      release(std::move(folder.kept));
    }
  }

  // ---- "preserve" ----

  std::shared_ptr<KeptFolder> kept_folder(std::shared_ptr<KeptFolder> parent,
                                          const std::string& relative) const {
    auto folder = std::make_shared<KeptFolder>();
    folder->parent = std::move(parent);
    folder->relative = relative;
    if (kind_.upload) folder->uploaded = read_local_attributes(join(paths_.local, relative));
    return folder;
  }

  // One thing in the folder is through: a folder with nothing left waits for a channel to keep it.
  void release(std::shared_ptr<KeptFolder> folder) {
    if (folder && --folder->unfinished == 0 && !stopping_) ready_.push_back(std::move(folder));
  }

  void begin_keep(Job& job, std::shared_ptr<KeptFolder> folder) {
    job.busy = true;
    job.handle = nullptr;
    job.call_pending = false;
    job.outcome = Outcome::Success;
    job.stage = Stage::Keep;
    job.relative = folder->relative;
    job.remote_path = join(paths_.remote, folder->relative);
    job.local_path = join(paths_.local, folder->relative);
    job.keeping = std::move(folder);
  }

  // A copied file or a finished folder gets its source's times and mode: an upload sets the
  // remote entry's, a download takes what the server says now, and the local path must not pass
  // through a link. A refusal does not fail the copy.
  Step keep(Job& job, LIBSSH2_SFTP* sftp) {
    if (!job.call_pending && stopping_) return finish(job);
    const std::optional<platform::FileAttributes>& uploaded =
        job.keeping ? job.keeping->uploaded : job.uploaded;
    if (kind_.upload && !uploaded) {
      all_kept_ = false;
      return kept(job);
    }
    if (!kind_.upload && !job.relative.empty() &&
        !local_destination_stays_inside(paths_.local, job.relative)) {
      return kept(job);
    }
    if (!job.call_pending) {
      job.attrs = {};
      if (kind_.upload) {
        job.attrs.flags = LIBSSH2_SFTP_ATTR_ACMODTIME | LIBSSH2_SFTP_ATTR_PERMISSIONS;
        job.attrs.atime = static_cast<unsigned long>(uploaded->atime);
        job.attrs.mtime = static_cast<unsigned long>(uploaded->mtime);
        job.attrs.permissions = uploaded->permissions & kPreservedPermissions;
      }
    }
    const char* remote = job.remote_path.c_str();
    const int rc =
        libssh2_sftp_stat_ex(sftp, remote, sftp_length(remote),
                             kind_.upload ? LIBSSH2_SFTP_SETSTAT : LIBSSH2_SFTP_LSTAT, &job.attrs);
    if (again(job, rc)) return Step::Waiting;
    if (kind_.upload) {
      all_kept_ &= rc == 0;
      return kept(job);
    }
    constexpr unsigned long kNeeded = LIBSSH2_SFTP_ATTR_ACMODTIME | LIBSSH2_SFTP_ATTR_PERMISSIONS;
    if (rc != 0 || (job.attrs.flags & kNeeded) != kNeeded) {
      all_kept_ = false;
      return kept(job);
    }
    const platform::FileAttributes attributes{
        static_cast<int64_t>(job.attrs.atime), static_cast<int64_t>(job.attrs.mtime),
        static_cast<uint32_t>(job.attrs.permissions) & kPreservedPermissions};
    all_kept_ &= platform::set_local_attributes(job.local_path.c_str(), attributes);
    return kept(job);
  }

  // The entry is through: its folder has one thing fewer to wait for.
  Step kept(Job& job) {
    std::shared_ptr<KeptFolder> folder =
        job.keeping ? std::move(job.keeping->parent) : std::move(job.in);
    job.keeping.reset();
    job.in.reset();
    release(std::move(folder));
    return finish(job);
  }

  Job* free_job() {
    for (std::size_t i = 0; i < channels_.count(); ++i) {
      if (!jobs_[i].busy) return &jobs_[i];
    }
    return nullptr;
  }

  void begin_job(Job& job, TreeEntry entry) {
    job.busy = true;
    job.handle = nullptr;
    job.start = job.end = 0;
    job.at_end = false;
    job.moved = 0;
    job.call_pending = false;
    job.outcome = Outcome::Success;
    job.remote_path = join(paths_.remote, entry.relative);
    job.local_path = join(paths_.local, entry.relative);
    job.size = entry.size;
    job.in = std::move(entry.in);
    job.keeping.reset();
    job.uploaded.reset();
    give_window(job);
    if (entry.kind == EntryKind::Folder) {
      job.folder = {std::move(entry.relative), entry.depth, std::move(entry.above), nullptr};
      job.stage = Stage::MakeFolder;
      return;
    }
    job.relative = std::move(entry.relative);
    job.stage = Stage::Open;
    if (preserve_ && kind_.upload) job.uploaded = read_local_attributes(job.local_path);
    progress_file_started(job.relative.c_str());
    if (kind_.upload && !job.local.open_for_reading(job.local_path.c_str(),
                                                    platform::NamedUse::MeasuredSource, 0)) {
      fail(job, Outcome::LocalReadFailed, messages::kLocalFileUnreadable, job.local_path);
      job.stage = Stage::Close;
    }
  }

  // The next folder on the walk's stack, on this channel.
  void begin_listing(Job& job) {
    job.folder = std::move(walk_.folders.back());
    walk_.folders.pop_back();
    job.busy = true;
    job.handle = nullptr;
    job.call_pending = false;
    job.outcome = Outcome::Success;
    job.stage = Stage::ListOpen;
    job.remote_path = join(paths_.remote, job.folder.relative);
  }

  bool walk_stopped() const { return message_.named() || stopping_; }

  // A listing that cannot go on: the first walk ends with the message, the copy fails with it.
  void listing_failed(Job& job, TreeFailure failure) {
    if (walk_.counting) {
      if (!message_.named()) message_ = std::move(failure);
    } else {
      job.outcome = Outcome::ReadFailed;
      fail_walk(Outcome::ReadFailed, failure);
    }
  }

  // One step of a folder's listing; a failure stops the walk, and the other listings close.
  Step list(Job& job, LIBSSH2_SFTP* sftp) {
    const char* path = job.remote_path.c_str();
    switch (job.stage) {
      case Stage::ListOpen:
        if (!job.call_pending && walk_stopped()) return finish(job);
        job.handle =
            libssh2_sftp_open_ex(sftp, path, sftp_length(path), 0, 0, LIBSSH2_SFTP_OPENDIR);
        if (job.handle == nullptr) {
          if (again(job, last_error())) return Step::Waiting;
          listing_failed(job, naming(messages::kRemoteDirectoryUnopened, job.remote_path));
          return finish(job);
        }
        job.call_pending = false;
        job.stage = Stage::ListRead;
        return Step::Progressed;
      case Stage::ListRead: {
        if (!job.call_pending && walk_stopped()) {
          job.stage = Stage::ListClose;
          return Step::Progressed;
        }
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int length =
            libssh2_sftp_readdir_ex(job.handle, job.name, kRemoteNameOffer, nullptr, 0, &attrs);
        if (again(job, length)) return Step::Waiting;
        if (length == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
          walk_.add(child(job.folder, "?", EntryKind::Skipped, tree_texts::kSkipUnsafeName));
        } else if (length < 0) {
          // Opened, but the server broke the listing off: as a strict listing says it.
          listing_failed(job, naming(messages::kRemoteDirectoryCut, job.remote_path));
          job.stage = Stage::ListClose;
        } else if (length == 0) {
          job.stage = Stage::ListClose;
        } else {
          TreeFailure failure;
          if (!add_remote_entry(walk_, job.folder,
                                std::string_view(job.name, static_cast<std::size_t>(length)), attrs,
                                paths_.remote, failure)) {
            listing_failed(job, std::move(failure));
            job.stage = Stage::ListClose;
          }
        }
        return Step::Progressed;
      }
      default: {
        const int rc = libssh2_sftp_close_handle(job.handle);
        if (again(job, rc)) return Step::Waiting;
        job.handle = nullptr;
        release(std::move(job.folder.kept));
        return finish(job);
      }
    }
  }

  Step step(std::size_t channel) {
    Job& job = jobs_[channel];
    LIBSSH2_SFTP* sftp = channels_.channel(channel);
    switch (job.stage) {
      case Stage::ListOpen:
      case Stage::ListRead:
      case Stage::ListClose:
        return list(job, sftp);
      case Stage::MakeFolder:
        return make_folder(job, sftp);
      case Stage::CheckFolder:
        return check_folder(job, sftp);
      case Stage::Open:
        return open(job, sftp);
      case Stage::Copy:
        return kind_.upload ? send(job) : receive(job);
      case Stage::Close:
        return close(job);
      case Stage::Keep:
        return keep(job, sftp);
    }
    return Step::Waiting;
  }

  // A libssh2 result that says "call again": the job waits, and its call is pending.
  static bool again(Job& job, int code) {
    job.call_pending = code == LIBSSH2_ERROR_EAGAIN;
    return job.call_pending;
  }

  int last_error() const { return libssh2_session_last_errno(session_.session()); }

  Step make_folder(Job& job, LIBSSH2_SFTP* sftp) {
    if (!job.call_pending && stopping_) return finish(job);
    const int rc = libssh2_sftp_mkdir_ex(
        sftp, job.remote_path.c_str(), sftp_length(job.remote_path.c_str()), kNewRemoteFolderMode);
    if (again(job, rc)) return Step::Waiting;
    if (rc == 0) return folder_made(job);
    job.stage = Stage::CheckFolder;  // a folder that exists is used as it is
    return Step::Progressed;
  }

  // A remote folder made (or there already): its files may now start, so it waits to be listed.
  Step folder_made(Job& job) {
    if (preserve_) job.folder.kept = kept_folder(std::move(job.in), job.folder.relative);
    walk_.folders.push_back(std::move(job.folder));
    return finish(job);
  }

  Step check_folder(Job& job, LIBSSH2_SFTP* sftp) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int rc =
        libssh2_sftp_stat_ex(sftp, job.remote_path.c_str(), sftp_length(job.remote_path.c_str()),
                             LIBSSH2_SFTP_LSTAT, &attrs);
    if (again(job, rc)) return Step::Waiting;
    if (rc == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
        LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) {
      return folder_made(job);
    } else {
      fail(job, Outcome::WriteFailed, messages::kRemoteMkdir, job.remote_path);
    }
    return finish(job);
  }

  Step open(Job& job, LIBSSH2_SFTP* sftp) {
    if (!job.call_pending && stopping_) {
      job.outcome = Outcome::Cancelled;
      job.stage = Stage::Close;
      return Step::Progressed;
    }
    job.handle =
        libssh2_sftp_open_ex(sftp, job.remote_path.c_str(), sftp_length(job.remote_path.c_str()),
                             kind_.upload ? kUploadFlags : LIBSSH2_FXF_READ,
                             kind_.upload ? kNewRemoteFileMode : 0, LIBSSH2_SFTP_OPENFILE);
    if (job.handle == nullptr) {
      if (again(job, last_error())) return Step::Waiting;
      if (kind_.upload) {
        fail(job, Outcome::WriteFailed, messages::kRemoteFileUncreated, job.remote_path);
      } else {
        fail(job, Outcome::ReadFailed, messages::kRemoteFileUnopened, job.remote_path);
      }
      job.stage = Stage::Close;
      return Step::Progressed;
    }
    job.call_pending = false;
    job.stage = Stage::Copy;
    // The remote file first, so a file that cannot be read leaves the local destination alone.
    if (!kind_.upload && !job.local.open_for_writing(job.local_path.c_str(), 0)) {
      fail(job, Outcome::LocalWriteFailed, messages::kLocalFileUnwritable, job.local_path);
      job.stage = Stage::Close;
    }
    return Step::Progressed;
  }

  void advance(Job& job, int64_t bytes) {
    job.moved += bytes;
    progress_add(bytes);
    pacer_.add(bytes);
  }

  // The bytes in flight follow the files in flight: the transfer window is shared among the files
  // being copied, so one large file among few moves as a single file does, and many small ones
  // hold no more than one does.
  std::size_t files_in_flight() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < channels_.count(); ++i) {
      const Job& job = jobs_[i];
      n += job.busy && (job.stage == Stage::Open || job.stage == Stage::Copy) ? 1 : 0;
    }
    return std::max<std::size_t>(n, 1);
  }

  // A download's block is written out before any other job reads, so every download reads into
  // the whole window. An upload keeps its unacknowledged bytes between calls: a small file in
  // its channel's share, a larger one in a window of its own, made once for the channel.
  void give_window(Job& job) {
    const std::size_t index = static_cast<std::size_t>(&job - jobs_);
    if (!kind_.upload) {
      job.window = sftp_window();
      return;
    }
    if (job.size <= static_cast<int64_t>(window_)) {
      job.window = sftp_window() + std::min(index * window_, kSftpWindowBytes - window_);
      job.capacity = window_;
      return;
    }
    if (!job.own_window) job.own_window.reset(new char[kSftpUploadInFlightBytes]);
    job.window = job.own_window.get();
    job.capacity = kSftpUploadInFlightBytes;
  }

  // Reads never ask for much past the end of the file (libssh2 reads ahead four times the ask),
  // nor for more than the file's share of the window; under a rate limit, the reads ahead stay
  // within the pacer's share in flight.
  std::size_t read_size(Job& job) const {
    if (job.call_pending) return job.ask;  // the call is made again as it was
    const std::size_t window_share = kSftpWindowBytes / files_in_flight();
    const auto share = static_cast<int64_t>(std::max(
        kTransferBlock, pacer_.in_flight(window_share * kReadAheadFactor) / kReadAheadFactor));
    const int64_t size = job.size;
    const int64_t quarter_left =
        size <= 0 ? share : (size - job.moved + kReadAheadFactor - 1) / kReadAheadFactor;
    job.ask = static_cast<std::size_t>(std::clamp<int64_t>(quarter_left, kTransferBlock, share));
    return job.ask;
  }

  // An upload keeps no more unacknowledged than a single upload does, shared among the files in
  // flight, and no more than its window holds; under a rate limit, about a second of the rate.
  std::size_t upload_limit(const Job& job) const {
    const std::size_t share = std::max(window_, kSftpUploadInFlightBytes / files_in_flight());
    return pacer_.in_flight(std::min({job.capacity, kSftpUploadInFlightBytes, share}));
  }

  // A cancel or another's failure is seen at each block, and also while the read waits once no
  // packet of ours is half-sent.
  bool may_stop_waiting_read(const Job& job) const {
    return !job.call_pending || (libssh2_session_block_directions(session_.session()) &
                                 LIBSSH2_SESSION_BLOCK_OUTBOUND) == 0;
  }

  Step receive(Job& job) {
    if ((stopping_ || cancel_requested()) && may_stop_waiting_read(job)) return wind_down(job);
    const ssize_t got = libssh2_sftp_read(job.handle, job.window, read_size(job));
    if (again(job, static_cast<int>(got))) return Step::Waiting;
    if (got < 0) {
      fail(job, Outcome::ReadFailed, messages::kRemoteReadFailed, job.remote_path);
      job.stage = Stage::Close;
      return Step::Progressed;
    }
    if (got == 0) {
      job.stage = Stage::Close;
      return Step::Progressed;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kTransferBlock) {
      const std::size_t block = std::min(kTransferBlock, static_cast<std::size_t>(got) - at);
      // The block in hand is dropped, so the count holds only bytes that reached the disk.
      if (stopping_ || cancel_requested()) return wind_down(job);
      if (!job.local.write(job.window + at, block)) {
        fail(job, Outcome::LocalWriteFailed, messages::kLocalFileWriteFailed, job.local_path);
        job.stage = Stage::Close;
        return Step::Progressed;
      }
      advance(job, static_cast<int64_t>(block));
    }
    return Step::Progressed;
  }

  // As the single-file upload: the unacknowledged bytes are all handed to each write call, and
  // topped up a block at a time once they have drained to the refill mark.
  Step send(Job& job) {
    if (!job.call_pending) {
      if (stopping_ || cancel_requested()) return wind_down(job);
      const std::size_t limit = upload_limit(job);
      if (!job.at_end && job.end - job.start <= limit / 4 * 3) {
        if (job.start > 0) {
          std::memmove(job.window, job.window + job.start, job.end - job.start);
          job.end -= job.start;
          job.start = 0;
        }
        while (!job.at_end && job.end + kTransferBlock <= limit) {
          const std::size_t got = job.local.read(job.window + job.end, kTransferBlock);
          if (got < kTransferBlock) {
            if (job.local.read_failed()) {
              fail(job, Outcome::LocalReadFailed, messages::kLocalReadFailed, job.local_path);
              job.stage = Stage::Close;
              return Step::Progressed;
            }
            job.at_end = true;
          }
          job.end += got;
        }
      }
      if (job.start == job.end) {
        job.stage = Stage::Close;
        return Step::Progressed;
      }
    }
    const ssize_t acked =
        libssh2_sftp_write(job.handle, job.window + job.start, job.end - job.start);
    if (again(job, static_cast<int>(acked))) return Step::Waiting;
    if (acked < 0) {
      fail(job, Outcome::WriteFailed, messages::kRemoteWriteFailed, job.remote_path);
      job.stage = Stage::Close;
      return Step::Progressed;
    }
    if (acked == 0) return Step::Waiting;
    advance(job, acked);
    job.start += static_cast<std::size_t>(acked);
    return Step::Progressed;
  }

  Step wind_down(Job& job) {
    job.call_pending = false;
    job.outcome = Outcome::Cancelled;
    job.stage = Stage::Close;
    return Step::Progressed;
  }

  Step close(Job& job) {
    if (job.handle != nullptr) {
      const int rc = libssh2_sftp_close_handle(job.handle);
      if (again(job, rc)) return Step::Waiting;
      job.handle = nullptr;
      if (rc != 0 && kind_.upload && job.outcome == Outcome::Success) {
        // The server could not store the file: it has not been copied.
        fail(job, Outcome::WriteFailed, messages::kRemoteWriteFailed, job.remote_path);
      }
    }
    const bool local_clean = job.local.close();
    if (!local_clean && !kind_.upload && job.outcome == Outcome::Success) {
      fail(job, Outcome::LocalWriteFailed, messages::kLocalFileWriteFailed, job.local_path);
    }
    if (job.outcome == Outcome::Success) {
      progress_file_done();
      if (preserve_ && !stopping_) {
        job.stage = Stage::Keep;
        return Step::Progressed;
      }
    } else if (!kind_.upload && job.outcome == Outcome::Cancelled) {
      job.local.remove_if_still_ours(job.local_path.c_str());
    }
    return finish(job);
  }

  Step finish(Job& job) {
    job.busy = false;
    job.call_pending = false;
    return Step::Finished;
  }

  // The session timed out with every channel waiting and is lost: nothing more goes out on it,
  // so each job's handle is closed without waiting, and the first job in flight names the failure.
  void abandon() {
    for (std::size_t i = 0; i < channels_.count(); ++i) {
      Job& job = jobs_[i];
      if (!job.busy) continue;
      if (kind_.upload) {
        fail(job, Outcome::WriteFailed, messages::kRemoteWriteFailed, job.remote_path);
      } else {
        fail(job, Outcome::ReadFailed, messages::kRemoteReadFailed, job.remote_path);
      }
      if (job.handle != nullptr) libssh2_sftp_close_handle(job.handle);
      job.handle = nullptr;
      job.local.close();
      finish(job);
    }
  }

  const TransferKind& kind_;
  const TransferPaths& paths_;
  SessionLock& session_;
  TreeWalk& walk_;
  bool stopping_ = false;
  Outcome outcome_ = Outcome::Success;
  TreeFailure message_;
  Job jobs_[kSftpChannels];
  SftpChannels channels_;
  std::size_t window_;
  const bool preserve_;
  RatePacer pacer_;
  bool all_kept_ = true;
  std::deque<std::shared_ptr<KeptFolder>> ready_;  // finished folders waiting for a channel
};

// The top of the destination: made if missing, used as it is when it is a folder already.
bool make_destination(const TransferKind& kind, const TransferPaths& paths, SessionLock& session,
                      TreeFailure& message) {
  if (!kind.upload) {
    platform::LocalStatus status{};
    if (platform::make_local_folder(paths.local) ||
        (platform::local_status(paths.local, status) && (status.mode & 0170000) == 0040000)) {
      return true;
    }
    message = naming(messages::kLocalFolderUncreated, paths.local);
    return false;
  }
  const int made = session.request(kRequestRefused, [&] {
    return libssh2_sftp_mkdir_ex(session.sftp(), paths.remote, sftp_length(paths.remote),
                                 kNewRemoteFolderMode);
  });
  if (made == 0) return true;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  const int rc = session.request(kRequestRefused, [&] {
    return libssh2_sftp_stat_ex(session.sftp(), paths.remote, sftp_length(paths.remote),
                                LIBSSH2_SFTP_STAT, &attrs);
  });
  if (rc == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
      LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) {
    return true;
  }
  message = naming(messages::kRemoteMkdir, paths.remote);
  return false;
}

}  // namespace

bool is_tree_source(const TransferKind& kind, const TransferPaths& paths,
                    SessionLock& session) noexcept {
  if (kind.handle != NeededHandle::Sftp || !session.trees().folders) return false;
  if (kind.upload) {
    platform::LocalStatus status{};
    return platform::local_status(paths.local, status) && (status.mode & 0170000) == 0040000;
  }
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  const int rc = session.request(kRequestRefused, [&] {
    return libssh2_sftp_stat_ex(session.sftp(), paths.remote, sftp_length(paths.remote),
                                LIBSSH2_SFTP_STAT, &attrs);
  });
  return rc == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
         LIBSSH2_SFTP_S_ISDIR(attrs.permissions);
}

TreeEnding copy_tree(const TransferKind& kind, const TransferPaths& paths,
                     SessionLock& session) noexcept {
  TreeEnding ending;
  // The first walk only counts, for the record's total; the copy walks the tree again as it goes,
  // so neither holds more of the tree than the folders still to list.
  TreeWalk walk;
  // An upload walks the local tree and makes the remote top before the session stops blocking;
  // a download walks the remote tree on the channels the copy then uses.
  if (kind.upload && (!count_local(paths.local, walk, ending.failure) ||
                      !make_destination(kind, paths, session, ending.failure))) {
    return ending;
  }
  {
    TreeCopy copy(kind, paths, session, walk);
    if (!kind.upload && (!copy.count_remote(ending.failure) ||
                         !make_destination(kind, paths, session, ending.failure))) {
      return ending;
    }
    ending.begun = true;
    const std::string name = tree_name(paths.source);
    progress_begin(name.c_str(), walk.total, kind.upload);
    progress_count_files(walk.files);
    log_add(kind.start_line, paths.source, paths.destination, static_cast<long long>(walk.total));
    ending.outcome = copy.run(ending.failure);
    if (ending.outcome == Outcome::Success && !copy.all_kept()) {
      log_add(formats::kLogAttributesNotKept, paths.destination);
    }
  }
  session.note_failure();
  progress_finish(outcome_text(ending.outcome));
  return ending;
}

int32_t report_tree(const TransferKind& kind, const TransferPaths& paths,
                    const TreeEnding& ending) noexcept {
  if (!ending.begun ||
      (ending.outcome != Outcome::Success && ending.outcome != Outcome::Cancelled)) {
    set_error(ending.failure.message, ending.failure.path.c_str());
    set_error(ending.failure.limited, ending.failure.path.c_str(), ending.failure.limit);
    return kTransferFailed;
  }
  if (ending.outcome == Outcome::Cancelled) {
    set_error(messages::kTransferCancelled);
    log_add(kind.cancelled_line, paths.source);
    return kTransferFailed;
  }
  log_add(kind.ok_line, tree_name(paths.source).c_str());
  return 0;
}

}  // namespace tarnwick
