// File transfers over SFTP and SCP, with the progress record and cancellation.
#pragma once

#include <cstdint>

namespace tarnwick {

const char* progress_to_json() noexcept;
int32_t request_cancel() noexcept;

int32_t sftp_download(const char* remote_path, const char* local_path) noexcept;
int32_t sftp_upload(const char* local_path, const char* remote_path) noexcept;
int32_t scp_download(const char* remote_path, const char* local_path) noexcept;
int32_t scp_upload(const char* local_path, const char* remote_path, int32_t mode) noexcept;

}  // namespace tarnwick
