#include "session/key_file.h"

#include <cstdlib>

#include "core/capacities.h"
#include "platform/local_file.h"
#include "platform/local_fs.h"
#include "platform/memory.h"

namespace tarnwick {

void KeyFileText::FreeText::operator()(char* text) const noexcept { std::free(text); }

KeyFileText::~KeyFileText() {
  if (text_) platform::wipe_secret(text_.get(), capacity_);
}

bool KeyFileText::load(const char* path) noexcept {
  // Checked before the open: opening a FIFO would wait for a writer.
  platform::LocalStatus status;
  if (!platform::local_status(path, status) || !status.is_regular_file() ||
      status.size > kMaxKeyFileBytes) {
    return false;
  }
  capacity_ = static_cast<std::size_t>(status.size) + 1;  // room for a terminating NUL
  text_.reset(static_cast<char*>(std::malloc(capacity_)));
  if (!text_) return false;
  platform::LocalFile file;
  if (!file.open_for_reading(path)) return false;
  // A file that grew since the status was read is cut at that size, which fails as a bad key.
  size_ = file.read(text_.get(), capacity_ - 1);
  text_.get()[size_] = '\0';
  return !file.read_failed();
}

}  // namespace tarnwick
