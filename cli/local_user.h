// Who runs the program, and where their home folder is.
#pragma once

#include <optional>
#include <string>

namespace cli {

struct LocalUser {
  std::optional<std::string> name;  // from the password database
  std::string home;                 // empty when neither $HOME nor the database names one
};

LocalUser local_user();

}  // namespace cli
