#include "transfer/transfer_run.h"

#include "core/error.h"
#include "core/formats.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/path_args.h"
#include "transfer/path_name.h"

namespace tarnwick {

namespace {

constexpr int32_t kSuccess = 0;

}  // namespace

TransferPaths transfer_paths(const TransferKind& kind, const char* source,
                             const char* destination) noexcept {
  return {source, destination, kind.upload ? destination : source,
          kind.upload ? source : destination};
}

AnyMessage<> transfer_arguments(const TransferKind& kind, const TransferPaths& paths) noexcept {
  discard_cancel_request();
  return is_missing(paths.remote) || is_missing(paths.local) ? kind.paths_required : AnyMessage<>();
}

TransferEnding move_file(const TransferKind& kind, const TransferPaths& paths, SessionLock& session,
                         TransferEnds& ends) noexcept {
  TransferEnding ending;
  ending.opened = ends.open(session, paths.remote, paths.local, ending.why);
  if (!ending.opened) return ending;

  progress_begin(paths.source, ends.total(), kind.upload);
  if (ends.start_at() > 0) progress_resumed_at(ends.start_at());
  // A session that copies folders counts files in every transfer: this one is one file.
  const bool counts_files = kind.handle == NeededHandle::Sftp && session.trees().folders;
  if (counts_files) {
    progress_count_files(1);
    progress_file_started(last_path_component(paths.source));
  }
  log_add(kind.start_line, paths.source, paths.destination, static_cast<long long>(ends.total()));
  const TransferSettings& settings = session.transfers();
  if (settings.resume) {
    log_resume(paths.destination, kind.handle == NeededHandle::Session
                                      ? ResumePoint{0, ResumeReason::ScpFromStart}
                                      : ends.resume_point());
  }
  ends.limit_rate(session.rate_limit());
  Outcome outcome = ends.copy(session);
  // Before the ends are closed: on a lost session the closes then cannot send or wait.
  session.note_failure();
  if (outcome == Outcome::Success && settings.preserve && !ends.keep_attributes(session)) {
    log_add(formats::kLogAttributesNotKept, paths.destination);
  }

  // A destination may report a failed write only when it is closed: a network or quota file
  // system locally, a server that cannot store the file remotely. Such a transfer has not copied
  // the file.
  const bool destination_closed = ends.close(outcome);
  if (outcome == Outcome::Success && !destination_closed) {
    outcome = kind.upload ? Outcome::WriteFailed : Outcome::LocalWriteFailed;
  }
  // With resume on, a cancel is a pause: the partial file stays for the next call to continue.
  if (!kind.upload && outcome == Outcome::Cancelled && !settings.resume) {
    ends.discard_download(paths.local);
  }
  if (counts_files && outcome == Outcome::Success) progress_file_done();
  progress_finish(outcome_text(outcome));
  ending.outcome = outcome;
  ending.because = ends.because();
  ending.moved = ends.moved();
  ending.total = ends.total();
  return ending;
}

int32_t report_transfer(const TransferKind& kind, const TransferPaths& paths,
                        const TransferEnding& ending) noexcept {
  if (!ending.opened) {
    set_error(ending.why.because, ending.why.message, ending.why.path);
    return kTransferFailed;
  }
  const auto moved = static_cast<long long>(ending.moved);
  const auto total = static_cast<long long>(ending.total);
  switch (ending.outcome) {
    case Outcome::Success:
      log_add(kind.ok_line, last_path_component(paths.source));
      return kSuccess;
    case Outcome::Cancelled:
      set_error(messages::kTransferCancelled);
      log_add(kind.cancelled_line, paths.source);
      return kTransferFailed;
    case Outcome::LocalWriteFailed:
      set_error(ending.because, messages::kLocalWriteFailed);
      return kTransferFailed;
    case Outcome::ReadFailed:
    case Outcome::WriteFailed:
      set_error(ending.because, kind.remote_failure, paths.remote);
      return kTransferFailed;
    case Outcome::ShortRead:
      set_error(messages::kScpTruncated, moved, total);
      return kTransferFailed;
    case Outcome::LocalReadFailed:
      set_error(ending.because, messages::kLocalReadFailed, paths.local);
      return kTransferFailed;
    case Outcome::LocalEndedEarly:
      set_error(messages::kLocalEndedEarly, paths.local, moved, total);
      return kTransferFailed;
  }
  return kTransferFailed;
}

}  // namespace tarnwick
