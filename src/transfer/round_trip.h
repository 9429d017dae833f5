// The main SFTP channel's round trip, from requests a transfer makes anyway. Each answer takes the
// link's round trip plus the server's own work on the request (an open that truncates a large
// file, a moment's load), so the quickest answer seen is the closest to the link alone.
#pragma once

#include <chrono>

namespace tarnwick {

class RoundTrip {
 public:
  using Clock = std::chrono::steady_clock;

  // Makes the request and keeps its time if it is the quickest so far.
  template <typename Request>
  auto timed(Request request) noexcept {
    const Clock::time_point sent = Clock::now();
    auto answer = request();
    const Clock::duration took = Clock::now() - sent;
    if (took < shortest_) shortest_ = took;
    ++answers_;
    return answer;
  }

  bool measured() const noexcept { return answers_ > 0; }
  int answers() const noexcept { return answers_; }
  // Meaningful once measured().
  Clock::duration shortest() const noexcept { return shortest_; }

 private:
  Clock::duration shortest_ = Clock::duration::max();
  int answers_ = 0;
};

}  // namespace tarnwick
