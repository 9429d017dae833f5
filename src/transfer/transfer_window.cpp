/*
 * Keeps one static buffer that its callers share, so uses must not overlap.
 */
#include "transfer/transfer_window.h"

namespace tarnwick {

namespace {
alignas(64) char g_transfer_window[kTransferWindowBytes];
}  // namespace

char* transfer_window() noexcept { return g_transfer_window; }

}  // namespace tarnwick
