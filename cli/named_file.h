// Reading a file the user named (-i, -F, --config, a known_hosts file) whole. The path may name a
// FIFO, a device or a folder: its type is checked before anything can wait on it, and only a
// regular file of bounded size is read.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

enum class NamedFileStatus { Read, Missing, NotAFile, TooLarge, Unreadable };

struct NamedFileText {
  NamedFileStatus status = NamedFileStatus::Unreadable;
  std::string text;  // the whole file when status is Read
  int error = 0;     // errno of a failed open or read
};

NamedFileText read_named_file(const std::string& path, std::size_t max_bytes);

// Why a file could not be read, for a message: what was wrong with its type or size, or else
// strerror's text.
std::string named_file_reason(const NamedFileText& file, std::size_t max_bytes);
// The same as a hint to append to a message that already says the file cannot be read:
// " (not a regular file)", " (larger than 1024 KiB)"; empty when the open itself failed.
std::string named_file_hint(const NamedFileText& file, std::size_t max_bytes);

}  // namespace cli
