/*
 * Decides whether a listed name may serve as one path component, and whether a local path built
 * from such names may be written. The path check runs the name check on each component before
 * asking the file system about it, so a refused name ends the walk without a lookup. Nothing is
 * cached: each call looks at the disk afresh.
 */
#include "transfer/tree_names.h"

#include <array>
#include <cctype>
#include <string>

#include "platform/local_fs.h"

namespace tarnwick {

namespace {

constexpr std::string_view kCurrentFolder = ".";
constexpr std::string_view kParentFolder = "..";
constexpr char kSeparator = '/';

// Characters Windows refuses in a name besides the separators and control characters.
constexpr std::string_view kWindowsRefused = "\\:<>\"|?*";

bool is_reserved_device_name(std::string_view name) noexcept {
  // The device is named by what comes before the first dot, trailing spaces aside.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kPlain) {
    if (upper == device) return true;
  }
  // Exactly four characters, which also keeps upper[3] in range: "com1.txt" gives "COM1" and is
  // refused, while "COM10" has five and passes.
  const bool numbered =
      upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0);
  return numbered && std::isdigit(static_cast<unsigned char>(upper[3])) != 0;
}

bool is_safe_windows_name(std::string_view name) noexcept {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (kWindowsRefused.find(c) != std::string_view::npos) return false;
  }
  // back() needs a non-empty name; is_safe_listing_name turns empty ones away before calling here.
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_reserved_device_name(name);
}

}  // namespace

bool is_safe_listing_name(std::string_view name, NameRules rules) noexcept {
  if (name.empty() || name == kCurrentFolder || name == kParentFolder) return false;
  if (name.find(kSeparator) != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return rules == NameRules::Posix || is_safe_windows_name(name);
}

bool local_destination_stays_inside(std::string_view top, std::string_view relative) noexcept {
  if (relative.empty()) return false;
  std::string path(top);
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = relative.find(kSeparator, at);
    const bool last = end == std::string_view::npos;
    const std::string_view component =
        relative.substr(at, last ? std::string_view::npos : end - at);
    // Empty components fail too, so "a//b" and "/a" are refused.
    if (!is_safe_listing_name(component)) return false;
    path += kSeparator;
    path += component;
    switch (platform::local_kind(path.c_str())) {
      // A missing component does not end the walk, because the names after it still have to pass.
      case platform::LocalKind::Missing:
      case platform::LocalKind::Folder:
        break;
      case platform::LocalKind::File:
        if (!last) return false;
        break;
      case platform::LocalKind::Link:
      case platform::LocalKind::Other:
        return false;
    }
    if (last) return true;
    // After a trailing '/', at equals relative.size(); substr then yields an empty component,
    // refused above, and does not throw.
    at = end + 1;
  }
}

}  // namespace tarnwick
