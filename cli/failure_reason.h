// Completes a library message with the reason when one more cheap look tells it for certain:
// the library says what failed, not why.
#pragma once

#include <string>

namespace cli {

// Both first take the server's own reason where the library gives it (error_detail): its hint,
// such as "(no such file)", becomes OpenSSH's ": No such file or directory".
//
// After a failed remote operation on path: when the path cannot be stat'ed and the listing of
// its folder shows no such name, the message (without its hint, such as "(is it empty?)") gets
// ": No such file or directory". Otherwise the message as it is.
std::string with_remote_reason(const std::string& message, const std::string& path);

// After a failed local operation on path: the message with the reason stat() gives, when it
// fails.
std::string with_local_reason(const std::string& message, const std::string& path);

}  // namespace cli
