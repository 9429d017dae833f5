#include "transfer/transfer_run.h"

#include "core/error.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/path_args.h"
#include "transfer/path_name.h"

namespace tarnwick {

namespace {

constexpr int32_t kSuccess = 0;
constexpr int32_t kFailure = -1;

struct TransferPaths {
  const char* source;
  const char* destination;
  const char* remote;
  const char* local;
};

// The message and end line of an ending, written once g_lock has been given up.
void report(const TransferKind& kind, Outcome outcome, const TransferPaths& paths,
            const TransferEnds& ends) noexcept {
  const auto moved = static_cast<long long>(ends.moved());
  const auto total = static_cast<long long>(ends.total());
  switch (outcome) {
    case Outcome::Success:
      log_add(kind.ok_line, last_path_component(paths.source));
      return;
    case Outcome::Cancelled:
      set_error("transfer cancelled");
      log_add(kind.cancelled_line, paths.source);
      return;
    case Outcome::LocalWriteFailed:
      set_error("local write failed (disk full?)");
      return;
    case Outcome::ReadFailed:
    case Outcome::WriteFailed:
      set_error(kind.remote_failure, paths.remote);
      return;
    case Outcome::ShortRead:
      set_error("SCP download truncated (%lld of %lld bytes)", moved, total);
      return;
    case Outcome::LocalReadFailed:
      set_error("local read failed for '%s'", paths.local);
      return;
    case Outcome::LocalEndedEarly:
      set_error("local file '%s' ended before its announced size (%lld of %lld bytes)", paths.local,
                moved, total);
      return;
  }
}

}  // namespace

int32_t run_transfer(const TransferKind& kind, const char* source, const char* destination,
                     TransferEnds& ends) noexcept {
  const TransferPaths paths{source, destination, kind.upload ? destination : source,
                            kind.upload ? source : destination};
  clear_error();
  SessionLock session(kind.handle);
  if (!session.connected()) return kFailure;
  discard_cancel_request();
  if (is_missing(paths.remote) || is_missing(paths.local)) {
    session.release();
    set_error("%s", kind.paths_required);
    return kFailure;
  }
  OpenFailure why{};
  if (!ends.open(session, paths.remote, paths.local, why)) {
    session.release();
    set_error(why.format, why.path);
    return kFailure;
  }

  progress_begin(source, ends.total(), kind.upload);
  log_add(kind.start_line, source, destination, static_cast<long long>(ends.total()));
  Outcome outcome = ends.copy(session);
  // Before the ends are closed: on a lost session the closes then cannot send or wait.
  session.note_failure();

  // A destination may report a failed write only when it is closed: a network or quota file
  // system locally, a server that cannot store the file remotely. Such a transfer has not copied
  // the file.
  const bool destination_closed = ends.close(outcome);
  if (outcome == Outcome::Success && !destination_closed) {
    outcome = kind.upload ? Outcome::WriteFailed : Outcome::LocalWriteFailed;
  }
  if (!kind.upload && outcome == Outcome::Cancelled) ends.discard_download(paths.local);
  progress_finish(outcome_text(outcome));
  session.release();
  report(kind, outcome, paths, ends);
  return outcome == Outcome::Success ? kSuccess : kFailure;
}

}  // namespace tarnwick
