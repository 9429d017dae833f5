// Runs one transfer on a worker thread, shows its progress and turns Ctrl-C into a cancel.
#pragma once

#include <string>

#include "progress_view.h"

namespace cli {

enum class TransferProtocol { Sftp, Scp };
enum class TransferDirection { Download, Upload };

struct TransferRequest {
  TransferProtocol protocol = TransferProtocol::Sftp;
  TransferDirection direction = TransferDirection::Download;
  std::string source;  // remote path of a download, local path of an upload
  std::string destination;
  int scp_mode = 0;   // permissions of an SCP upload; 0 leaves the library's 0644
  std::string label;  // shown before the progress, e.g. "[3/12]"; may be empty
  bool tree = false;  // the source is a folder, copied whole by the library
};

// Empty on success, else the library's message ("transfer cancelled" after Ctrl-C). The last
// progress record goes to *last when given (a tree's counts its files).
std::string run_transfer(const TransferRequest& request, ProgressView::Style style,
                         ProgressSnapshot* last = nullptr);

}  // namespace cli
