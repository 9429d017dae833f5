// Keyboard-interactive login answered with the configured password. Servers that authenticate
// through PAM often offer only this method, asking one hidden "Password:" question; that question
// is answered, and any other conversation is refused, since only a person can hold it.
#pragma once

#include <libssh2.h>

namespace tarnwick {

// True when the server's remaining methods leave out "password" but include
// "keyboard-interactive". Asked only after a refused password, so it costs a round trip on the
// failing path alone.
bool server_wants_keyboard_interactive(LIBSSH2_SESSION* session, const char* user) noexcept;

enum class KeyboardInteractiveLogin { LoggedIn, Refused, NeedsPerson };

KeyboardInteractiveLogin keyboard_interactive_login(LIBSSH2_SESSION* session, const char* user,
                                                    const char* password) noexcept;

}  // namespace tarnwick
