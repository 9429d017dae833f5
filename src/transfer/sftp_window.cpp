/*
 * Hands every caller the same static buffer, aligned to 64 bytes.
 */
#include "transfer/sftp_window.h"

namespace tarnwick {

namespace {
alignas(64) char g_sftp_window[kSftpWindowBytes];
}  // namespace

char* sftp_window() noexcept { return g_sftp_window; }

}  // namespace tarnwick
