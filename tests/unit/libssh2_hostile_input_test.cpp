// libssh2 as this library builds it, fed what a damaged file or a hostile server holds: hashed
// known_hosts names and key texts whose base64 has any length, encrypted keys with broken bcrypt
// options, a malformed key in a readable body or a key type that ends it, an ECDSA key whose
// private number has no bytes, an agent's identity whose key type is a prefix of a certificate's,
// SFTP DATA replies larger than asked for, and SFTP streams that a test has made byte by byte.
// libssh2 runs on a heap of this test's own (the session's allocator), which sees what a sanitizer
// cannot see inside an uninstrumented libssh2: a write or read past a block, a second free, a block
// never freed, a freed block that still holds a key, and a block of gigabytes. Key texts are tried
// in a child process, so a crash or a derivation that never ends fails the case instead of the
// whole run.
#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fixtures/process_util.h"
#include "fixtures/servers.h"
#include "platform/network.h"

namespace {

using fixtures::ScriptMode;
using fixtures::ScriptServer;
using fixtures::TempDir;

constexpr int kTimeoutMs = 10000;
// Longer than the slowest sound case takes under a sanitizer, far shorter than a derivation of
// 2^32-1 bcrypt rounds.
constexpr auto kChildDeadline = std::chrono::seconds(30);

// ---------------------------------------------------------------------------------------------
// A heap for one libssh2 session. Each block ends at an inaccessible page, with only the bytes that
// keep the next block aligned between them: a read past a block (a strcmp on a string that is not
// terminated) crashes there, and those bytes are a guard, checked at the block's free and at every
// report. Freed blocks are kept aside until the heap dies, so a second free of one is seen as such
// and never reaches the C library. A block freed while it holds the watched secret counts as
// unwiped. A request larger than any sound one is refused and reported.
class GuardedHeap {
 public:
  GuardedHeap() = default;
  ~GuardedHeap() {
    for (auto& [block, mapping] : live_) ::munmap(mapping.base, mapping.length);
    for (auto& [block, mapping] : freed_) ::munmap(mapping.base, mapping.length);
  }
  GuardedHeap(const GuardedHeap&) = delete;
  GuardedHeap& operator=(const GuardedHeap&) = delete;

  LIBSSH2_SESSION* new_session() { return libssh2_session_init_ex(alloc, release, resize, this); }
  void watch_for(std::string secret) { secret_ = std::move(secret); }

  // Every fault seen so far, one a line; empty when there is none. With count_live_blocks, blocks
  // still live count as leaks (ask so once the session is gone).
  std::string faults(bool count_live_blocks) const {
    std::string out = faults_;
    std::size_t live_bytes = 0;
    for (const auto& [block, mapping] : live_) {
      if (!guard_intact(block, mapping.size)) {
        out += "write past a live block of " + std::to_string(mapping.size) + " bytes\n";
      }
      live_bytes += mapping.size;
    }
    if (count_live_blocks && !live_.empty()) {
      out += std::to_string(live_.size()) + " blocks never freed (" + std::to_string(live_bytes) +
             " bytes)\n";
    }
    return out;
  }

 private:
  // The alignment malloc gives, which libssh2's structures may need.
  static constexpr std::size_t kAlignment = 16;
  static constexpr unsigned char kGuardByte = 0xa5;
  // Far above what any sound session asks for at once (a 4 MiB listing, a 256 KiB packet).
  static constexpr std::size_t kLargestBlock = std::size_t{64} << 20;

  struct Mapping {
    void* base;
    std::size_t length;  // of the whole mapping, the inaccessible page included
    std::size_t size;    // of the block
  };

  static GuardedHeap& of(void** abstract) { return *static_cast<GuardedHeap*>(*abstract); }

  static void* alloc(std::size_t count, void** abstract) { return of(abstract).take(count); }
  static void release(void* block, void** abstract) { of(abstract).give_back(block); }
  static void* resize(void* block, std::size_t count, void** abstract) {
    GuardedHeap& heap = of(abstract);
    if (block == nullptr) return heap.take(count);
    const auto it = heap.live_.find(block);
    if (it == heap.live_.end()) {
      heap.faults_ += "realloc of a block not live\n";
      return nullptr;
    }
    void* moved = heap.take(count);
    if (moved != nullptr) std::memcpy(moved, block, std::min(count, it->second.size));
    heap.give_back(block);
    return moved;
  }

  static std::size_t slack(std::size_t size) {
    return (kAlignment - size % kAlignment) % kAlignment;
  }

  static bool guard_intact(const void* block, std::size_t size) {
    const auto* guard = static_cast<const unsigned char*>(block) + size;
    return std::all_of(guard, guard + slack(size), [](unsigned char b) { return b == kGuardByte; });
  }

  void* take(std::size_t count) {
    if (count > kLargestBlock) {
      faults_ += "asked for a block of " + std::to_string(count) + " bytes\n";
      return nullptr;
    }
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t room = count + slack(count);
    const std::size_t length = (room + page - 1) / page * page + page;
    void* base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* fence = static_cast<unsigned char*>(base) + length - page;
    if (::mprotect(fence, page, PROT_NONE) != 0) {
      ::munmap(base, length);
      return nullptr;
    }
    unsigned char* block = fence - room;
    std::memset(block + count, kGuardByte, room - count);
    live_[block] = Mapping{base, length, count};
    return block;
  }

  void give_back(void* block) {
    if (block == nullptr) return;
    const auto it = live_.find(block);
    if (it == live_.end()) {
      faults_ += freed_.count(block) != 0 ? "block freed twice\n" : "free of a block never given\n";
      return;
    }
    const std::size_t size = it->second.size;
    if (!guard_intact(block, size)) {
      faults_ += "write past a block of " + std::to_string(size) + " bytes\n";
    }
    const auto* bytes = static_cast<const char*>(block);
    if (!secret_.empty() &&
        std::search(bytes, bytes + size, secret_.begin(), secret_.end()) != bytes + size) {
      faults_ += "block of " + std::to_string(size) + " bytes freed with the key in it\n";
    }
    freed_.insert(*it);
    live_.erase(it);
  }

  std::unordered_map<void*, Mapping> live_;
  std::unordered_map<void*, Mapping> freed_;
  std::string faults_;
  std::string secret_;
};

// A session on a heap, connected to a server on 127.0.0.1 and through the handshake.
class HandshakenSession {
 public:
  HandshakenSession(GuardedHeap& heap, int port) {
    if (tarnwick::platform::connect_tcp("127.0.0.1", port, kTimeoutMs, sock_) !=
        tarnwick::platform::ConnectResult::Connected) {
      return;
    }
    session_ = heap.new_session();
    if (session_ == nullptr) return;
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, kTimeoutMs);
    ready_ = libssh2_session_handshake(session_, static_cast<libssh2_socket_t>(sock_)) == 0;
  }
  ~HandshakenSession() {
    if (session_ != nullptr) {
      libssh2_session_disconnect(session_, "bye");
      libssh2_session_free(session_);
    }
    tarnwick::platform::close_socket(sock_);
  }
  HandshakenSession(const HandshakenSession&) = delete;
  HandshakenSession& operator=(const HandshakenSession&) = delete;

  bool ready() const { return ready_; }
  LIBSSH2_SESSION* get() const { return session_; }

 private:
  tarnwick::platform::SocketHandle sock_ = tarnwick::platform::kNoSocket;
  LIBSSH2_SESSION* session_ = nullptr;
  bool ready_ = false;
};

std::string last_error(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  libssh2_session_last_error(session, &message, nullptr, 0);
  return message != nullptr ? message : "";
}

struct ChildOutcome {
  bool finished = false;
  std::string report;  // what the child's body returned
};

// Runs body in a child process and gives back the text it returns. A child that crashes reports
// nothing; one still running at the deadline is killed.
ChildOutcome run_in_child(const std::function<std::string()>& body) {
  constexpr char kDone[] = "done\n";
  int fds[2];
  fixtures::detail::make_pipe(fds);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string report = kDone + body();
    std::size_t sent = 0;
    while (sent < report.size()) {
      const ssize_t n = ::write(fds[1], report.data() + sent, report.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildOutcome outcome;
  if (pid < 0) {
    ::close(fds[0]);
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
  std::string got;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (fixtures::detail::wait_exit(pid, std::chrono::seconds(1)) == -1) {
    ::kill(pid, SIGKILL);
    fixtures::detail::wait_exit(pid, std::chrono::seconds(5));
    return outcome;
  }
  if (got.compare(0, sizeof kDone - 1, kDone) != 0) return outcome;
  outcome.finished = true;
  outcome.report = got.substr(sizeof kDone - 1);
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// Key texts.

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string sshstr(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

constexpr std::size_t kPemLine = 70;

std::string openssh_armour(const std::string& body64) {
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < body64.size(); at += kPemLine) {
    text += body64.substr(at, kPemLine) + "\n";
  }
  return text + "-----END OPENSSH PRIVATE KEY-----\n";
}

const std::string kEd25519PublicBlob = sshstr("ssh-ed25519") + sshstr(std::string(32, '\x01'));

// An openssh-key-v1 text with one key, whose private part (encrypted or not) is given as is.
std::string openssh_key(const std::string& cipher, const std::string& kdf,
                        const std::string& kdf_options, const std::string& private_part,
                        const std::string& public_blob = kEd25519PublicBlob) {
  const std::string body = std::string("openssh-key-v1", 15) + sshstr(cipher) + sshstr(kdf) +
                           sshstr(kdf_options) + u32(1) + sshstr(public_blob) +
                           sshstr(private_part);
  return openssh_armour(base64(body));
}

const std::string kSalt(16, '\x5a');
constexpr char kPassphrase[] = "pass phrase";
// An encrypted private part's length must be a multiple of the cipher's block.
const std::string kEncryptedPart(64, '\x33');

std::string bcrypt_key(const std::string& kdf_options) {
  return openssh_key("aes256-ctr", "bcrypt", kdf_options, kEncryptedPart);
}

// An unencrypted nistp256 key whose private number is given as is; its point is the curve's
// generator, a sound public key.
std::string ecdsa_key(const std::string& private_number) {
  // 0x04, then the generator's x and y.
  static const std::string kPoint(
      "\x04\x6b\x17\xd1\xf2\xe1\x2c\x42\x47\xf8\xbc\xe6\xe5\x63\xa4\x40"
      "\xf2\x77\x03\x7d\x81\x2d\xeb\x33\xa0\xf4\xa1\x39\x45\xd8\x98\xc2"
      "\x96\x4f\xe3\x42\xe2\xfe\x1a\x7f\x9b\x8e\xe7\xeb\x4a\x7c\x0f\x9e"
      "\x16\x2b\xce\x33\x57\x6b\x31\x5e\xce\xcb\xb6\x40\x68\x37\xbf\x51"
      "\xf5",
      65);
  const std::string key = sshstr("ecdsa-sha2-nistp256") + sshstr("nistp256") + sshstr(kPoint);
  return openssh_key("none", "none", "",
                     u32(7) + u32(7) + key + sshstr(private_number) + sshstr("ecdsa"), key);
}

// Bytes that stand for private key material in a decrypted blob.
const std::string kKeyMaterial = "PRIVATE-KEY-MATERIAL-0123456789abcdef";

// A real Ed25519 key of ssh-keygen's, made once per run.
struct RealKey {
  std::string private_text;
  std::string public_text;  // "ssh-ed25519 BASE64 comment"
};

const RealKey& real_key() {
  static const RealKey key = [] {
    TempDir dir;
    const std::string path = dir.file("id_ed25519");
    const auto made = fixtures::run_command(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "hostile-input", "-f", path});
    if (made.exit_code != 0) throw std::runtime_error("ssh-keygen failed: " + made.output);
    return RealKey{fixtures::read_file(path), fixtures::read_file(path + ".pub")};
  }();
  return key;
}

// The key text with base64 characters taken out of the middle of its body, as a file damaged on
// disk has, until the body (without its "=" padding) is 4n + residue characters long.
std::string damaged_key(std::size_t residue) {
  const std::string& text = real_key().private_text;
  const std::size_t begin = text.find('\n') + 1;
  std::string body;
  for (char ch : text.substr(begin, text.find("-----END") - begin)) {
    if (ch != '\n' && ch != '=') body += ch;
  }
  while (body.size() % 4 != residue) body.erase(body.size() / 2, 1);
  return openssh_armour(body);
}

// The public key text cut after its first 67 base64 characters.
std::string public_key_of_67_characters() {
  const std::string& text = real_key().public_text;
  return text.substr(0, text.find(' ') + 1 + 67);
}

struct KeyCase {
  const char* label;
  std::function<std::string()> private_key;
  std::function<std::string()> public_key;  // none: libssh2 derives it from the private key
  const char* passphrase;
  const std::string* secret;  // bytes no freed block may hold, or nullptr
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

const KeyCase kKeyCases[] = {
    // A base64 body whose last group is cut to two, or to three, characters.
    {"BodyOf4nPlus2Characters", [] { return damaged_key(2); }, nullptr, nullptr, nullptr},
    {"BodyOf4nPlus3Characters", [] { return damaged_key(3); }, nullptr, nullptr, nullptr},
    {"PublicKeyOf67Characters", [] { return real_key().private_text; }, public_key_of_67_characters,
     nullptr, nullptr},
    // bcrypt options that bcrypt_pbkdf refuses, or that are not there at all.
    {"RoundsZero", [] { return bcrypt_key(sshstr(kSalt) + u32(0)); }, nullptr, kPassphrase,
     nullptr},
    {"NoSalt", [] { return bcrypt_key(""); }, nullptr, kPassphrase, nullptr},
    {"EmptySalt", [] { return bcrypt_key(sshstr("") + u32(16)); }, nullptr, kPassphrase, nullptr},
    // About 8 ms a round: unbounded, this runs for more than a year.
    {"FourBillionRounds", [] { return bcrypt_key(sshstr(kSalt) + u32(0xffffffffu)); }, nullptr,
     kPassphrase, nullptr},
    // Matching check bytes, then a key type that ends the blob: a prefix of known types, 16 bytes
    // in all, so that the blob's block ends at the inaccessible page.
    {"KeyTypeAtEndOfBody",
     [] { return openssh_key("none", "none", "", u32(7) + u32(7) + sshstr("ssh-")); }, nullptr,
     nullptr, nullptr},
    // Matching check bytes, then a key type whose length runs past the blob.
    {"MalformedKeyInReadableBody",
     [] {
       return openssh_key("none", "none", "", u32(7) + u32(7) + u32(0x7ffffff0u) + kKeyMaterial);
     },
     nullptr, nullptr, &kKeyMaterial},
    // An ECDSA private number with no bytes, or only a zero byte, which is dropped as a leading
    // zero: nothing is left of it.
    {"EcdsaEmptyPrivateNumber", [] { return ecdsa_key(""); }, nullptr, nullptr, nullptr},
    {"EcdsaZeroPrivateNumber", [] { return ecdsa_key(std::string(1, '\0')); }, nullptr, nullptr,
     nullptr},
};

class Libssh2HostileKey : public testing::TestWithParam<KeyCase> {
 protected:
  static void SetUpTestSuite() { server_ = new ScriptServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ScriptServer* server_;
};
ScriptServer* Libssh2HostileKey::server_ = nullptr;

// A key login with the text of the case fails, in time, and leaves the heap sound: nothing written
// past a block, nothing freed twice, everything freed, no key left in a freed block.
TEST_P(Libssh2HostileKey, FailsCleanly) {
  const KeyCase& c = GetParam();
  const std::string private_key = c.private_key();
  const std::string public_key = c.public_key ? c.public_key() : "";
  const int port = server_->port();
  const ChildOutcome outcome = run_in_child([&]() -> std::string {
    GuardedHeap heap;
    if (c.secret != nullptr) heap.watch_for(*c.secret);
    {
      HandshakenSession session(heap, port);
      if (!session.ready()) return "no handshake\n";
      const int rc = libssh2_userauth_publickey_frommemory(
          session.get(), fixtures::kScriptUser, std::strlen(fixtures::kScriptUser),
          public_key.empty() ? nullptr : public_key.data(), public_key.size(), private_key.data(),
          private_key.size(), c.passphrase);
      if (rc == 0) return "the login succeeded\n";
    }
    return heap.faults(true);
  });
  ASSERT_TRUE(outcome.finished) << "the child crashed or ran past "
                                << std::chrono::seconds(kChildDeadline).count() << " s";
  EXPECT_EQ(outcome.report, "");
}

INSTANTIATE_TEST_SUITE_P(Texts, Libssh2HostileKey, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The base64 length of a real hashed name's salt and hash, and a key to follow them.
constexpr std::size_t kHashedFieldLength = 28;
constexpr const char kKnownHostsKey[] =
    " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDmcTTw2LIsZ3Tq6jXHyGM2gpHOFyvEUm7j2rTpvmGJ1";

// ---------------------------------------------------------------------------------------------
// Hashed known_hosts names: salt and hash of every length up to a few groups past the 28
// characters a real one has, none padded.
TEST(Libssh2HostileKnownHosts, HashedNamesOfEveryLengthStayInTheirBuffers) {
  constexpr std::size_t kLongest = 40;
  const std::string whole(kHashedFieldLength, 'A');
  const std::string key = kKnownHostsKey;
  GuardedHeap heap;
  LIBSSH2_SESSION* session = heap.new_session();
  ASSERT_NE(session, nullptr);
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  ASSERT_NE(hosts, nullptr);
  for (std::size_t length = 1; length <= kLongest; ++length) {
    const std::string part(length, 'A');
    for (const std::string& line :
         {"|1|" + part + "|" + whole + key, "|1|" + whole + "|" + part + key}) {
      libssh2_knownhost_readline(hosts, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
      ASSERT_EQ(heap.faults(false), "") << line;
    }
  }
  libssh2_knownhost_free(hosts);
  libssh2_session_free(session);
  EXPECT_EQ(heap.faults(true), "");
}

// ---------------------------------------------------------------------------------------------
// A hash or salt that decodes to no bytes matches no host; kept, its writer would measure it with
// strlen, past its block. Every entry that is kept is written back.
TEST(Libssh2HostileKnownHosts, HashedNamesThatDecodeToNothingAreRefused) {
  const std::string whole(kHashedFieldLength, 'A');
  const std::string key = kKnownHostsKey;
  GuardedHeap heap;
  LIBSSH2_SESSION* session = heap.new_session();
  ASSERT_NE(session, nullptr);
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  ASSERT_NE(hosts, nullptr);
  for (const std::string& empty : {std::string(), std::string("="), std::string("==")}) {
    for (const std::string& line :
         {"|1|" + empty + "|" + whole + key, "|1|" + whole + "|" + empty + key}) {
      EXPECT_NE(libssh2_knownhost_readline(hosts, line.data(), line.size(),
                                           LIBSSH2_KNOWNHOST_FILE_OPENSSH),
                0)
          << line;
    }
  }
  struct libssh2_knownhost* entry = nullptr;
  struct libssh2_knownhost* previous = nullptr;
  char written[1024];
  while (libssh2_knownhost_get(hosts, &entry, previous) == 0) {
    std::size_t length = 0;
    libssh2_knownhost_writeline(hosts, entry, written, sizeof written, &length,
                                LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    previous = entry;
  }
  ASSERT_EQ(heap.faults(false), "");
  libssh2_knownhost_free(hosts);
  libssh2_session_free(session);
  EXPECT_EQ(heap.faults(true), "");
}

// ---------------------------------------------------------------------------------------------
// A DATA reply larger than the read asked for is refused; the refused reply must not stay on the
// heap. Several reads, each on a handle of its own (a failed read leaves its handle's requests
// unanswered).
TEST(Libssh2SftpOversizedRead, ReplyIsFreed) {
  constexpr int kReads = 4;
  constexpr std::size_t kFileSize = 1 << 20;
  constexpr std::size_t kReadBuffer = 32768;
  ScriptServer server(ScriptMode::ReadOversize);
  fixtures::write_file(server.root() + "/big", std::string(kFileSize, 'x'));
  GuardedHeap heap;
  {
    HandshakenSession session(heap, server.port());
    ASSERT_TRUE(session.ready());
    ASSERT_EQ(
        libssh2_userauth_password(session.get(), fixtures::kScriptUser, fixtures::kScriptPassword),
        0);
    LIBSSH2_SFTP* sftp = libssh2_sftp_init(session.get());
    ASSERT_NE(sftp, nullptr);
    std::vector<char> buffer(kReadBuffer);
    for (int read = 0; read < kReads; ++read) {
      LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(sftp, "/big", LIBSSH2_FXF_READ, 0);
      ASSERT_NE(file, nullptr) << "read " << read;
      EXPECT_LT(libssh2_sftp_read(file, buffer.data(), buffer.size()), 0) << "read " << read;
      EXPECT_EQ(libssh2_session_last_errno(session.get()), LIBSSH2_ERROR_SFTP_PROTOCOL);
      libssh2_sftp_close(file);
    }
    libssh2_sftp_shutdown(sftp);
  }
  EXPECT_EQ(heap.faults(true), "");
}

// ---------------------------------------------------------------------------------------------
// An ssh-agent that plays scripted replies: it takes one connection on a socket of its own and
// answers each request with the next reply (both length-prefixed, as on an agent's socket), until
// the replies run out, the client hangs up or the time-out passes.
class ScriptedAgent {
 public:
  explicit ScriptedAgent(std::vector<std::string> replies)
      : path_(dir_.file("agent.sock")), replies_(std::move(replies)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error("cannot listen on " + path_);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedAgent() {
    thread_.join();
    ::close(listener_);
  }
  ScriptedAgent(const ScriptedAgent&) = delete;
  ScriptedAgent& operator=(const ScriptedAgent&) = delete;

  const std::string& socket_path() const { return path_; }

 private:
  static bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kTimeoutMs) == 1;
  }
  static bool read_exactly(int fd, char* out, std::size_t count) {
    while (count > 0) {
      if (!wait_readable(fd)) return false;
      const ssize_t n = ::read(fd, out, count);
      if (n <= 0) return false;
      out += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve() const {
    if (!wait_readable(listener_)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    for (const std::string& reply : replies_) {
      char length[4];
      if (!read_exactly(client, length, sizeof length)) break;
      std::uint32_t request_length = 0;
      for (char byte : length)
        request_length = request_length << 8 | static_cast<unsigned char>(byte);
      std::string request(request_length, '\0');
      if (!read_exactly(client, request.data(), request.size())) break;
      const std::string message = u32(static_cast<std::uint32_t>(reply.size())) + reply;
      if (::send(client, message.data(), message.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(message.size())) {
        break;
      }
    }
    ::close(client);
  }

  TempDir dir_;
  std::string path_;
  std::vector<std::string> replies_;
  int listener_ = -1;
  std::thread thread_;
};

constexpr char kAgentIdentitiesAnswer = 12;
constexpr char kAgentSignResponse = 14;

// An agent whose one identity has the key type "sk-", a prefix of the "sk-" certificate names,
// and which signs: the signature names its own type, as any agent's does. libssh2_agent_sign
// signs with the identity's key type as the method, as the login's signing callback does. Run in a
// child, as the write past the method's block may land on the inaccessible page.
TEST(Libssh2HostileAgent, KeyTypeStaysInItsBuffer) {
  const std::string key_type = "sk-";
  const std::string identities = std::string(1, kAgentIdentitiesAnswer) + u32(1) +
                                 sshstr(sshstr(key_type) + sshstr(std::string(32, '\0'))) +
                                 sshstr("hostile@agent");
  const std::string signature = std::string(1, kAgentSignResponse) +
                                sshstr(sshstr("ssh-ed25519") + sshstr(std::string(64, '\x01')));
  ScriptedAgent agent({identities, signature});
  const ChildOutcome outcome = run_in_child([&]() -> std::string {
    GuardedHeap heap;
    LIBSSH2_SESSION* session = heap.new_session();
    if (session == nullptr) return "no session\n";
    LIBSSH2_AGENT* client = libssh2_agent_init(session);
    if (client == nullptr) return "no agent\n";
    libssh2_agent_set_identity_path(client, agent.socket_path().c_str());
    std::string report;
    libssh2_agent_publickey* identity = nullptr;
    if (libssh2_agent_connect(client) != 0 || libssh2_agent_list_identities(client) != 0 ||
        libssh2_agent_get_identity(client, &identity, nullptr) != 0) {
      report = "the agent's identity was not listed\n";
    } else {
      const unsigned char data[] = "session identifier and request";
      unsigned char* sig = nullptr;
      std::size_t sig_len = 0;
      if (libssh2_agent_sign(client, identity, &sig, &sig_len, data, sizeof data - 1,
                             key_type.data(), static_cast<unsigned int>(key_type.size())) == 0) {
        libssh2_free(session, sig);
        report = "a signature of another key type was taken\n";
      }
    }
    libssh2_agent_disconnect(client);
    libssh2_agent_free(client);
    libssh2_session_free(session);
    return report + heap.faults(true);
  });
  ASSERT_TRUE(outcome.finished) << "the child crashed or ran past "
                                << std::chrono::seconds(kChildDeadline).count() << " s";
  EXPECT_EQ(outcome.report, "");
}

// ---------------------------------------------------------------------------------------------
// SFTP packets as a server sends them (draft 3).
constexpr char kFxpVersion = 2;
constexpr char kFxpStatus = 101;
constexpr char kFxpHandle = 102;
constexpr char kFxpName = 104;
constexpr std::uint32_t kSftpVersion = 3;

std::string sftp_packet(char type, std::uint32_t id, const std::string& body) {
  return u32(static_cast<std::uint32_t>(5 + body.size())) + type + u32(id) + body;
}
std::string sftp_version() { return u32(5) + kFxpVersion + u32(kSftpVersion); }

struct StreamCase {
  const char* label;
  std::function<std::string()> stream;
  // The SFTP start succeeds, and the first entry of "/" is read (and fails); else the start fails.
  bool lists;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.label; }

const StreamCase kStreamCases[] = {
    // The HANDLE of the opendir (request 0), then a NAME reply to the readdir (request 1) that
    // announces 4 GiB and brings nothing.
    {"HugeNameReply",
     [] {
       return sftp_version() + sftp_packet(kFxpHandle, 0, sshstr("h")) + u32(0xffffffffu) +
              kFxpName + u32(1);
     },
     true},
    // A STATUS no request asked for, then a VERSION too short to hold a type and an id, which ends
    // the SFTP start.
    {"StrayPacketThenShortVersion",
     [] {
       return sftp_packet(kFxpStatus, 77, u32(0) + sshstr("") + sshstr("")) + u32(4) + kFxpVersion +
              std::string(4, '\0');
     },
     false},
};

constexpr long kUnansweredCloseMs = 300;

class Libssh2SftpStream : public testing::TestWithParam<StreamCase> {};

// The stream's listing or start fails, and leaves the heap sound: no block of gigabytes asked for,
// everything freed by the end of the session.
TEST_P(Libssh2SftpStream, HostileRepliesLeaveTheHeapSound) {
  const StreamCase& c = GetParam();
  ScriptServer server(ScriptMode::SftpStream);
  fixtures::write_file(server.root() + "/" + fixtures::kSftpStreamFile, c.stream());
  GuardedHeap heap;
  {
    HandshakenSession session(heap, server.port());
    ASSERT_TRUE(session.ready());
    ASSERT_EQ(
        libssh2_userauth_password(session.get(), fixtures::kScriptUser, fixtures::kScriptPassword),
        0);
    LIBSSH2_SFTP* sftp = libssh2_sftp_init(session.get());
    if (c.lists) {
      ASSERT_NE(sftp, nullptr) << last_error(session.get()) << "\n" << server.log_text();
      LIBSSH2_SFTP_HANDLE* folder = libssh2_sftp_opendir(sftp, "/");
      ASSERT_NE(folder, nullptr);
      char name[256];
      LIBSSH2_SFTP_ATTRIBUTES attrs;
      EXPECT_LT(libssh2_sftp_readdir_ex(folder, name, sizeof name, nullptr, 0, &attrs), 0);
      // Nothing answers the close: it fails at the time-out, which frees the handle as well.
      libssh2_session_set_timeout(session.get(), kUnansweredCloseMs);
      libssh2_sftp_closedir(folder);
      libssh2_sftp_shutdown(sftp);
    } else {
      EXPECT_EQ(sftp, nullptr);
    }
  }
  EXPECT_EQ(heap.faults(true), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, Libssh2SftpStream, testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
