// The one last-error channel: a 512-byte message buffer shared by the whole process.
#pragma once

#include "core/capacities.h"

namespace tarnwick {

extern char g_error[kErrorCapacity];

// Formats a message into g_error, cut to 511 bytes. Replaces the previous message; never logs.
void set_error(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));
void clear_error() noexcept;

// The same for the local listing, which writes g_error only. Every other call also keeps its
// message as the session's message below, which a local listing on another thread (a host's
// user-interface thread, say, while a transfer runs) can thus neither clear nor replace.
void set_local_error(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));
void clear_local_error() noexcept;

// A whole copy of the session's message: that of the most recent failing call other than the
// local listing, "" once such a call has started since.
void read_session_error(char (&out)[kErrorCapacity]) noexcept;

}  // namespace tarnwick
