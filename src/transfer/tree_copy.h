// Whole trees in one call, for a session whose configuration has "folders": true. A first walk
// counts the files and their total size; the copy then walks the tree again folder by folder and
// hands each file found to an SFTP channel of its own, so that opens, blocks and closes of several
// files overlap on the one session, and memory holds the folders still to list, not the tree. The
// tree's progress, cancel, failure and log lines follow the single-file rules read for a tree:
//   - one progress record for the whole tree (name: the tree's last component);
//   - one start and one end line, in the single-file forms; a line per entry only for what was
//     skipped (links, special files, unsafe names) or failed;
//   - a cancel or the first failed file stops every channel at its next block; files this call
//     was writing and had not finished are removed on the local side (as a cancelled download),
//     finished files stay, and the failed file keeps what it got (as a failed single file).
#pragma once

#include <cstdint>
#include <string>

#include "core/messages.h"
#include "session/session_lock.h"
#include "transfer/outcome.h"
#include "transfer/transfer_run.h"

namespace tarnwick {

// The failure's message, naming the entry (and, for a tree too deep, the limit).
struct TreeFailure {
  AnyMessage<const char*> message;
  AnyMessage<const char*, int> limited;
  std::string path;
  int limit = 0;
  bool named() const noexcept { return static_cast<bool>(message) || static_cast<bool>(limited); }
};

// What a tree copy came to, kept for the message and end line once g_lock is given up.
struct TreeEnding {
  bool begun = false;  // the walk and the top folder succeeded, and the record began
  Outcome outcome = Outcome::Success;
  TreeFailure failure;
};

// Under the lock: whether this transfer copies a tree (the session asked for folders, the
// protocol is SFTP, and the source is a folder).
bool is_tree_source(const TransferKind& kind, const TransferPaths& paths,
                    SessionLock& session) noexcept;
TreeEnding copy_tree(const TransferKind& kind, const TransferPaths& paths,
                     SessionLock& session) noexcept;
// The message and end line, once the lock is given up; 0 on success, else -1.
int32_t report_tree(const TransferKind& kind, const TransferPaths& paths,
                    const TreeEnding& ending) noexcept;

}  // namespace tarnwick

namespace tarnwick {

// run_transfer (transfer_run.h) for SFTP: a folder source, on a session that copies folders, is
// copied as a tree; anything else as the single file make_ends() copies.
template <typename MakeEnds>
int32_t run_sftp_transfer(const TransferKind& kind, const char* source, const char* destination,
                          MakeEnds make_ends) noexcept {
  struct Ending {
    bool tree = false;
    TransferEnding file;
    TreeEnding folder;
  };
  const TransferPaths paths = transfer_paths(kind, source, destination);
  return remote_call(
      kind.handle, [] { return kTransferFailed; }, [&] { return transfer_arguments(kind, paths); },
      [&](SessionLock& session) {
        Ending ending;
        ending.tree = is_tree_source(kind, paths, session);
        if (ending.tree) {
          ending.folder = copy_tree(kind, paths, session);
        } else {
          auto ends = make_ends();
          ending.file = move_file(kind, paths, session, ends);
        }
        return ending;
      },
      [&](const Ending& ending) {
        return ending.tree ? report_tree(kind, paths, ending.folder)
                           : report_transfer(kind, paths, ending.file);
      });
}

}  // namespace tarnwick
