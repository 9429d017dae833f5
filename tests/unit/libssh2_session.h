// A libssh2 session logged in to an SshdServer on the test's own heap callbacks, for the tests
// that look at libssh2 itself (its allocations and copies) rather than at the library.
#ifndef TARNWICK_TESTS_UNIT_LIBSSH2_SESSION_H
#define TARNWICK_TESTS_UNIT_LIBSSH2_SESSION_H

#include <libssh2.h>

#include <string>

#include "fixtures/servers.h"
#include "platform/network.h"

namespace fixtures {

struct Libssh2Heap {
  LIBSSH2_ALLOC_FUNC((*alloc));
  LIBSSH2_FREE_FUNC((*release));
  LIBSSH2_REALLOC_FUNC((*resize));
  void* abstract;
};

// Blocking, with a time-out; ready() once the handshake and the key login succeeded. cipher and
// mac, when given, are the only ones offered each way.
class Libssh2Session {
 public:
  // On libssh2's own heap.
  explicit Libssh2Session(const SshdServer& server)
      : Libssh2Session(server, Libssh2Heap{nullptr, nullptr, nullptr, nullptr}) {}
  Libssh2Session(const SshdServer& server, const Libssh2Heap& heap, const char* cipher = nullptr,
                 const char* mac = nullptr) {
    if (tarnwick::platform::connect_tcp("127.0.0.1", server.port(), kTimeoutMs, sock_) !=
        tarnwick::platform::ConnectResult::Connected) {
      return;
    }
    session_ = libssh2_session_init_ex(heap.alloc, heap.release, heap.resize, heap.abstract);
    if (session_ == nullptr) return;
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, kTimeoutMs);
    if (!prefer(LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC, cipher) ||
        !prefer(LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC, mac)) {
      return;
    }
    const std::string key = server.key_ed25519();
    ready_ = libssh2_session_handshake(session_, static_cast<libssh2_socket_t>(sock_)) == 0 &&
             libssh2_userauth_publickey_fromfile(session_, server.user().c_str(),
                                                 (key + ".pub").c_str(), key.c_str(), nullptr) == 0;
  }
  ~Libssh2Session() {
    if (session_ != nullptr) {
      libssh2_session_set_blocking(session_, 1);  // a test may have left it non-blocking
      libssh2_session_disconnect(session_, "bye");
      libssh2_session_free(session_);
    }
    tarnwick::platform::close_socket(sock_);
  }
  Libssh2Session(const Libssh2Session&) = delete;
  Libssh2Session& operator=(const Libssh2Session&) = delete;

  bool ready() const { return ready_; }
  LIBSSH2_SESSION* get() const { return session_; }
  tarnwick::platform::SocketHandle socket() const { return sock_; }

 private:
  static constexpr int kTimeoutMs = 10000;

  // Offers only the named method both ways; true when none is named.
  bool prefer(int cs, int sc, const char* method) {
    return method == nullptr || (libssh2_session_method_pref(session_, cs, method) == 0 &&
                                 libssh2_session_method_pref(session_, sc, method) == 0);
  }

  tarnwick::platform::SocketHandle sock_ = tarnwick::platform::kNoSocket;
  LIBSSH2_SESSION* session_ = nullptr;
  bool ready_ = false;
};

}  // namespace fixtures

#endif  // TARNWICK_TESTS_UNIT_LIBSSH2_SESSION_H
