// The reason the system gave for the local file call that failed last on this thread.
#pragma once

#include "core/failure_reasons.h"

namespace tarnwick::platform {

// Read right after the failing call, before any other call can replace the system's error. A
// code without a word of the table gives Reason::None.
FailureReason last_system_error() noexcept;

}  // namespace tarnwick::platform
