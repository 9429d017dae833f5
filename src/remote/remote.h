// Remote file system over the session's SFTP channel: lookup and management.
#pragma once

#include <cstdint>

namespace tarnwick {

const char* remote_list_dir(const char* path) noexcept;
const char* remote_stat(const char* path) noexcept;
const char* remote_realpath(const char* path) noexcept;

int32_t remote_mkdir(const char* path) noexcept;
int32_t remote_rmdir(const char* path) noexcept;
int32_t remote_delete(const char* path) noexcept;
int32_t remote_rename(const char* src, const char* dst) noexcept;
int32_t remote_chmod(const char* path, int32_t mode) noexcept;

}  // namespace tarnwick
