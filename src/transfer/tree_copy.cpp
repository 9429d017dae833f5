#include "transfer/tree_copy.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <cstring>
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
// Entries past the first not yet started that are looked at for one that may start: a file whose
// folder is still being made waits, and those behind it need not.
constexpr std::size_t kStartLookahead = 256;
constexpr std::size_t kTop = static_cast<std::size_t>(-1);

enum class EntryKind { Folder, File, Skipped };

struct TreeEntry {
  std::string relative;  // below the top, components joined by '/'
  std::size_t parent;    // the folder's entry, or kTop
  EntryKind kind;
  int64_t size = 0;
  int depth = 1;
  const char* skip_reason = nullptr;
};

struct Tree {
  std::vector<TreeEntry> entries;
  int64_t total = 0;
  int64_t files = 0;
};

std::string join(std::string_view top, std::string_view relative) {
  std::string path(top);
  if (relative.empty()) return path;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  path += relative;
  return path;
}

std::string child_of(const Tree& tree, std::size_t parent, std::string_view name) {
  return parent == kTop ? std::string(name) : join(tree.entries[parent].relative, name);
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

void add_skipped(Tree& tree, std::size_t parent, std::string_view name, const char* reason) {
  tree.entries.push_back({child_of(tree, parent, name), parent, EntryKind::Skipped, 0,
                          parent == kTop ? 1 : tree.entries[parent].depth + 1, reason});
}

// Adds a folder unless it is too deep; false with the message set when it is.
bool add_folder(Tree& tree, std::size_t parent, std::string_view name, std::string_view top,
                std::vector<std::size_t>& to_list, TreeFailure& message) {
  const int depth = parent == kTop ? 1 : tree.entries[parent].depth + 1;
  std::string relative = child_of(tree, parent, name);
  if (depth > kMaxTreeDepth) {
    message = {{}, messages::kTreeTooDeep, join(top, relative), kMaxTreeDepth};
    return false;
  }
  tree.entries.push_back({std::move(relative), parent, EntryKind::Folder, 0, depth, nullptr});
  to_list.push_back(tree.entries.size() - 1);
  return true;
}

void add_file(Tree& tree, std::size_t parent, std::string_view name, int64_t size) {
  tree.entries.push_back({child_of(tree, parent, name), parent, EntryKind::File, size,
                          parent == kTop ? 1 : tree.entries[parent].depth + 1, nullptr});
  tree.total += size;
  ++tree.files;
}

// ---- the first walk ----------------------------------------------------------------------------

// One entry of a remote folder's listing, as the walk takes it: every name goes through the
// listing-name check before it is used. False, with the message set, for a folder too deep.
bool add_remote_entry(Tree& tree, std::size_t folder, std::string_view entry,
                      const LIBSSH2_SFTP_ATTRIBUTES& attrs, std::string_view top,
                      std::vector<std::size_t>& to_list, TreeFailure& message) {
  if (entry == "." || entry == "..") return true;
  if (!is_safe_listing_name(entry)) {
    add_skipped(tree, folder, entry, tree_texts::kSkipUnsafeName);
    return true;
  }
  const bool typed = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0;
  if (typed && LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) {
    return add_folder(tree, folder, entry, top, to_list, message);
  }
  if (typed && LIBSSH2_SFTP_S_ISREG(attrs.permissions)) {
    add_file(tree, folder, entry, static_cast<int64_t>(attrs.filesize));
  } else {
    add_skipped(tree, folder, entry,
                typed && LIBSSH2_SFTP_S_ISLNK(attrs.permissions) ? tree_texts::kSkipLink
                                                                 : tree_texts::kSkipSpecial);
  }
  return true;
}

bool inside_itself(const std::vector<platform::LocalFolderId>& ids, const Tree& tree,
                   std::size_t folder, const platform::LocalFolderId& id) {
  for (std::size_t at = folder; at != kTop; at = tree.entries[at].parent) {
    if (ids[at] == id) return true;
  }
  return ids.back() == id;  // the top's, kept last while the walk runs
}

// The local tree: links are never followed, so a link out of the tree is a skipped entry; a
// folder met again down its own branch (a bind mount) ends the walk, as does too deep a tree.
bool walk_local(const char* top, Tree& tree, TreeFailure& message) {
  std::vector<std::size_t> to_list{kTop};
  // Folder identities by entry index (files get a zero one), with the top's pushed at the end.
  std::vector<platform::LocalFolderId> ids;
  platform::LocalFolderId top_id{};
  platform::local_folder_id(top, top_id);
  while (!to_list.empty()) {
    const std::size_t folder = to_list.back();
    to_list.pop_back();
    const std::string path = folder == kTop ? top : join(top, tree.entries[folder].relative);
    platform::LocalFolder listing(path.c_str());
    if (!listing.is_open()) {
      message = naming(messages::kLocalFolderUnlisted, path);
      return false;
    }
    while (const char* name = listing.next()) {
      const std::string_view entry(name);
      if (entry == "." || entry == "..") continue;
      if (!is_safe_listing_name(entry, NameRules::Posix)) {
        add_skipped(tree, folder, entry, tree_texts::kSkipUnsafeName);
        continue;
      }
      const std::string child = join(path, entry);
      switch (platform::local_kind(child.c_str())) {
        case platform::LocalKind::Missing:
          break;  // gone since the listing
        case platform::LocalKind::Folder: {
          platform::LocalFolderId id{};
          if (!platform::local_folder_id(child.c_str(), id)) break;
          ids.resize(tree.entries.size());
          ids.push_back(top_id);
          const bool loop = inside_itself(ids, tree, folder, id);
          ids.pop_back();
          if (loop) {
            message = naming(messages::kLocalFolderLoop, child);
            return false;
          }
          if (!add_folder(tree, folder, entry, top, to_list, message)) return false;
          ids.resize(tree.entries.size());
          ids.back() = id;
          break;
        }
        case platform::LocalKind::File: {
          platform::LocalStatus status{};
          add_file(tree, folder, entry,
                   platform::local_status(child.c_str(), status) ? status.size : 0);
          break;
        }
        case platform::LocalKind::Link:
          add_skipped(tree, folder, entry, tree_texts::kSkipLink);
          break;
        case platform::LocalKind::Other:
          add_skipped(tree, folder, entry, tree_texts::kSkipSpecial);
          break;
      }
    }
  }
  return true;
}

// ---- the copy ----------------------------------------------------------------------------------

enum class Stage { ListOpen, ListRead, ListClose, MakeFolder, CheckFolder, Open, Copy, Close };
enum class Step { Waiting, Progressed, Finished };
enum class EntryState : unsigned char { Waiting, Started, Done, Skipped };

// One channel's entry in flight: a folder being made (uploads) or a file being copied.
struct Job {
  bool busy = false;
  std::size_t entry = 0;
  Stage stage = Stage::Open;
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  platform::LocalFile local;
  std::string remote_path;
  std::string local_path;
  char* window = nullptr;
  std::size_t start = 0;  // uploads: unacknowledged bytes are window[start, end)
  std::size_t end = 0;
  bool at_end = false;
  int64_t moved = 0;
  // The last libssh2 call returned LIBSSH2_ERROR_EAGAIN and must be made again before the job
  // may do anything else: its packet may be half-sent.
  bool call_pending = false;
  Outcome outcome = Outcome::Success;
  char name[kRemoteNameBuffer];  // a listing's entry name
};

class TreeCopy {
 public:
  TreeCopy(const TransferKind& kind, const TransferPaths& paths, SessionLock& session, Tree& tree)
      : kind_(kind),
        paths_(paths),
        session_(session),
        tree_(tree),
        channels_(session, static_cast<std::size_t>(session.trees().sftp_channels)),
        // Each channel's share of the transfer window: with one channel a file moves as a single
        // file does; an upload keeps no more unacknowledged than a single upload does.
        window_(kSftpWindowBytes /
                std::clamp<std::size_t>(static_cast<std::size_t>(session.trees().sftp_channels), 1,
                                        kSftpChannels)),
        // Under a rate limit each channel keeps no more than a second of the rate in flight.
        in_flight_(
            RatePacer(session.rate_limit()).in_flight(std::min(window_, kSftpUploadInFlightBytes))),
        refill_at_(upload_refill_at(in_flight_)),
        read_ask_(std::max(kTransferBlock,
                           RatePacer(session.rate_limit()).in_flight(window_ * kReadAheadFactor) /
                               kReadAheadFactor)) {
    for (std::size_t i = 0; i < kSftpChannels; ++i) {
      jobs_[i].window = sftp_window() + std::min(i * window_, kSftpWindowBytes - window_);
    }
  }

  // The first walk of a remote tree: the folders are listed on every channel at once, with no
  // result buffer (readdir straight into the tree), so no folder is too large.
  bool walk_remote(const char* top, TreeFailure& message) {
    walk_top_ = top;
    to_list_.assign(1, kTop);
    for (;;) {
      bool progressed = false;
      for (std::size_t i = 0; i < channels_.count() && !to_list_.empty() && !message_.named();
           ++i) {
        if (jobs_[i].busy) continue;
        begin_listing(jobs_[i], to_list_.back());
        to_list_.pop_back();
        progressed = true;
      }
      if (channels_.opening() || (!message_.named() && !to_list_.empty())) {
        progressed |= channels_.open_more() == SftpChannels::Opening::Opened;
      }
      for (std::size_t i = 0; i < channels_.count(); ++i) {
        if (jobs_[i].busy && list(jobs_[i], channels_.channel(i)) != Step::Waiting)
          progressed = true;
      }
      if (!busy() && !channels_.opening() && (to_list_.empty() || message_.named())) break;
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

  Outcome run(TreeFailure& message) {
    state_.assign(tree_.entries.size(), EntryState::Waiting);
    pacer_ = RatePacer(session_.rate_limit());  // the walk before it is not paced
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
      if (!busy() && !channels_.opening() && (stopping_ || next_ >= state_.size())) break;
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

  // More channels help while entries wait that the open ones cannot take yet.
  bool wants_more_channels() const {
    std::size_t waiting = 0;
    for (std::size_t at = next_; at < state_.size() && waiting <= channels_.count(); ++at) {
      if (state_[at] == EntryState::Waiting && tree_.entries[at].kind != EntryKind::Skipped)
        ++waiting;
    }
    return waiting > 0 && busy_count() + waiting > channels_.count();
  }

  std::size_t busy_count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < channels_.count(); ++i) n += jobs_[i].busy ? 1 : 0;
    return n;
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

  void skip(std::size_t at, const char* reason) {
    state_[at] = EntryState::Skipped;
    const std::string source = join(paths_.source, tree_.entries[at].relative);
    if (reason != nullptr) log_add(tree_texts::kLogSkipped, source.c_str(), reason);
    if (tree_.entries[at].kind != EntryKind::Folder) progress_file_skipped();
  }

  // Starts whatever may start: entries on free channels, skips, and (downloads) local folders.
  bool start_entries() {
    bool progressed = false;
    while (next_ < state_.size() && state_[next_] != EntryState::Waiting) ++next_;
    for (std::size_t at = next_; at < state_.size() && at < next_ + kStartLookahead && !stopping_;
         ++at) {
      if (state_[at] != EntryState::Waiting) continue;
      const TreeEntry& entry = tree_.entries[at];
      if (entry.parent != kTop && state_[entry.parent] == EntryState::Skipped) {
        skip(at, nullptr);  // inside a folder that was skipped: its line covers it
        progressed = true;
        continue;
      }
      if (entry.parent != kTop && state_[entry.parent] != EntryState::Done) continue;
      if (entry.kind == EntryKind::Skipped) {
        skip(at, entry.skip_reason);
        progressed = true;
        continue;
      }
      if (!kind_.upload && !local_destination_stays_inside(paths_.local, entry.relative)) {
        skip(at, tree_texts::kSkipLinkInDestination);
        progressed = true;
        continue;
      }
      if (!kind_.upload && entry.kind == EntryKind::Folder) {
        const std::string path = join(paths_.local, entry.relative);
        if (!platform::make_local_folder(path.c_str())) {
          Job none;
          fail(none, Outcome::LocalWriteFailed, messages::kLocalFolderUncreated, path);
          return true;
        }
        state_[at] = EntryState::Done;
        progressed = true;
        continue;
      }
      Job* free = free_job();
      if (free == nullptr) break;
      begin_job(*free, at);
      progressed = true;
    }
    return progressed;
  }

  Job* free_job() {
    for (std::size_t i = 0; i < channels_.count(); ++i) {
      if (!jobs_[i].busy) return &jobs_[i];
    }
    return nullptr;
  }

  void begin_job(Job& job, std::size_t at) {
    const TreeEntry& entry = tree_.entries[at];
    state_[at] = EntryState::Started;
    job.busy = true;
    job.entry = at;
    job.handle = nullptr;
    job.start = job.end = 0;
    job.at_end = false;
    job.moved = 0;
    job.call_pending = false;
    job.outcome = Outcome::Success;
    job.remote_path = join(paths_.remote, entry.relative);
    job.local_path = join(paths_.local, entry.relative);
    if (entry.kind == EntryKind::Folder) {
      job.stage = Stage::MakeFolder;
      return;
    }
    job.stage = Stage::Open;
    progress_file_started(entry.relative.c_str());
    if (kind_.upload && !job.local.open_for_reading(job.local_path.c_str(),
                                                    platform::NamedUse::MeasuredSource, 0)) {
      fail(job, Outcome::LocalReadFailed, messages::kLocalFileUnreadable, job.local_path);
      job.stage = Stage::Close;
    }
  }

  void begin_listing(Job& job, std::size_t folder) {
    job.busy = true;
    job.entry = folder;
    job.handle = nullptr;
    job.call_pending = false;
    job.stage = Stage::ListOpen;
    job.remote_path = folder == kTop ? walk_top_ : join(walk_top_, tree_.entries[folder].relative);
  }

  // One step of a folder's listing; a failure stops the walk, and the other listings close.
  Step list(Job& job, LIBSSH2_SFTP* sftp) {
    const char* path = job.remote_path.c_str();
    switch (job.stage) {
      case Stage::ListOpen:
        if (!job.call_pending && message_.named()) return finish(job);
        job.handle =
            libssh2_sftp_open_ex(sftp, path, sftp_length(path), 0, 0, LIBSSH2_SFTP_OPENDIR);
        if (job.handle == nullptr) {
          if (again(job, last_error())) return Step::Waiting;
          if (!message_.named())
            message_ = naming(messages::kRemoteDirectoryUnopened, job.remote_path);
          return finish(job);
        }
        job.call_pending = false;
        job.stage = Stage::ListRead;
        return Step::Progressed;
      case Stage::ListRead: {
        if (!job.call_pending && message_.named()) {
          job.stage = Stage::ListClose;
          return Step::Progressed;
        }
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int length =
            libssh2_sftp_readdir_ex(job.handle, job.name, kRemoteNameOffer, nullptr, 0, &attrs);
        if (again(job, length)) return Step::Waiting;
        if (length == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
          add_skipped(tree_, job.entry, "?", tree_texts::kSkipUnsafeName);
        } else if (length < 0) {
          if (!message_.named())
            message_ = naming(messages::kRemoteDirectoryUnopened, job.remote_path);
          job.stage = Stage::ListClose;
        } else if (length == 0) {
          job.stage = Stage::ListClose;
        } else if (!add_remote_entry(tree_, job.entry,
                                     std::string_view(job.name, static_cast<std::size_t>(length)),
                                     attrs, walk_top_, to_list_, message_)) {
          job.stage = Stage::ListClose;
        }
        return Step::Progressed;
      }
      default: {
        const int rc = libssh2_sftp_close_handle(job.handle);
        if (again(job, rc)) return Step::Waiting;
        job.handle = nullptr;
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
    if (rc == 0) {
      state_[job.entry] = EntryState::Done;
      return finish(job);
    }
    job.stage = Stage::CheckFolder;  // a folder that exists is used as it is
    return Step::Progressed;
  }

  Step check_folder(Job& job, LIBSSH2_SFTP* sftp) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int rc =
        libssh2_sftp_stat_ex(sftp, job.remote_path.c_str(), sftp_length(job.remote_path.c_str()),
                             LIBSSH2_SFTP_LSTAT, &attrs);
    if (again(job, rc)) return Step::Waiting;
    if (rc == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
        LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) {
      state_[job.entry] = EntryState::Done;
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

  // Reads never ask for much past the end of the file (libssh2 reads ahead four times the ask).
  std::size_t read_size(const Job& job) const {
    const int64_t size = tree_.entries[job.entry].size;
    if (size <= 0) return read_ask_;
    const int64_t quarter_left = (size - job.moved + kReadAheadFactor - 1) / kReadAheadFactor;
    return static_cast<std::size_t>(
        std::clamp<int64_t>(quarter_left, kTransferBlock, static_cast<int64_t>(read_ask_)));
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
      if (!job.at_end && job.end - job.start <= refill_at_) {
        if (job.start > 0) {
          std::memmove(job.window, job.window + job.start, job.end - job.start);
          job.end -= job.start;
          job.start = 0;
        }
        while (!job.at_end && job.end + kTransferBlock <= in_flight_) {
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
      state_[job.entry] = EntryState::Done;
      progress_file_done();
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
  Tree& tree_;
  std::vector<EntryState> state_;
  std::string walk_top_;
  std::vector<std::size_t> to_list_;  // folders the walk has still to list
  std::size_t next_ = 0;
  bool stopping_ = false;
  Outcome outcome_ = Outcome::Success;
  TreeFailure message_;
  Job jobs_[kSftpChannels];
  SftpChannels channels_;
  std::size_t window_;
  std::size_t in_flight_;
  std::size_t refill_at_;
  std::size_t read_ask_;  // a read's ask when the size is unknown, and the most any read asks
  RatePacer pacer_;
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

// ---- times and modes ("preserve") ---------------------------------------------------------------

using KeptAttributes = std::vector<std::optional<platform::FileAttributes>>;

// An upload's: read before the copy, whose reads would move the access times. One per entry, and
// the top's last.
KeptAttributes local_tree_attributes(const char* top, const Tree& tree) {
  KeptAttributes kept(tree.entries.size() + 1);
  auto read = [](const std::string& path, std::optional<platform::FileAttributes>& into) {
    platform::FileAttributes attributes;
    if (platform::local_attributes(path.c_str(), attributes)) into = attributes;
  };
  for (std::size_t at = 0; at < tree.entries.size(); ++at) {
    if (tree.entries[at].kind != EntryKind::Skipped) {
      read(join(top, tree.entries[at].relative), kept[at]);
    }
  }
  read(top, kept.back());
  return kept;
}

// One copied entry (relative empty for the top). A download takes what the server says now; the
// local path must not pass through a link.
bool keep_entry_attributes(const TransferKind& kind, const TransferPaths& paths,
                           SessionLock& session, const std::string& relative,
                           const std::optional<platform::FileAttributes>& uploaded) {
  const std::string remote = join(paths.remote, relative);
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (kind.upload) {
    if (!uploaded) return false;
    attrs.flags = LIBSSH2_SFTP_ATTR_ACMODTIME | LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attrs.atime = static_cast<unsigned long>(uploaded->atime);
    attrs.mtime = static_cast<unsigned long>(uploaded->mtime);
    attrs.permissions = uploaded->permissions & kPreservedPermissions;
    return session.request(kRequestRefused, [&] {
      return libssh2_sftp_stat_ex(session.sftp(), remote.c_str(), sftp_length(remote.c_str()),
                                  LIBSSH2_SFTP_SETSTAT, &attrs);
    }) == 0;
  }
  if (!relative.empty() && !local_destination_stays_inside(paths.local, relative)) return true;
  const int rc = session.request(kRequestRefused, [&] {
    return libssh2_sftp_stat_ex(session.sftp(), remote.c_str(), sftp_length(remote.c_str()),
                                LIBSSH2_SFTP_LSTAT, &attrs);
  });
  constexpr unsigned long kNeeded = LIBSSH2_SFTP_ATTR_ACMODTIME | LIBSSH2_SFTP_ATTR_PERMISSIONS;
  if (rc != 0 || (attrs.flags & kNeeded) != kNeeded) return false;
  const platform::FileAttributes kept{
      static_cast<int64_t>(attrs.atime), static_cast<int64_t>(attrs.mtime),
      static_cast<uint32_t>(attrs.permissions) & kPreservedPermissions};
  return platform::set_local_attributes(join(paths.local, relative).c_str(), kept);
}

// After a complete copy: every entry after what it holds (the walk puts a folder before its
// contents), the top last, so no later write moves a folder's time again. Skipped entries get
// nothing. False when any was refused.
bool keep_tree_attributes(const TransferKind& kind, const TransferPaths& paths,
                          SessionLock& session, const Tree& tree, const KeptAttributes& uploaded) {
  const std::optional<platform::FileAttributes> none;  // a download's come from the server
  bool all = true;
  for (std::size_t at = tree.entries.size(); at-- > 0;) {
    if (tree.entries[at].kind == EntryKind::Skipped) continue;
    all &= keep_entry_attributes(kind, paths, session, tree.entries[at].relative,
                                 kind.upload ? uploaded[at] : none);
  }
  return keep_entry_attributes(kind, paths, session, std::string(),
                               kind.upload ? uploaded.back() : none) &&
         all;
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
  Tree tree;
  // An upload walks the local tree and makes the remote top before the session stops blocking;
  // a download walks the remote tree on the channels the copy then uses.
  if (kind.upload && (!walk_local(paths.local, tree, ending.failure) ||
                      !make_destination(kind, paths, session, ending.failure))) {
    return ending;
  }
  const KeptAttributes uploaded = kind.upload && session.transfers().preserve
                                      ? local_tree_attributes(paths.local, tree)
                                      : KeptAttributes();
  {
    TreeCopy copy(kind, paths, session, tree);
    if (!kind.upload && (!copy.walk_remote(paths.remote, ending.failure) ||
                         !make_destination(kind, paths, session, ending.failure))) {
      return ending;
    }
    ending.begun = true;
    const std::string name = tree_name(paths.source);
    progress_begin(name.c_str(), tree.total, kind.upload);
    progress_count_files(tree.files);
    log_add(kind.start_line, paths.source, paths.destination, static_cast<long long>(tree.total));
    ending.outcome = copy.run(ending.failure);
  }
  session.note_failure();
  if (ending.outcome == Outcome::Success && session.transfers().preserve &&
      !keep_tree_attributes(kind, paths, session, tree, uploaded)) {
    log_add(formats::kLogAttributesNotKept, paths.destination);
  }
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
