#include "session/session_lock.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/error.h"

namespace tarnwick {

namespace {
// The session slot. A plain record, so nothing of it runs at exit, when libssh2's crypto may be
// gone: a session the host left open is left to the system.
SessionHandles g_handles;
std::atomic<int32_t> g_connected{0};
}  // namespace

bool session_open() noexcept { return g_connected.load() != 0; }

SessionOwner::SessionOwner() noexcept : guard_(g_lock) {}

void SessionOwner::close() noexcept {
  {
    Connection ending(*this);
    ending.handles_ = std::exchange(g_handles, SessionHandles{});
  }
  g_connected.store(0);
}

void SessionOwner::install(Connection& connection) noexcept {
  g_handles = std::exchange(connection.handles_, SessionHandles{});
  g_connected.store(1);
}

SessionLock::SessionLock(NeededHandle need) noexcept : guard_(g_lock), need_(need) {
  const bool has_handle = need == NeededHandle::Sftp ? g_handles.sftp[kMainSftpChannel] != nullptr
                                                     : g_handles.session != nullptr;
  if (!session_open() || !has_handle) {
    guard_.unlock();
    set_error(messages::kNotConnected);
    return;
  }
  handles_ = &g_handles;
  begin_session_calls(g_handles);
}

void SessionLock::note_failure() noexcept { note_session_failure(*handles_, need_); }

void SessionLock::release() noexcept {
  if (handles_ != nullptr) {
    PagedListing& paged = handles_->paged;
    if (paged.pending && !paged.kept) {
      if (paged.handle != nullptr) libssh2_sftp_close_handle(paged.handle);
      paged = PagedListing{};
    }
    paged.kept = false;
    note_failure();
    handles_ = nullptr;
  }
  guard_.unlock();
}

}  // namespace tarnwick
