// The session description as the JSON object sftp_client_session_info returns.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "session/description.h"

namespace tarnwick {

// Writes the whole object, with every member, into out (capacity kInfoCapacity). The texts a
// server or host chose (host, user, home, banner) are escaped into the room the rest leaves, in
// that order, so a long or heavily escaped one is cut rather than the object. Kept messages end
// the object as two more members, escaped first: a host reads them for a failure, which no long
// banner or home may cut.
void write_session_info(const SessionDescription& d, bool connected, char* out,
                        std::size_t capacity, const KeptErrors* kept = nullptr) noexcept;

}  // namespace tarnwick
