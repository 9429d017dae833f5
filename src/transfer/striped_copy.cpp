#include "transfer/striped_copy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "core/capacities.h"
#include "core/path_args.h"
#include "session/sftp_channels.h"
#include "transfer/progress.h"
#include "transfer/receive_window.h"
#include "transfer/sftp_window.h"

namespace tarnwick {

namespace {

// Each range is sized so that a channel spends several round trips on it: a channel waits about
// one round trip whenever it turns to the next range (its reads ahead are dropped, or its writes
// must all be acknowledged before it moves), so ranges of a few windows lose little. Two ranges
// per channel or more keep the channels busy to the end, and the counted prefix moving.
constexpr int64_t kMinRangeBytes = kStripeThresholdBytes / 2;
constexpr int64_t kMaxRangeBytes = 64 * 1024 * 1024;
constexpr int64_t kRangesPerChannel = 2;
// One channel's buffer: a download read of this size keeps libssh2's 8 MiB read-ahead in flight,
// an upload's unacknowledged bytes fill sshd's 2 MiB window.
constexpr std::size_t kLaneBytes = 2 * 1024 * 1024;
constexpr std::size_t kLaneInFlight = std::min(kLaneBytes, kSftpUploadInFlightBytes);
constexpr std::size_t kLaneRefillAt = kLaneInFlight / 4 * 3;
constexpr int64_t kReadAheadFactor = 4;  // libssh2 keeps this many read calls' worth in flight
constexpr int64_t kOpenEnded = std::numeric_limits<int64_t>::max();

struct Range {
  int64_t begin;
  int64_t end;  // kOpenEnded for the last range: it runs to the end of the file, however long
  int64_t landed = 0;
  bool done = false;
  bool short_end = false;  // the file ended inside it: nothing after it is part of the file
};

enum class Stage { Opening, Taking, Moving, Closing, Retired };

// One channel's share of the copy.
struct Lane {
  LIBSSH2_SFTP* sftp = nullptr;
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  bool own_handle = false;  // opened here (every lane but the first)
  Stage stage = Stage::Opening;
  std::size_t range = 0;
  std::vector<char> buffer;
  // Uploads: bytes read but not yet acknowledged are buffer[start, end); read_to is the file
  // offset just past them.
  std::size_t start = 0;
  std::size_t end = 0;
  int64_t read_to = 0;
  bool at_end = false;
  // The last call returned LIBSSH2_ERROR_EAGAIN and must be made again before anything else.
  bool call_pending = false;
};

enum class Step { Waiting, Progressed };

class StripedCopy {
 public:
  StripedCopy(SessionLock& session, const StripedFile& file, LandedSink landed)
      : session_(session),
        file_(file),
        landed_(landed),
        channels_(session, static_cast<std::size_t>(session.trees().sftp_channels)),
        counted_(file.from),
        furthest_(file.from) {
    const int64_t left = file.total - file.from;
    const int64_t per = left / (kRangesPerChannel * session.trees().sftp_channels);
    const int64_t size = std::clamp(per, kMinRangeBytes, kMaxRangeBytes);
    for (int64_t at = file.from; at < file.total; at += size) {
      ranges_.push_back({at, std::min(at + size, file.total)});
    }
    ranges_.back().end = kOpenEnded;
    lanes_.resize(kSftpChannels);
    lanes_[0].sftp = session.sftp();
    lanes_[0].handle = file.first;
    lanes_[0].stage = Stage::Taking;
  }

  Outcome run() {
    presize_destination();
    for (;;) {
      bool progressed = false;
      if (!stopping_ && cancel_requested()) stop(Outcome::Cancelled);
      if (channels_.opening() || (!stopping_ && next_range_ < ranges_.size())) {
        // Every channel is asked for at once, so that their openings' round trips overlap.
        if (channels_.open_more(kSftpChannels) == SftpChannels::Opening::Opened) {
          for (std::size_t i = 0; i < channels_.count(); ++i) {
            if (lanes_[i].sftp == nullptr) lanes_[i].sftp = channels_.channel(i);
          }
          progressed = true;
        }
      }
      bool busy = channels_.opening();
      for (std::size_t i = 0; i < channels_.count(); ++i) {
        Lane& lane = lanes_[i];
        if (lane.stage == Stage::Retired || lane.sftp == nullptr) continue;
        busy = true;
        if (step(lane) == Step::Progressed) progressed = true;
      }
      if (!busy) break;
      if (progressed) {
        channels_.progressed();
      } else if (!channels_.wait()) {
        abandon();
        break;
      }
    }
    // A copy that ended short of the file leaves the destination holding exactly the prefix.
    // Writes still unacknowledged when an upload stopped may land too, so it is always cut then.
    if (outcome_ != Outcome::Success || furthest_ > counted_ || presized_ > counted_) {
      cut_destination();
    }
    return outcome_;
  }

 private:
  void stop(Outcome outcome) {
    stopping_ = true;
    outcome_ = outcome;
  }

  void fail(Outcome outcome) {
    if (!stopping_) stop(outcome);
  }

  static bool again(Lane& lane, long long code) {
    lane.call_pending = code == LIBSSH2_ERROR_EAGAIN;
    return lane.call_pending;
  }

  int last_error() const { return libssh2_session_last_errno(session_.session()); }

  Step step(Lane& lane) {
    switch (lane.stage) {
      case Stage::Opening:
        return open(lane);
      case Stage::Taking:
        return take(lane);
      case Stage::Moving:
        return file_.upload ? send(lane) : receive(lane);
      case Stage::Closing:
        return close(lane);
      case Stage::Retired:
        break;
    }
    return Step::Waiting;
  }

  // The other channels open the file the main one has: for an upload it exists by now, created
  // and truncated there, and is only opened for writing here.
  Step open(Lane& lane) {
    if (!lane.call_pending && (stopping_ || next_range_ >= ranges_.size())) {
      lane.stage = Stage::Retired;
      return Step::Progressed;
    }
    const char* path = file_.remote_path;
    lane.handle = libssh2_sftp_open_ex(lane.sftp, path, sftp_length(path),
                                       file_.upload ? LIBSSH2_FXF_WRITE : LIBSSH2_FXF_READ, 0,
                                       LIBSSH2_SFTP_OPENFILE);
    if (lane.handle == nullptr) {
      if (again(lane, last_error())) return Step::Waiting;
      // The file did open on the main channel; this channel just takes no part.
      lane.stage = Stage::Retired;
      return Step::Progressed;
    }
    lane.call_pending = false;
    lane.own_handle = true;
    lane.stage = Stage::Taking;
    return Step::Progressed;
  }

  Step take(Lane& lane) {
    while (!stopping_ && next_range_ < ranges_.size()) {
      Range& range = ranges_[next_range_];
      lane.range = next_range_++;
      if (range.begin >= file_end_) {
        range.done = true;  // past where the file was found to end
        continue;
      }
      // A download writes straight from libssh2's packets.
      if (file_.upload && lane.buffer.empty()) lane.buffer.resize(kLaneBytes);
      libssh2_sftp_seek64(lane.handle, static_cast<libssh2_uint64_t>(range.begin));
      lane.start = lane.end = 0;
      lane.read_to = range.begin;
      lane.at_end = false;
      lane.stage = Stage::Moving;
      return Step::Progressed;
    }
    lane.stage = Stage::Closing;
    return Step::Progressed;
  }

  // The file ended inside the lane's range: the range ends there, and so does the file.
  void ended_early(Lane& lane) {
    Range& range = ranges_[lane.range];
    range.end = range.begin + range.landed;
    range.short_end = true;
    file_end_ = std::min(file_end_, range.end);
    finish_range(lane);
  }

  void finish_range(Lane& lane) {
    Range& range = ranges_[lane.range];
    if (range.end == kOpenEnded) range.end = range.begin + range.landed;
    range.done = true;
    lane.stage = Stage::Taking;
    count_prefix();
  }

  void land(Lane& lane, int64_t bytes) {
    Range& range = ranges_[lane.range];
    range.landed += bytes;
    furthest_ = std::max(furthest_, range.begin + range.landed);
    if (lane.range == prefix_range_) count_prefix();
  }

  // Moves the count up to the end of the landed prefix.
  void count_prefix() {
    int64_t prefix = counted_;
    while (prefix_range_ < ranges_.size()) {
      const Range& range = ranges_[prefix_range_];
      prefix = range.begin + range.landed;
      if (!range.done || range.short_end) break;
      ++prefix_range_;
    }
    if (prefix > counted_) {
      landed_.add(landed_.owner, prefix - counted_);
      counted_ = prefix;
    }
  }

  int64_t left_in_range(const Lane& lane) const {
    const Range& range = ranges_[lane.range];
    if (range.end == kOpenEnded) return kOpenEnded;
    return range.end - range.begin - range.landed;
  }

  // As the single download: never much past the range's end (libssh2 reads ahead four times the
  // ask, and what it has read past the range is dropped at the next seek), never past it at all.
  std::size_t read_size(const Lane& lane) const {
    const Range& range = ranges_[lane.range];
    const int64_t here = range.begin + range.landed;
    const int64_t stop = range.end == kOpenEnded ? file_.total : range.end;
    const int64_t quarter_left = (stop - here + kReadAheadFactor - 1) / kReadAheadFactor;
    int64_t size = std::clamp<int64_t>(quarter_left, kTransferBlock, kLaneBytes);
    size = std::min(size, left_in_range(lane));
    return static_cast<std::size_t>(size);
  }

  // A cancel or a failure elsewhere is seen at each block, and also while a read waits once no
  // packet of ours is half-sent.
  bool may_stop_waiting_read(const Lane& lane) const {
    return !lane.call_pending || (libssh2_session_block_directions(session_.session()) &
                                  LIBSSH2_SESSION_BLOCK_OUTBOUND) == 0;
  }

  Step receive(Lane& lane) {
    if (stopping_ && may_stop_waiting_read(lane)) return wind_down(lane);
    widen_receive_window(libssh2_sftp_get_channel(lane.sftp));
    const char* bytes = nullptr;
    const ssize_t got = libssh2_sftp_read_in_place(lane.handle, &bytes, read_size(lane));
    if (again(lane, got)) return Step::Waiting;
    if (got < 0) {
      fail(Outcome::ReadFailed);
      return wind_down(lane);
    }
    if (got == 0) {
      ended_early(lane);
      return Step::Progressed;
    }
    Range& range = ranges_[lane.range];
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kTransferBlock) {
      const std::size_t block = std::min(kTransferBlock, static_cast<std::size_t>(got) - at);
      // The block in hand is dropped, so the count holds only bytes that reached the disk.
      if (stopping_ || cancel_requested()) return wind_down(lane);
      if (!write_local(range.begin + range.landed, bytes + at, block)) {
        fail(Outcome::LocalWriteFailed);
        return wind_down(lane);
      }
      land(lane, static_cast<int64_t>(block));
    }
    if (left_in_range(lane) == 0) finish_range(lane);
    return Step::Progressed;
  }

  // As the single upload: all unacknowledged bytes go to each write call, topped up once they
  // have drained to the refill mark. A range is done once all of it is acknowledged, so the
  // handle's offset may move to the next.
  Step send(Lane& lane) {
    char* const buffer = lane.buffer.data();
    if (!lane.call_pending) {
      if (stopping_ || cancel_requested()) return wind_down(lane);
      if (!lane.at_end && lane.end - lane.start <= kLaneRefillAt && !refill(lane)) {
        fail(Outcome::LocalReadFailed);
        return wind_down(lane);
      }
      if (lane.start == lane.end) {
        if (ranges_[lane.range].end == kOpenEnded || left_in_range(lane) == 0) {
          finish_range(lane);
        } else {
          ended_early(lane);
        }
        return Step::Progressed;
      }
    }
    const ssize_t acked =
        libssh2_sftp_write(lane.handle, buffer + lane.start, lane.end - lane.start);
    if (again(lane, acked)) return Step::Waiting;
    if (acked < 0) {
      fail(Outcome::WriteFailed);
      return wind_down(lane);
    }
    if (acked == 0) return Step::Waiting;
    lane.start += static_cast<std::size_t>(acked);
    land(lane, acked);
    return Step::Progressed;
  }

  // Reads the range's next bytes behind the unacknowledged ones; false on a read error.
  bool refill(Lane& lane) {
    char* const buffer = lane.buffer.data();
    if (lane.start > 0) {
      std::memmove(buffer, buffer + lane.start, lane.end - lane.start);
      lane.end -= lane.start;
      lane.start = 0;
    }
    const Range& range = ranges_[lane.range];
    while (!lane.at_end && lane.end < kLaneInFlight) {
      std::size_t want = std::min(kTransferBlock, kLaneInFlight - lane.end);
      if (range.end != kOpenEnded) {
        want = static_cast<std::size_t>(std::min<int64_t>(want, range.end - lane.read_to));
      }
      if (want == 0) {
        lane.at_end = true;
        break;
      }
      const std::size_t got = read_local(lane.read_to, buffer + lane.end, want);
      if (got < want) {
        if (file_.local.read_failed()) return false;
        lane.at_end = true;
      }
      lane.end += got;
      lane.read_to += static_cast<int64_t>(got);
    }
    return true;
  }

  bool write_local(int64_t at, const char* from, std::size_t count) {
    if (local_at_ != at && !file_.local.seek(at)) return false;
    local_at_ = -1;
    if (!file_.local.write(from, count)) return false;
    local_at_ = at + static_cast<int64_t>(count);
    return true;
  }

  std::size_t read_local(int64_t at, char* into, std::size_t count) {
    if (local_at_ != at && !file_.local.seek(at)) return 0;
    local_at_ = -1;
    const std::size_t got = file_.local.read(into, count);
    local_at_ = at + static_cast<int64_t>(got);
    return got;
  }

  Step wind_down(Lane& lane) {
    lane.call_pending = false;
    lane.stage = Stage::Closing;
    return Step::Progressed;
  }

  // The extra channels' handles close here, the main one's with the single-file ends. Closing
  // waits for the server's answer, which comes after every write sent before it on that channel.
  Step close(Lane& lane) {
    if (lane.own_handle && lane.handle != nullptr) {
      const int rc = libssh2_sftp_close_handle(lane.handle);
      if (again(lane, rc)) return Step::Waiting;
      lane.handle = nullptr;
      if (rc != 0 && file_.upload) fail(Outcome::WriteFailed);  // the server could not store it
    }
    lane.stage = Stage::Retired;
    return Step::Progressed;
  }

  // The session timed out with every channel waiting and is lost: handles are dropped unanswered.
  void abandon() {
    abandoned_ = true;
    fail(file_.upload ? Outcome::WriteFailed : Outcome::ReadFailed);
    for (std::size_t i = 0; i < channels_.count(); ++i) {
      Lane& lane = lanes_[i];
      if (lane.own_handle && lane.handle != nullptr) libssh2_sftp_close_handle(lane.handle);
      lane.handle = nullptr;
      lane.stage = Stage::Retired;
    }
  }

  // Before any range moves, the destination gets the file's whole size. A copy that then ends
  // without its cut (a lost link, a process that dies) leaves a file no shorter than the source,
  // which a resume copies afresh, and never a shorter one with holes before a tail that a resume
  // would trust. A server that refuses the size leaves the file as it was.
  void presize_destination() {
    presized_ = file_.upload ? (set_remote_size(file_.total) ? file_.total : 0)
                             : (file_.local.truncate(file_.total) ? file_.total : 0);
  }

  // Cuts what landed past the prefix. Every other channel has closed its handle, so all its
  // writes are done; the main channel's own writes come before the cut on that channel.
  void cut_destination() {
    if (!file_.upload) {
      file_.local.truncate(counted_);
      return;
    }
    if (abandoned_) return;
    set_remote_size(counted_);
  }

  // Over the main channel, which holds the file from the start.
  bool set_remote_size(int64_t size) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_SIZE;
    attrs.filesize = static_cast<libssh2_uint64_t>(size);
    channels_.progressed();
    for (;;) {
      const int rc = libssh2_sftp_fsetstat(lanes_[0].handle, &attrs);
      if (rc != LIBSSH2_ERROR_EAGAIN) return rc == 0;
      if (!channels_.wait()) return false;
    }
  }

  SessionLock& session_;
  const StripedFile& file_;
  LandedSink landed_;
  SftpChannels channels_;
  std::vector<Range> ranges_;
  std::vector<Lane> lanes_;
  std::size_t next_range_ = 0;
  std::size_t prefix_range_ = 0;
  int64_t counted_;
  int64_t furthest_;
  int64_t presized_ = 0;  // the size the destination was given before the copy, or 0
  int64_t file_end_ = kOpenEnded;
  int64_t local_at_ = -1;  // where the local file's position is known to be, or -1
  bool stopping_ = false;
  bool abandoned_ = false;
  Outcome outcome_ = Outcome::Success;
};

}  // namespace

namespace {

// The round trip above which one channel's window moves less than kSessionCeilingBytesPerSecond:
// an upload keeps its in-flight bytes per round trip, a download its receive window.
constexpr std::chrono::nanoseconds long_link_round_trip(bool upload) noexcept {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  const auto window = static_cast<int64_t>(upload ? kSftpUploadInFlightBytes : kReceiveWindowBytes);
  return std::chrono::nanoseconds(window * kNanosPerSecond / kSessionCeilingBytesPerSecond);
}

// One slow answer may be the server's work (an open that truncated a large file) or a moment's
// load; the quicker of two is taken for the link. A download has two already: its stat and open.
constexpr int kAnswersTrusted = 2;

bool one_window_falls_short(bool upload, const RoundTrip& round_trip) noexcept {
  return round_trip.measured() && round_trip.shortest() > long_link_round_trip(upload);
}

}  // namespace

bool worth_striping(SessionLock& session, const StripedFile& file, RoundTrip& round_trip) noexcept {
  if (session.trees().sftp_channels <= 1 || file.total - file.from < kStripeThresholdBytes) {
    return false;
  }
  if (!one_window_falls_short(file.upload, round_trip)) return false;
  if (round_trip.answers() >= kAnswersTrusted) return true;
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  round_trip.timed([&] {
    return session.request(kRequestRefused, [&] { return libssh2_sftp_fstat(file.first, &attrs); });
  });
  return one_window_falls_short(file.upload, round_trip);
}

Outcome striped_copy(SessionLock& session, const StripedFile& file, LandedSink landed) noexcept {
  StripedCopy copy(session, file, landed);
  return copy.run();
}

}  // namespace tarnwick
