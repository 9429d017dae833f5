// The result buffers the exported functions return. The session's own state lives in session/:
// its handles behind the session lock (session/session_lock.h), its descriptive fields behind
// their own lock (session/description.h).
#pragma once

#include "core/capacities.h"

namespace tarnwick {

extern char g_info[kInfoCapacity];
extern char g_json[kJsonCapacity];
extern char g_json2[kJsonCapacity];
extern char g_path[kPathCapacity];

}  // namespace tarnwick
