#include "local_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace cli {

LocalUser local_user() {
  LocalUser user;
  const passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_name != nullptr) user.name = pw->pw_name;
  // ssh itself takes the home folder from the password database; $HOME first lets a user (and
  // a test) point it elsewhere, as most tools allow.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    user.home = home;
  else if (pw != nullptr && pw->pw_dir != nullptr)
    user.home = pw->pw_dir;
  return user;
}

}  // namespace cli
