#include "session/login/key_file.h"

#include <cstdio>
#include <cstdlib>

#include "core/capacities.h"
#include "platform/memory.h"
#include "platform/named_file.h"
#include "platform/system_error.h"

namespace tarnwick {

namespace {

// Closes the key file on every path out of the load.
struct StreamCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

}  // namespace

void KeyFileText::FreeText::operator()(char* text) const noexcept { std::free(text); }

KeyFileText::~KeyFileText() {
  if (text_) platform::wipe_secret(text_.get(), capacity_);
}

bool KeyFileText::load(const char* path) noexcept {
  std::FILE* opened = nullptr;
  int64_t size = 0;
  if (platform::open_named_file(path, {platform::NamedUse::WholeFile, kMaxKeyFileBytes, 0}, &opened,
                                &size) != platform::NamedOpen::Opened) {
    failure_ = platform::last_system_error();
    return false;
  }
  const std::unique_ptr<std::FILE, StreamCloser> file(opened);
  // Unbuffered: the stream's own buffer would keep a copy of the key that nothing wipes.
  std::setvbuf(opened, nullptr, _IONBF, 0);
  capacity_ = static_cast<std::size_t>(size) + 1;  // room for a terminating NUL
  text_.reset(static_cast<char*>(std::malloc(capacity_)));
  if (!text_) return false;
  // A file that grew since the open is cut at that size, which fails as a bad key.
  size_ = std::fread(text_.get(), 1, capacity_ - 1, opened);
  text_.get()[size_] = '\0';
  loaded_ = std::ferror(opened) == 0;
  if (!loaded_) failure_ = platform::last_system_error();
  return loaded_;
}

}  // namespace tarnwick
