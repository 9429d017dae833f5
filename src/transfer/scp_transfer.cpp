// Download and upload over SCP channels of the session.
#include <libssh2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/formats.h"
#include "platform/local_file.h"
#include "transfer/receive_window.h"
#include "platform/system_error.h"
#include "transfer/transfer.h"
#include "transfer/transfer_run.h"

namespace tarnwick {

namespace {

constexpr int kDefaultUploadMode = 0644;
constexpr int kPermissionBits = 0777;
constexpr int kDataStream = 0;
constexpr char kScpOk = '\0';

// The host's mode, reduced to the nine permission bits after the default test, so set-user-ID,
// set-group-ID and sticky bits never reach the server.
int upload_mode(int32_t mode) noexcept {
  return mode <= 0 ? kDefaultUploadMode : mode & kPermissionBits;
}

// libssh2 writes the SCP file header ("C0644 <size> <name>\n") into a buffer of this size but
// sends the header's full length, reading past the buffer when it is longer.
constexpr std::size_t kScpHeaderBuffer = 256;

// Whether the header libssh2 will send for path fits its buffer (it names the last component).
bool scp_header_fits(const char* path, int mode, int64_t size) noexcept {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  const int length = std::snprintf(nullptr, 0, "C%04o %lld %s\n", static_cast<unsigned>(mode),
                                   static_cast<long long>(size), base);
  return length >= 0 && static_cast<std::size_t>(length) < kScpHeaderBuffer;
}

std::size_t next_request(int64_t remaining) noexcept {
  return static_cast<std::size_t>(std::min<int64_t>(remaining, sizeof(CopyBuffer::bytes)));
}

// One SCP channel of a transfer; freed at the latest when the ends go out of scope.
class ScpChannel {
 public:
  ScpChannel() noexcept = default;
  ~ScpChannel() { close_short(); }
  ScpChannel(const ScpChannel&) = delete;
  ScpChannel& operator=(const ScpChannel&) = delete;

  bool attach(LIBSSH2_CHANNEL* channel) noexcept {
    channel_ = channel;
    eof_sent_ = false;
    return channel_ != nullptr;
  }
  LIBSSH2_CHANNEL* get() const noexcept { return channel_; }

  // The SCP status byte each side sends once a file's data is through: 0 when it is fine, 1 or 2
  // (followed by a message) when the sender or the receiver failed. libssh2 leaves this exchange
  // to the caller; without it a server that could not store or read the file looks like success.
  bool send_ok() noexcept {
    const char ok = kScpOk;
    ssize_t wrote;
    do {
      wrote = libssh2_channel_write_ex(channel_, kDataStream, &ok, 1);
    } while (wrote == LIBSSH2_ERROR_EAGAIN);
    return wrote == 1;
  }
  bool received_ok() noexcept {
    char status = 1;
    ssize_t got;
    do {
      got = libssh2_channel_read_ex(channel_, kDataStream, &status, 1);
    } while (got == LIBSSH2_ERROR_EAGAIN);
    return got == 1 && status == kScpOk;
  }

  // Tells the server we send nothing more. The server may still answer: SSH closes each
  // direction of a channel on its own.
  void finish_sending() noexcept {
    if (channel_ == nullptr || eof_sent_) return;
    eof_sent_ = true;
    libssh2_channel_send_eof(channel_);
  }

  // After a complete stream: both sides say they are done before the channel goes. The results
  // change nothing for the caller.
  void close_full() noexcept {
    if (channel_ == nullptr) return;
    finish_sending();
    libssh2_channel_wait_eof(channel_);
    libssh2_channel_wait_closed(channel_);
    close_short();
  }
  // After a broken or abandoned stream there is nothing left to agree on.
  void close_short() noexcept {
    if (channel_ == nullptr) return;
    libssh2_channel_free(channel_);
    channel_ = nullptr;
  }

 private:
  LIBSSH2_CHANNEL* channel_ = nullptr;
  bool eof_sent_ = false;
};

class ScpDownload final : public TransferEnds {
 public:
  bool open(SessionLock& session, const char* remote_path, const char* local_path,
            OpenFailure& why) noexcept override {
    libssh2_struct_stat announced;
    std::memset(&announced, 0, sizeof announced);
    if (!channel_.attach(session.request<LIBSSH2_CHANNEL*>(nullptr, [&] {
          return libssh2_scp_recv2(session.session(), remote_path, &announced);
        }))) {
      why = {messages::kScpDownloadRefused, remote_path};
      return false;
    }
    total_ = static_cast<int64_t>(announced.st_size);
    // libssh2 asks for the times whenever it is given a status record to fill.
    attributes_ = {static_cast<int64_t>(announced.st_atime),
                   static_cast<int64_t>(announced.st_mtime),
                   static_cast<uint32_t>(announced.st_mode) & kPreservedPermissions};
    if (!local_.open_for_writing(local_path, local_open_wait_ms(session))) {
      why = {messages::kLocalFileUnwritable, local_path, platform::last_system_error()};
      channel_.close_short();
      return false;
    }
    return true;
  }

  // Never reads past the announced size: what follows it on the channel is protocol, not data.
  Outcome copy(SessionLock&) noexcept override {
    while (moved() < total_) {
      const std::size_t want = next_request(total_ - moved());
      // Under a rate limit libssh2's own window bounds what the server sends ahead of the pace.
      if (!pacer_.limited()) widen_receive_window(channel_.get());
      ssize_t got;
      do {
        if (cancel_requested()) return Outcome::Cancelled;
        got = libssh2_channel_read_ex(channel_.get(), kDataStream, buffer_.bytes, want);
      } while (got == LIBSSH2_ERROR_EAGAIN);
      if (got < 0) return Outcome::ReadFailed;
      if (got == 0) return Outcome::ShortRead;
      if (!local_.write(buffer_.bytes, static_cast<std::size_t>(got))) {
        because_ = platform::last_system_error();
        return Outcome::LocalWriteFailed;
      }
      advance(got);
    }
    // The server's verdict on the file follows its data; ours answers it.
    if (!channel_.received_ok() || !channel_.send_ok()) return Outcome::ReadFailed;
    return Outcome::Success;
  }

  bool close(Outcome outcome) noexcept override {
    const bool clean = local_.close();
    if (outcome == Outcome::Success || outcome == Outcome::ShortRead) {
      channel_.close_full();
    } else {
      channel_.close_short();
    }
    return clean;
  }

  bool keep_attributes(SessionLock&) noexcept override {
    return !local_.is_regular_file() || local_.set_attributes(attributes_);
  }

 private:
  ScpChannel channel_;
  CopyBuffer buffer_;
  platform::FileAttributes attributes_;
};

class ScpUpload final : public TransferEnds {
 public:
  explicit ScpUpload(int32_t mode) noexcept : requested_mode_(mode), mode_(upload_mode(mode)) {}

  bool open(SessionLock& session, const char* remote_path, const char* local_path,
            OpenFailure& why) noexcept override {
    if (!local_.open_for_reading(local_path, platform::NamedUse::MeasuredSource,
                                 local_open_wait_ms(session))) {
      why = {messages::kLocalFileUnreadable, local_path, platform::last_system_error()};
      return false;
    }
    // The size goes ahead of the data: a pipe or a /proc file would be announced as empty.
    if (!local_.has_exact_size()) {
      local_.close();
      why = {messages::kScpSizeUnknown, local_path};
      return false;
    }
    total_ = local_.measure();
    // With "preserve" the times go in the time record ahead of the file, and the local file's
    // permission bits stand in for the default mode; a mode the host gave still wins.
    platform::FileAttributes kept;
    if (session.transfers().preserve && local_.attributes(kept)) {
      times_ = kept;
      if (requested_mode_ <= 0) mode_ = static_cast<int>(kept.permissions & kPreservedPermissions);
    }
    if (!scp_header_fits(remote_path, mode_, total_)) {
      local_.close();
      why = {messages::kScpNameTooLong, remote_path};
      return false;
    }
    if (!channel_.attach(session.request<LIBSSH2_CHANNEL*>(nullptr, [&] {
          return libssh2_scp_send64(session.session(), remote_path, mode_, total_,
                                    static_cast<time_t>(times_.mtime),
                                    static_cast<time_t>(times_.atime));
        }))) {
      local_.close();
      why = {messages::kScpUploadRefused, remote_path};
      return false;
    }
    return true;
  }

  // The server was promised exactly total_ bytes: it gets no more, and a local file that yields
  // fewer ends the transfer as a failure instead of leaving a stream the server cannot trust.
  // libssh2 sends one packet per write call, at most the server's packet size (sshd: 32704
  // bytes), so a block of 32 KiB would go out as a full packet and a tiny one, each with its own
  // send, encryption and padding. While more of the file follows, a tail shorter than the last
  // packet stays in the buffer, and the next whole block is read behind it; a cancel sends the
  // tail first, so it still stops between blocks.
  Outcome copy(SessionLock&) noexcept override {
    std::size_t carried = 0;  // read but not sent, at the front of the buffer
    while (moved() < total_) {
      const int64_t unread = total_ - moved() - static_cast<int64_t>(carried);
      const std::size_t want = std::min(next_request(unread), sizeof(bytes_) - carried);
      const std::size_t got = want > 0 ? local_.read(bytes_ + carried, want) : 0;
      if (got < want && local_.read_failed()) {
        because_ = platform::last_system_error();
        return Outcome::LocalReadFailed;
      }
      if (got == 0 && carried == 0) return Outcome::LocalEndedEarly;
      const bool cancelled = cancel_requested();
      const std::size_t held = cancelled ? carried : carried + got;
      const bool more_follows = !cancelled && got == want && unread > static_cast<int64_t>(got);
      std::size_t sent = 0;
      std::size_t largest_packet = 0;
      while (sent < held && !(more_follows && held - sent < largest_packet)) {
        const ssize_t wrote =
            libssh2_channel_write_ex(channel_.get(), kDataStream, bytes_ + sent, held - sent);
        if (wrote == LIBSSH2_ERROR_EAGAIN) continue;
        if (wrote < 0) return Outcome::WriteFailed;
        sent += static_cast<std::size_t>(wrote);
        largest_packet = std::max(largest_packet, static_cast<std::size_t>(wrote));
        advance(wrote);
      }
      if (cancelled) return Outcome::Cancelled;
      carried = held - sent;
      std::memmove(bytes_, bytes_ + sent, carried);
    }
    // The file is stored only once the server answers our end-of-file status with its own. Our
    // end of the stream goes out with our status, not a round trip later after the answer: the
    // server reads it only once it has answered, and then ends, so its own end of the channel
    // follows its answer at once.
    if (!channel_.send_ok()) return Outcome::WriteFailed;
    channel_.finish_sending();
    if (!channel_.received_ok()) return Outcome::WriteFailed;
    return Outcome::Success;
  }

  // The server's verdict on the file came with its status byte, before the close. A cancelled
  // upload ends its stream too and lets the server close first: a close of ours that arrives
  // while the server still has our data to pass on kills dropbear's connection process now and
  // then (its own assertion, "!channel->sent_close"), and with it the session.
  bool close(Outcome outcome) noexcept override {
    local_.close();
    if (outcome == Outcome::Success || outcome == Outcome::Cancelled) {
      channel_.close_full();
    } else {
      channel_.close_short();
    }
    return true;
  }

 private:
  int32_t requested_mode_;
  int mode_;
  platform::FileAttributes times_;  // all 0 unless preserving: then no time record is sent
  ScpChannel channel_;
  // A block and the tail of the one before it, shorter than a packet.
  char bytes_[kTransferBlock + kScpUploadTailBytes];
};

constexpr TransferKind kScpDownload{NeededHandle::Session,
                                    false,
                                    messages::kDownloadPathsRequired,
                                    formats::kLogScpDownloadStart,
                                    formats::kLogScpDownloadOk,
                                    formats::kLogScpDownloadCancelled,
                                    messages::kScpReadFailed};

constexpr TransferKind kScpUpload{NeededHandle::Session,          true,
                                  messages::kUploadPathsRequired, formats::kLogScpUploadStart,
                                  formats::kLogScpUploadOk,       formats::kLogScpUploadCancelled,
                                  messages::kScpWriteFailed};

}  // namespace

int32_t scp_download(const char* remote_path, const char* local_path) noexcept {
  return run_transfer(kScpDownload, remote_path, local_path, [] { return ScpDownload(); });
}

int32_t scp_upload(const char* local_path, const char* remote_path, int32_t mode) noexcept {
  return run_transfer(kScpUpload, local_path, remote_path, [mode] { return ScpUpload(mode); });
}

}  // namespace tarnwick
