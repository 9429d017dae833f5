// Turns a download or upload command into the folders to create and the files to copy: globs
// matched against the remote listing, whole trees walked for -r. Everything is looked at before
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
  std::vector<std::string> folders;     // destination folders to create, parents first
  std::vector<TransferRequest> files;
  std::vector<std::string> skipped;     // why an entry of a tree is not copied
  bool many = false;                    // more than one source, a glob or a tree: show a total
};

// Empty on success, else the reason nothing will be copied.
std::string plan_transfer(const Command& command, TransferPlan& plan);

// True for a name that may hold the wildcards * ? [...].
bool has_wildcards(const std::string& name);

}  // namespace cli
