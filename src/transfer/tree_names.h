// Names a server lists are never trusted, and neither is what already stands in the local tree. A
// name from a remote listing is used only when it is one safe path component, and a local path
// inside a tree is written to only while no component below the tree's top is a link: so nothing a
// server lists, and no link already in the destination, can put a byte outside the destination.
#pragma once

#include <string_view>

namespace tarnwick {

// The rules of the file system the names end up on. Windows has more separators, a drive colon
// and device names that every folder seems to hold.
enum class NameRules { Posix, Windows };

#ifdef _WIN32
inline constexpr NameRules kLocalNameRules = NameRules::Windows;
#else
inline constexpr NameRules kLocalNameRules = NameRules::Posix;
#endif

// True when name is one path component that names an entry inside its folder: not empty, not "."
// or "..", no '/' and no NUL; under Windows rules also no '\\', ':', no character Windows refuses
// in a name, no trailing dot or space (Windows drops them, so the name would be another's), and
// no reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without an extension).
bool is_safe_listing_name(std::string_view name, NameRules rules = kLocalNameRules) noexcept;

// True when the local path top + "/" + relative can be written without leaving top: relative is a
// run of safe components joined by '/', and no component of it that already exists is a link or
// anything but a folder (the last may also be a regular file, which a copy replaces).
bool local_destination_stays_inside(std::string_view top, std::string_view relative) noexcept;

}  // namespace tarnwick
