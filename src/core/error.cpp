#include "core/error.h"

#include <cstdarg>
#include <cstdio>

namespace tarnwick {

char g_error[kErrorCapacity];

void set_error(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(g_error, sizeof g_error, fmt, args);
  va_end(args);
}

}  // namespace tarnwick
