// The one way a fuzz target reports a broken property: say which, then abort, so libFuzzer keeps
// the input as a crash artifact.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n", property);
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

// The detail is a view, so a passing check costs no copy.
inline void check(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

}  // namespace fuzz
