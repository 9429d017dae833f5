// The --help text.
#pragma once

namespace cli {

extern const char* const kUsageText;

}  // namespace cli
