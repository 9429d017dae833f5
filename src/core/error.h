// The one last-error channel: a 512-byte message buffer shared by the whole process.
#pragma once

#include "core/capacities.h"

namespace tarnwick {

extern char g_error[kErrorCapacity];

// Formats a message into g_error, cut to 511 bytes. Replaces the previous message; never logs.
void set_error(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));
void clear_error() noexcept;

}  // namespace tarnwick
