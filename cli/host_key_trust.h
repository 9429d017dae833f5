// How the program decides to trust a server's host key: the user's known_hosts file by default
// (as ssh does), a yes/no question on a terminal for a host seen for the first time, a loud
// refusal for a changed key, and an explicit option to skip the check.
#pragma once

#include <functional>
#include <string>

#include "connection_settings.h"

namespace cli {

// ~/.ssh/known_hosts of the user ($HOME, else the password database); empty when neither names
// a home folder.
std::string default_known_hosts_path();

// Fills in the known_hosts file (~/.ssh/known_hosts when none is named and no fingerprint is
// pinned) and whether a new host is added to it, or, with insecure_any, checks that the command
// line gave no other host-key option, drops those of the ssh config and prints the warning.
// Returns a usage error or "".
std::string apply_host_key_policy(bool insecure_any, const ConnectionSettings& command_line,
                                  ConnectionSettings& settings);

// Connects with connect (which returns the library's message, "" on success). A host not yet in
// the file is shown and, on "yes" at a terminal, connected to again with the key shown pinned and
// added to the file. Returns the message to fail with, "" once connected.
using ConnectAttempt = std::function<std::string(const ConnectionSettings&)>;
std::string connect_checking_host_key(const ConnectionSettings& settings,
                                      const ConnectAttempt& connect);

}  // namespace cli
