// Tells whether a private-key file needs a passphrase, so the program asks for one only then.
#pragma once

#include <string>

namespace cli {

// True for an OpenSSH-format key with a cipher other than "none" and for an encrypted PEM key.
// False for a plain key and for a file that cannot be read (the connect then reports it).
bool key_file_is_encrypted(const std::string& path);

}  // namespace cli
