// Looks at a private-key file before the connect: whether it can be read at all, and whether it
// needs a passphrase, so the program asks for one only then.
#pragma once

#include <string>

namespace cli {

// True for an OpenSSH-format key with a cipher other than "none" and for an encrypted PEM key.
// False for a plain key and for a file that cannot be read (the connect then reports it).
bool key_file_is_encrypted(const std::string& path);

// Why path cannot serve as an identity file (missing, unreadable, a FIFO, a device, a folder, too
// large), as a message naming it; empty when it can be read. Checked before the connect, which
// would report only a refused login.
std::string identity_file_problem(const std::string& path);

}  // namespace cli
