#include "transfer_runner.h"

#include <chrono>

#include "interrupt.h"
#include "library_calls.h"
#include "off_main_thread.h"
#include "sftpclient.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
// A cancel that lands in the instant a transfer begins can be cleared by that begin; asking again
// after this long while the transfer still runs makes sure it stops.
constexpr std::chrono::seconds kCancelRepeat{1};

int32_t start(const TransferRequest& r) {
  const char* from = r.source.c_str();
  const char* to = r.destination.c_str();
  const bool scp = r.protocol == TransferProtocol::Scp;
  if (r.direction == TransferDirection::Download)
    return scp ? scp_client_download(from, to) : sftp_client_download(from, to);
  return scp ? scp_client_upload(from, to, r.scp_mode) : sftp_client_upload(from, to);
}

// Asks the running transfer to stop once Ctrl-C was pressed. Only an active record is this
// transfer's, so a cancel is never spent on the previous transfer's ended record.
class CancelOnInterrupt {
 public:
  void poll(const ProgressSnapshot& progress) {
    if (!interrupted() || !progress.active) return;
    const auto now = Clock::now();
    if (asked_ && now - last_ask_ < kCancelRepeat) return;
    sftp_transfer_cancel();
    asked_ = true;
    last_ask_ = now;
  }

 private:
  bool asked_ = false;
  Clock::time_point last_ask_;
};

}  // namespace

std::string run_transfer(const TransferRequest& request, ProgressView::Style style,
                         ProgressSnapshot* last) {
  ProgressView view(style, request.label);
  CancelOnInterrupt cancel;
  int32_t status = -1;
  std::string error;
  run_off_main_thread(
      [&] {
        status = start(request);
        if (status != 0) error = library_error();
      },
      [&] {
        const ProgressSnapshot progress = parse_progress(sftp_transfer_progress());
        cancel.poll(progress);
        if (progress.active) view.show(progress);
      });
  const ProgressSnapshot ended = parse_progress(sftp_transfer_progress());
  if (last != nullptr) *last = ended;
  if (status != 0) {
    view.end_line();
    return error;
  }
  view.finish(ended);
  return "";
}

}  // namespace cli
