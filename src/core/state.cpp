/*
 * Static storage for returned results, zeroed at start and so initially empty strings.
 */
#include "core/state.h"

namespace tarnwick {

char g_info[kInfoCapacity];
char g_json[kJsonCapacity];
char g_json2[kJsonCapacity];
char g_path[kPathCapacity];

}  // namespace tarnwick
