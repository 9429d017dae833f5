// Opening, describing and closing the one SSH/SFTP session.
#pragma once

#include <cstdint>

namespace tarnwick {

int32_t session_connect(const char* config_json) noexcept;
int32_t session_disconnect() noexcept;
int32_t session_is_connected() noexcept;
const char* session_describe() noexcept;

}  // namespace tarnwick
