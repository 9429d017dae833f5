// The SFTP channels of one call. libssh2 keeps the state of an open request per SFTP channel, so a
// call that keeps several files in flight needs a channel for each. The call's SftpChannels puts
// the session into non-blocking mode, opens extra channels on demand (several at once if the call
// asks: each start holds its own state, so their round trips overlap), drives them from the calling
// thread, and when the call ends closes the extras together and makes the session blocking again.
// Everything happens under the call's SessionLock: no thread is started, and no handle outlives the
// lock.
//
// Driving without blocking has one rule that libssh2 does not enforce: a packet half-sent by one
// call can only be finished by the same call again, so a caller steps every unfinished call again
// until it returns something other than LIBSSH2_ERROR_EAGAIN, and abandons none half-way.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include "session/session_lock.h"

namespace tarnwick {

class SftpChannels {
 public:
  // limit: channels the call may use at most, the first (the session's own) included.
  SftpChannels(SessionLock& session, std::size_t limit) noexcept;
  ~SftpChannels();
  SftpChannels(const SftpChannels&) = delete;
  SftpChannels& operator=(const SftpChannels&) = delete;

  std::size_t count() const noexcept { return count_; }
  LIBSSH2_SFTP* channel(std::size_t i) const noexcept { return handles_.sftp[i]; }

  enum class Opening { Opened, Pending, Exhausted };
  // Works on the openings under way and starts more, up to at_once in flight together. Opened when
  // one or more channels became ready (count() tells how many there are). Exhausted once the limit
  // is reached or the server gave no more (a refusal is no failure: the call goes on with the
  // channels it has).
  Opening open_more(std::size_t at_once = 1) noexcept;
  // True while an opening is half-way (and must be stepped again before anything is abandoned).
  bool opening() const noexcept { return under_way_ > 0; }

  // Marks that some call made progress, for the stall bound of wait().
  void progressed() noexcept { last_progress_ = std::chrono::steady_clock::now(); }
  // Waits until the socket can move what libssh2 waits for. False once the session's time-out has
  // passed without progress: the session is then lost, as after a blocking call's time-out.
  bool wait() noexcept;

 private:
  struct StartFree {
    void operator()(LIBSSH2_SFTP_START* start) const noexcept { libssh2_sftp_start_free(start); }
  };
  struct Start {
    std::unique_ptr<LIBSSH2_SFTP_START, StartFree> state;
    bool under_way = false;
  };

  // Steps every opening under way once; true if one of them became a channel.
  bool step_openings() noexcept;
  bool step(Start& start) noexcept;
  void close_extras() noexcept;

  SessionLock& session_;
  SessionHandles& handles_;
  std::size_t limit_;
  std::size_t count_ = 1;
  std::array<Start, kSftpChannels - 1> starts_;  // one per extra channel at most
  std::size_t under_way_ = 0;
  bool exhausted_ = false;
  std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace tarnwick
