// The text of a private-key file, read by the library itself rather than by libssh2: libssh2
// opens the file with the C library's fopen, which blocks without a time-out on a FIFO, keeps
// reading /dev/zero, and on Windows takes the path in the ANSI code page, so a key under a home
// folder with a non-ASCII name cannot be opened there. The platform layer's file calls take UTF-8
// everywhere; the text then goes to libssh2 from memory.
#pragma once

#include <cstddef>
#include <memory>

#include "core/failure_reasons.h"

namespace tarnwick {

class KeyFileText {
 public:
  KeyFileText() noexcept = default;
  ~KeyFileText();
  KeyFileText(const KeyFileText&) = delete;
  KeyFileText& operator=(const KeyFileText&) = delete;

  // Reads the file at path (UTF-8, links followed) by named_file.h's rules, so a FIFO or a
  // device is refused before anything waits on it. False when path names no regular file of at
  // most kMaxKeyFileBytes, or it cannot be read.
  bool load(const char* path) noexcept;
  // Whether the last load succeeded, and what the system said when it did not.
  bool loaded() const noexcept { return loaded_; }
  FailureReason failure() const noexcept { return failure_; }

  const char* data() const noexcept { return text_.get(); }
  std::size_t size() const noexcept { return size_; }

 private:
  // Wiped before it is freed: a key file holds a secret as much as a password does. malloc, not
  // new: the library keeps C++ exception support (and what it needs from the loader) out.
  struct FreeText {
    void operator()(char* text) const noexcept;
  };
  std::unique_ptr<char, FreeText> text_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool loaded_ = false;
  FailureReason failure_;
};

}  // namespace tarnwick
