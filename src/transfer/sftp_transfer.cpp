// Download and upload over the session's SFTP channel.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/formats.h"
#include "platform/local_file.h"
#include "platform/system_error.h"
#include "core/path_args.h"
#include "transfer/receive_window.h"
#include "transfer/sftp_window.h"
#include "transfer/striped_copy.h"
#include "transfer/transfer.h"
#include "transfer/transfer_run.h"
#include "transfer/tree_copy.h"

namespace tarnwick {

namespace {

constexpr long kNewRemoteFileMode = 0644;
constexpr int64_t kReadAheadFactor = 4;  // libssh2 keeps this many read calls' worth in flight
constexpr unsigned long kUploadFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
// A resumed upload keeps what the remote file holds.
constexpr unsigned long kResumedUploadFlags = LIBSSH2_FXF_WRITE;

// One remote file handle of a transfer; closed at the latest when the ends go out of scope.
class SftpFile {
 public:
  SftpFile() noexcept = default;
  ~SftpFile() { close(); }
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;

  bool open(SessionLock& session, const char* path, unsigned long flags, long mode) noexcept {
    session_ = &session;
    handle_ = session.request<LIBSSH2_SFTP_HANDLE*>(nullptr, [&] {
      return libssh2_sftp_open_ex(session.sftp(), path, sftp_length(path), flags, mode,
                                  LIBSSH2_SFTP_OPENFILE);
    });
    if (handle_ == nullptr) because_ = session.sftp_failure();
    return handle_ != nullptr;
  }
  LIBSSH2_SFTP_HANDLE* handle() const noexcept { return handle_; }
  // False when the server answered the close with a failure. Closing twice is harmless.
  bool close() noexcept {
    if (handle_ == nullptr) return true;
    const bool clean = libssh2_sftp_close_handle(handle_) == 0;
    if (!clean) because_ = session_->sftp_failure();
    handle_ = nullptr;
    return clean;
  }
  // The server's reason for the open or close that failed last.
  FailureReason because() const noexcept { return because_; }

 private:
  SessionLock* session_ = nullptr;  // whose lock outlives the file
  LIBSSH2_SFTP_HANDLE* handle_ = nullptr;
  FailureReason because_;
};

// What the stat before a download tells. A failed stat is no failure: the download runs with an
// unknown size.
struct RemoteSource {
  int64_t size = 0;
  bool is_folder = false;
  bool has_attributes = false;  // times and permissions both came
  platform::FileAttributes attributes;
};

RemoteSource stat_source(SessionLock& session, const char* path) noexcept {
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  const int rc = session.request(kRequestRefused, [&] {
    return libssh2_sftp_stat_ex(session.sftp(), path, sftp_length(path), LIBSSH2_SFTP_STAT, &attrs);
  });
  if (rc != 0) return {};
  const bool has_type = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0;
  const bool has_times = (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0;
  return {static_cast<int64_t>(attrs.filesize),
          has_type && LIBSSH2_SFTP_S_ISDIR(attrs.permissions),
          has_type && has_times,
          {static_cast<int64_t>(attrs.atime), static_cast<int64_t>(attrs.mtime),
           static_cast<uint32_t>(attrs.permissions & kPreservedPermissions)}};
}

// Both SFTP directions hold one remote handle and one local stream and close them alike.
class SftpEnds : public TransferEnds {
 public:
  explicit SftpEnds(bool upload) noexcept : upload_(upload) {}

  bool close(Outcome outcome) noexcept override {
    const bool local_clean = local_.close();
    if (!local_clean && !upload_ && outcome == Outcome::Success) {
      because_ = platform::last_system_error();
    }
    const bool remote_clean = remote_.close();
    if (!remote_clean && upload_ && outcome == Outcome::Success) because_ = remote_.because();
    return upload_ ? remote_clean : local_clean;
  }

 protected:
  // Over several channels at once when the session allows it, enough is left to move and one
  // window cannot fill the link (see worth_striping); a resumed transfer stripes what is left
  // after its resume point.
  // An upload with resume on keeps to one channel: a link lost mid-stripe leaves the remote file
  // at its whole size (see striped_copy.h), which no later call can cut back, so the next resume
  // would copy it afresh; one channel leaves a prefix it can continue. A download cuts its local
  // file back to the landed prefix itself.
  bool stripes(SessionLock& session) noexcept {
    if (upload_ && session.transfers().resume) return false;
    return local_.is_regular_file() && worth_striping(session, striped_file(), round_trip_);
  }
  Outcome copy_striped(SessionLock& session) noexcept {
    const LandedSink landed{
        [](void* self, int64_t bytes) { static_cast<SftpEnds*>(self)->advance(bytes); }, this};
    return striped_copy(session, striped_file(), landed);
  }

  SftpFile remote_;
  const char* remote_path_ = nullptr;
  // Of the requests that open the transfer on the main channel: whether to stripe depends on it.
  RoundTrip round_trip_;

 private:
  StripedFile striped_file() noexcept {
    return {upload_, remote_.handle(), remote_path_, local_, start_at(), total_};
  }

  bool upload_;
};

class SftpDownload final : public SftpEnds {
 public:
  SftpDownload() noexcept : SftpEnds(false) {}

  bool open(SessionLock& session, const char* remote_path, const char* local_path,
            OpenFailure& why) noexcept override {
    remote_path_ = remote_path;
    source_ = round_trip_.timed([&] { return stat_source(session, remote_path); });
    const RemoteSource& source = source_;
    total_ = source.size;
    // The remote file first, so a file that cannot be read leaves the local destination alone.
    // A folder opens on some servers, and would leave an empty local file named like it.
    if (source.is_folder || !round_trip_.timed([&] {
          return remote_.open(session, remote_path, LIBSSH2_FXF_READ, 0);
        })) {
      why = {messages::kRemoteFileUnopened, remote_path, remote_.because()};
      return false;
    }
    if (session.transfers().resume) {
      resume_ = resume_download(session, remote_.handle(), total_, local_path, local_);
      if (start_at() > 0) return true;
    }
    if (!local_.open_for_writing(local_path, local_open_wait_ms(session))) {
      why = {messages::kLocalFileUnwritable, local_path, platform::last_system_error()};
      remote_.close();
      return false;
    }
    return true;
  }

  // Each read hands out one reply's bytes where libssh2 received them, so they are written
  // straight from its packet; they are handled a block at a time, so a cancel is seen within one
  // block and progress moves by blocks.
  Outcome copy(SessionLock& session) noexcept override {
    if (stripes(session)) return copy_striped(session);
    LIBSSH2_CHANNEL* const channel = libssh2_sftp_get_channel(session.sftp());
    for (;;) {
      widen_receive_window(channel);
      const char* bytes = nullptr;
      const ssize_t got = libssh2_sftp_read_in_place(remote_.handle(), &bytes, next_read_size());
      if (got < 0) {
        because_ = session.sftp_failure();
        return Outcome::ReadFailed;
      }
      if (got == 0) return Outcome::Success;
      for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kTransferBlock) {
        const std::size_t block = std::min(kTransferBlock, static_cast<std::size_t>(got) - at);
        // The block in hand is dropped, so the count holds only bytes that reached the disk.
        if (cancel_requested()) return Outcome::Cancelled;
        if (!local_.write(bytes + at, block)) {
          because_ = platform::last_system_error();
          return Outcome::LocalWriteFailed;
        }
        advance(static_cast<int64_t>(block));
      }
    }
  }

 private:
  // libssh2 reads ahead four times what a call asks for. Asking for a quarter of what the
  // announced size still has to bring keeps those reads within the file, instead of flooding the
  // server with reads past the end of a small one; a block at least, so the end is met, and the
  // whole window when no size is known.
  // Under a rate limit the reads ahead stay within the pacer's share in flight.
  std::size_t next_read_size() const noexcept {
    const auto window = static_cast<int64_t>(std::max(
        kTransferBlock, pacer_.in_flight(kSftpWindowBytes * kReadAheadFactor) / kReadAheadFactor));
    if (total_ <= 0) return static_cast<std::size_t>(window);
    const int64_t quarter_left = (left() + kReadAheadFactor - 1) / kReadAheadFactor;
    return static_cast<std::size_t>(std::clamp<int64_t>(quarter_left, kTransferBlock, window));
  }

  // A local end that is no regular file (a FIFO, a device) has nothing to keep.
  bool keep_attributes(SessionLock&) noexcept override {
    if (!local_.is_regular_file()) return true;
    return source_.has_attributes && local_.set_attributes(source_.attributes);
  }

  RemoteSource source_;
};

class SftpUpload final : public SftpEnds {
 public:
  SftpUpload() noexcept : SftpEnds(true) {}

  bool open(SessionLock& session, const char* remote_path, const char* local_path,
            OpenFailure& why) noexcept override {
    remote_path_ = remote_path;
    if (!local_.open_for_reading(local_path, platform::NamedUse::StreamedSource,
                                 local_open_wait_ms(session))) {
      why = {messages::kLocalFileUnreadable, local_path, platform::last_system_error()};
      return false;
    }
    total_ = local_.measure();
    // Before any read, which may move the access time.
    has_attributes_ = local_.attributes(attributes_);
    if (session.transfers().resume) resume_ = resume_upload(session, remote_path, local_, total_);
    const bool resumed = start_at() > 0;
    if (!round_trip_.timed([&] {
          return remote_.open(session, remote_path, resumed ? kResumedUploadFlags : kUploadFlags,
                              kNewRemoteFileMode);
        })) {
      local_.close();
      why = {messages::kRemoteFileUncreated, remote_path, remote_.because()};
      return false;
    }
    if (resumed) libssh2_sftp_seek64(remote_.handle(), static_cast<libssh2_uint64_t>(start_at()));
    return true;
  }

  // Set on the handle once every byte is acknowledged, so no later write moves the times again.
  bool keep_attributes(SessionLock& session) noexcept override {
    if (!has_attributes_) return true;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_ACMODTIME | LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attrs.atime = static_cast<unsigned long>(attributes_.atime);
    attrs.mtime = static_cast<unsigned long>(attributes_.mtime);
    attrs.permissions = attributes_.permissions & kPreservedPermissions;
    return session.request(kRequestRefused,
                           [&] { return libssh2_sftp_fsetstat(remote_.handle(), &attrs); }) == 0;
  }

  // The window spans the bytes read but not yet acknowledged, in [start, end). Each write call
  // gets all of them: libssh2 sends what it has not sent yet and returns once the oldest part is
  // acknowledged. Once they have drained to the refill mark, they are topped up, a block at a
  // time, to the in-flight limit. The buffer is larger than that limit, so the blocks are
  // appended behind the old ones; when the next block would not fit behind them, the window
  // starts again at the front. libssh2 copies each byte into a write request the first time it is
  // handed and skips the bytes handed before by their count, never reading them again, so only
  // the bytes not yet handed move (none, as the window is topped up after a call) and the
  // unacknowledged ones keep just their place in front of them. A source that can block (a pipe)
  // gets a window of one block, acknowledged in full before the next read, so all it has
  // produced is on the server while it waits for more.
  Outcome copy(SessionLock& session) noexcept override {
    if (stripes(session)) return copy_striped(session);
    char* const window = sftp_window();
    const bool streaming = !local_.is_regular_file();
    const std::size_t capacity =
        streaming ? kTransferBlock : pacer_.in_flight(kSftpUploadInFlightBytes);
    const std::size_t refill_at = streaming ? 0 : upload_refill_at(capacity);
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t handed = 0;  // end of the bytes libssh2 has been given, and so may have sent
    bool at_end = false;
    for (;;) {
      if (!at_end && end - start <= refill_at) {
        while (!at_end && end - start + kTransferBlock <= capacity) {
          if (end + kTransferBlock > kSftpWindowBytes) {
            const std::size_t seen = handed - start;
            std::memmove(window + seen, window + handed, end - handed);
            end = seen + (end - handed);
            handed = seen;
            start = 0;
          }
          const std::size_t got = local_.read(window + end, kTransferBlock);
          if (got < kTransferBlock) {
            if (local_.read_failed()) {
              because_ = platform::last_system_error();
              return Outcome::LocalReadFailed;
            }
            at_end = true;
          }
          end += got;
        }
      }
      if (start == end) return Outcome::Success;
      // Seen between write calls, so a cancel waits for one acknowledgement at most.
      if (cancel_requested()) return settle_in_flight(session, window + start, handed - start);
      handed = end;
      const ssize_t acked = libssh2_sftp_write(remote_.handle(), window + start, end - start);
      if (acked < 0) {
        because_ = session.sftp_failure();
        return Outcome::WriteFailed;
      }
      advance(acked);
      start += static_cast<std::size_t>(acked);
    }
  }

 private:
  bool has_attributes_ = false;  // the local source is a regular file
  platform::FileAttributes attributes_;

  // After a cancel nothing new goes out, but the bytes libssh2 already has may be on their way
  // and land on the server anyway: they are let through and counted, so that the count says what
  // the remote file holds. Handing libssh2 exactly those bytes again makes it send no new data
  // and wait for their acknowledgements. A call that returns nothing has sent part of a request
  // into a small channel window (dropbear grants 24 KiB) and is called again: stopping there
  // would leave the server reading whatever the channel carries next, the close included, as the
  // rest of that request. The wait is bounded by the session's time-out; a request still half
  // sent then leaves the SFTP channel beyond repair, and the session is given up like one that
  // timed out.
  Outcome settle_in_flight(const SessionLock& session, const char* pending,
                           std::size_t count) noexcept {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(libssh2_session_get_timeout(session.session()));
    while (count > 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        libssh2_session_set_last_error(session.session(), LIBSSH2_ERROR_TIMEOUT, nullptr);
        break;
      }
      const ssize_t acked = libssh2_sftp_write(remote_.handle(), pending, count);
      if (acked < 0) break;
      advance(acked);
      pending += acked;
      count -= static_cast<std::size_t>(acked);
    }
    return Outcome::Cancelled;
  }
};

constexpr TransferKind kSftpDownload{NeededHandle::Sftp,
                                     false,
                                     messages::kDownloadPathsRequired,
                                     formats::kLogDownloadStart,
                                     formats::kLogDownloadOk,
                                     formats::kLogDownloadCancelled,
                                     messages::kRemoteReadFailed};

constexpr TransferKind kSftpUpload{NeededHandle::Sftp,
                                   true,
                                   messages::kUploadPathsRequired,
                                   formats::kLogUploadStart,
                                   formats::kLogUploadOk,
                                   formats::kLogUploadCancelled,
                                   messages::kRemoteWriteFailed};

}  // namespace

int32_t sftp_download(const char* remote_path, const char* local_path) noexcept {
  return run_sftp_transfer(kSftpDownload, remote_path, local_path, [] { return SftpDownload(); });
}

int32_t sftp_upload(const char* local_path, const char* remote_path) noexcept {
  return run_sftp_transfer(kSftpUpload, local_path, remote_path, [] { return SftpUpload(); });
}

}  // namespace tarnwick
