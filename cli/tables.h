// Prints the library's JSON results as readable text on stdout.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

// A JSON array of file entries: one row per entry (mode, size, modification time, name), sorted
// by name.
void print_listing_table(const std::string& entries_json);
// One file entry as "key  value" lines.
void print_entry_details(const std::string& entry_json);
// The session description as "key  value" lines.
void print_session_info(const std::string& info_json);
// The activity log: local time and line, oldest first.
void print_log(const std::string& log_json, std::FILE* out = stdout);

}  // namespace cli
