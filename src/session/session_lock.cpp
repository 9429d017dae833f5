/*
 * Holds the one set of libssh2 handles and the open flag, and gives the handles out only under
 * g_lock. Connect and disconnect change both through SessionOwner. SessionLock checks both, clears
 * libssh2's last error, and has that error judged after each request and once more at release.
 */
#include "session/session_lock.h"

#include <atomic>
#include <cstdint>

#include "core/error.h"

namespace tarnwick {

namespace {
SessionHandles g_handles;
std::atomic<int32_t> g_connected{0};
}  // namespace

bool session_open() noexcept { return g_connected.load() != 0; }

SessionOwner::SessionOwner() noexcept : guard_(g_lock) {}

SessionHandles& SessionOwner::handles() noexcept { return g_handles; }

void SessionOwner::set_open(bool open) noexcept { g_connected.store(open ? 1 : 0); }

SessionLock::SessionLock(NeededHandle need) noexcept : guard_(g_lock), need_(need) {
  const bool has_handle =
      need == NeededHandle::Sftp ? g_handles.sftp != nullptr : g_handles.session != nullptr;
  if (!session_open() || !has_handle) {
    // Unlocked before set_error; handles_ stays null, which is how connected() reports the
    // refusal.
    guard_.unlock();
    set_error("not connected");
    return;
  }
  handles_ = &g_handles;
  begin_session_calls(g_handles);
}

void SessionLock::note_failure() noexcept { note_session_failure(*handles_, need_); }

// The destructor runs this again after an early release or a refused constructor, so
// guard_.unlock() has to tolerate a repeated call. The failure check comes first because it reads
// the handles, which need g_lock.
void SessionLock::release() noexcept {
  if (handles_ != nullptr) {
    note_failure();
    handles_ = nullptr;
  }
  guard_.unlock();
}

}  // namespace tarnwick
