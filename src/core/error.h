// The one last-error channel: a 512-byte message buffer shared by the whole process.
#pragma once

#include "core/capacities.h"

namespace tarnwick {

extern char g_error[kErrorCapacity];

// Formats a message into g_error, cut to 511 bytes. Replaces the previous message; never logs.
void set_error(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));
void clear_error() noexcept;

// The same for the local listing. The local listing runs beside the session's calls (on a host's
// user-interface thread, say, while a transfer runs), so each of the two kinds also keeps its
// message where the other kind can neither clear nor replace it.
void set_local_error(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));
void clear_local_error() noexcept;

struct KeptErrors {
  char session[kErrorCapacity];        // of the most recent call other than the local listing
  char local_listing[kErrorCapacity];  // of the most recent local listing
};

// Whole copies of both, each "" once a call of its kind has started since the last failure.
void read_kept_errors(KeptErrors& out) noexcept;

}  // namespace tarnwick
