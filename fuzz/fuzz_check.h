// The one way a fuzz target reports a broken property: say which, then abort, so libFuzzer keeps
// the input as a crash artifact.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// Fails unless got equals expected, showing where they part (results can be half a megabyte).
inline void check_equal(std::string_view got, std::string_view expected, const char* property) {
  if (got == expected) return;
  constexpr std::size_t kContext = 80;
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const std::size_t from = at > kContext ? at - kContext : 0;
  fail(property, "lengths " + std::to_string(got.size()) + " and " +
                     std::to_string(expected.size()) + ", first difference at byte " +
                     std::to_string(at) +
                     "\n got:      " + std::string(got.substr(from, 2 * kContext)) +
                     "\n expected: " + std::string(expected.substr(from, 2 * kContext)));
}

}  // namespace fuzz
