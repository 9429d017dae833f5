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
  std::vector<std::string> folders;  // destination folders to create, parents first
  std::vector<TransferRequest> files;
  std::vector<std::string> skipped;  // why an entry of a tree is not copied
  // How many of the skipped entries hold what the copy lacks: a name the server listed that
  // cannot name its file exactly. With any, the copy is not whole and the command fails.
  std::size_t unnamed = 0;
  bool many = false;  // more than one source, a glob or a tree: show a total
};

// The most folders a tree may go below its top, and the most entries (files, folders and
// skipped ones) one command's trees may hold: a server, or links on this side, can make a tree
// without end.
inline constexpr std::size_t kMaxTreeDepth = 256;
inline constexpr std::size_t kMaxTreeEntries = 100000;

// Empty on success, else the reason nothing will be copied.
std::string plan_transfer(const Command& command, TransferPlan& plan);

// True for a name that may hold the wildcards * ? [...].
bool has_wildcards(const std::string& name);

}  // namespace cli
