// The --help text.
#pragma once

#include <string>

namespace cli {

std::string usage_text();

}  // namespace cli
