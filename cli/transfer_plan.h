// Turns a download or upload command into the transfers to make: globs matched against the remote
// listing, and for -r each folder as one tree copy of the library. Everything is looked at before
// anything is created, so a refused source leaves no trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"
#include "transfer_runner.h"

namespace cli {

struct TransferPlan {
  TransferDirection direction = TransferDirection::Download;
  std::vector<TransferRequest> files;  // files, and folders copied as trees
  std::vector<std::string> skipped;    // why a matched entry is not copied
  // How many of the skipped entries hold what the copy lacks: a name the server listed that
  // cannot name its file exactly. With any, the copy is not whole and the command fails.
  std::size_t unnamed = 0;
  bool many = false;  // more than one source, a glob or a tree: show a total
};

// Empty on success, else the reason nothing will be copied.
std::string plan_transfer(const Command& command, TransferPlan& plan);

// True for a name that may hold the wildcards * ? [...].
bool has_wildcards(const std::string& name);

}  // namespace cli
