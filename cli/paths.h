// Slash-separated path texts, for remote paths and local ones alike.
#pragma once

#include <string>

namespace cli {

// folder + "/" + name, without doubling a slash; name alone when folder is empty.
std::string join_path(const std::string& folder, const std::string& name);
// The last component, trailing slashes ignored ("dir/" names "dir"): the name a copy gets.
std::string base_name(std::string path);
// What is before the last slash: "" for a bare name (the current or login folder), "/" for
// a name directly under the root.
std::string parent_path(const std::string& path);

}  // namespace cli
