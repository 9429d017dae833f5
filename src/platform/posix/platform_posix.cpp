// The platform layer on POSIX systems: sockets and name resolution, the local file system, file
// streams, secret wiping and the wall clock. Every other unit reaches the operating system only
// through the interfaces this file implements.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/local_file.h"
#include "platform/local_fs.h"
#include "platform/memory.h"
#include "platform/network.h"

namespace tarnwick::platform {

// ---- network -----------------------------------------------------------------------------------

namespace {

constexpr int kMillisPerSecond = 1000;
constexpr int kMicrosPerMilli = 1000;
constexpr long kNanosPerMilli = 1000000;
constexpr std::size_t kPortTextCapacity = 16;

// Frees a getaddrinfo list on every path out of the connect attempt.
class AddressList {
 public:
  AddressList(const char* host, int32_t port) noexcept {
    char port_text[kPortTextCapacity];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port_text, &hints, &list_) != 0) list_ = nullptr;
  }
  ~AddressList() {
    if (list_ != nullptr) freeaddrinfo(list_);
  }
  const addrinfo* first() const noexcept { return list_; }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

 private:
  addrinfo* list_ = nullptr;
};

}  // namespace

// The send time-out also bounds a blocking connect on Linux, so one pair of options serves both.
ConnectResult connect_tcp(const char* host, int32_t port, int32_t timeout_ms,
                          SocketHandle& out) noexcept {
  out = kNoSocket;
  AddressList addresses(host, port);
  if (addresses.first() == nullptr) return ConnectResult::Unresolved;
  timeval tv{};
  tv.tv_sec = timeout_ms / kMillisPerSecond;
  tv.tv_usec = (timeout_ms % kMillisPerSecond) * kMicrosPerMilli;
  for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // SSH sends many small packets that wait on an answer (the handshake, every SFTP request):
    // with Nagle's algorithm each would wait for a delayed ACK first.
    const int no_delay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      out = fd;
      return ConnectResult::Connected;
    }
    close(fd);
  }
  return ConnectResult::Unreachable;
}

#ifdef TCP_QUICKACK
namespace {

// Bulk data arrives in reads of many kilobytes; the answers that a held ACK stalls are smaller.
constexpr std::size_t kShortReadBytes = 4096;

// The socket whose last read was short and acknowledged at once, with no empty read since: its
// next short read is more of the same arrival, whose ACK went with the first. libssh2 reads the
// server's banner a byte at a time, which was a system call per byte. An empty read (the
// arrival drained), a bulk read, a read on another socket or the socket's close ends it. One for
// the process (a thread_local would make the library need the dynamic loader): sessions read
// on several threads at once only cost each other a call now and then, never an ACK.
std::atomic<int> acknowledged_fd{-1};

std::ptrdiff_t receive_acknowledging(SocketHandle handle, void* buffer, std::size_t length,
                                     int flags) noexcept {
  const int fd = static_cast<int>(handle);
  const ssize_t got = recv(fd, buffer, length, flags);
  if (got < 0) {
    acknowledged_fd.store(-1, std::memory_order_relaxed);
    return errno == EINTR ? -EAGAIN : -errno;
  }
  if (got == 0 || static_cast<std::size_t>(got) >= kShortReadBytes) {
    acknowledged_fd.store(-1, std::memory_order_relaxed);
  } else if (acknowledged_fd.load(std::memory_order_relaxed) != fd) {
    // Not a lasting setting: the kernel drops back to delayed ACKs on its own, so it is renewed.
    const int quick = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
    acknowledged_fd.store(fd, std::memory_order_relaxed);
  }
  return got;
}

}  // namespace

Receive answer_acknowledging_receive() noexcept { return &receive_acknowledging; }
#else
Receive answer_acknowledging_receive() noexcept { return nullptr; }
#endif

bool wait_socket(SocketHandle handle, bool readable, bool writable, int32_t timeout_ms) noexcept {
  pollfd entry{static_cast<int>(handle),
               static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
  int rc;
  do {
    rc = poll(&entry, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

void stop_socket(SocketHandle handle) noexcept {
  if (handle != kNoSocket) shutdown(static_cast<int>(handle), SHUT_RDWR);
}

void close_socket(SocketHandle handle) noexcept {
  if (handle == kNoSocket) return;
#ifdef TCP_QUICKACK
  // The next socket may get the same number, and its first answer needs its quick ACK.
  int closing = static_cast<int>(handle);
  acknowledged_fd.compare_exchange_strong(closing, -1, std::memory_order_relaxed);
#endif
  close(static_cast<int>(handle));
}

// ---- local file system -------------------------------------------------------------------------

bool local_status(const char* path, LocalStatus& out) noexcept {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  out = LocalStatus{static_cast<uint32_t>(status.st_mode), static_cast<int64_t>(status.st_size),
                    static_cast<int64_t>(status.st_mtime), static_cast<uint32_t>(status.st_uid),
                    static_cast<uint32_t>(status.st_gid)};
  return true;
}

LocalKind local_kind(const char* path) noexcept {
  struct stat status;
  if (lstat(path, &status) != 0) return LocalKind::Missing;
  if (S_ISLNK(status.st_mode)) return LocalKind::Link;
  if (S_ISDIR(status.st_mode)) return LocalKind::Folder;
  if (S_ISREG(status.st_mode)) return LocalKind::File;
  return LocalKind::Other;
}

namespace {

bool is_file_or_folder(const struct stat& status) noexcept {
  return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

// Both are tried, so a refused mode still leaves the times set.
bool set_attributes_of(int fd, const FileAttributes& attributes) noexcept {
  const timespec times[2] = {{static_cast<time_t>(attributes.atime), 0},
                             {static_cast<time_t>(attributes.mtime), 0}};
  const bool timed = futimens(fd, times) == 0;
  const bool moded = fchmod(fd, static_cast<mode_t>(attributes.permissions)) == 0;
  return timed && moded;
}

}  // namespace

bool local_attributes(const char* path, FileAttributes& out) noexcept {
  struct stat status;
  if (lstat(path, &status) != 0 || !is_file_or_folder(status)) return false;
  out = {static_cast<int64_t>(status.st_atime), static_cast<int64_t>(status.st_mtime),
         static_cast<uint32_t>(status.st_mode & 07777)};
  return true;
}

bool set_local_attributes(const char* path, const FileAttributes& attributes) noexcept {
  // Looked at by name first, so no FIFO or device is opened; then opened without following a
  // link, and checked again, so the changes are about the file that was looked at.
  struct stat status;
  if (lstat(path, &status) != 0 || !is_file_or_folder(status)) return false;
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const bool done =
      fstat(fd, &status) == 0 && is_file_or_folder(status) && set_attributes_of(fd, attributes);
  close(fd);
  return done;
}

bool make_local_folder(const char* path) noexcept {
  constexpr mode_t kNewFolderMode = 0755;
  if (mkdir(path, kNewFolderMode) == 0) return true;
  return errno == EEXIST && local_kind(path) == LocalKind::Folder;
}

bool local_folder_id(const char* path, LocalFolderId& out) noexcept {
  struct stat status;
  if (lstat(path, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  out = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}

LocalFolder::LocalFolder(const char* path) noexcept : handle_(opendir(path)) {}

LocalFolder::~LocalFolder() {
  if (handle_ != nullptr) closedir(static_cast<DIR*>(handle_));
}

const char* LocalFolder::next() noexcept {
  const dirent* entry = readdir(static_cast<DIR*>(handle_));
  return entry != nullptr ? entry->d_name : nullptr;
}

// ---- local files -------------------------------------------------------------------------------

// Unbuffered, as open_for_reading's streams are.
bool LocalFile::open_for_writing(const char* path, int32_t timeout_ms) noexcept {
  if (open_named_file(path, {NamedUse::Destination, 0, timeout_ms}, &file_) != NamedOpen::Opened) {
    return false;
  }
  note_written();
  return true;
}

NamedOpen LocalFile::open_for_resuming(const char* path, int64_t& size) noexcept {
  const NamedOpen opened = open_named_file(path, {NamedUse::Resumed, 0, 0}, &file_, &size);
  if (opened == NamedOpen::Opened) note_written();
  return opened;
}

void LocalFile::note_written() noexcept {
  std::setvbuf(file_, nullptr, _IONBF, 0);
  struct stat status;
  written_regular_ = fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode);
  if (written_regular_) {
    written_device_ = static_cast<uint64_t>(status.st_dev);
    written_file_ = static_cast<uint64_t>(status.st_ino);
  }
}

bool LocalFile::seek_to(int64_t offset) noexcept {
  return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool LocalFile::attributes(FileAttributes& out) const noexcept {
  struct stat status;
  if (fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  out = {static_cast<int64_t>(status.st_atime), static_cast<int64_t>(status.st_mtime),
         static_cast<uint32_t>(status.st_mode & 07777)};
  return true;
}

bool LocalFile::set_attributes(const FileAttributes& attributes) noexcept {
  return is_regular_file() && set_attributes_of(fileno(file_), attributes);
}

void LocalFile::remove_if_still_ours(const char* path) const noexcept {
  if (!written_regular_) return;
  struct stat status;
  if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (static_cast<uint64_t>(status.st_dev) != written_device_ ||
      static_cast<uint64_t>(status.st_ino) != written_file_) {
    return;
  }
  std::remove(path);
}

int64_t LocalFile::measure() noexcept {
  if (std::fseek(file_, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file_);
  std::rewind(file_);
  return end > 0 ? end : 0;
}

bool LocalFile::seek(int64_t offset) noexcept {
  return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool LocalFile::truncate(int64_t length) noexcept {
  return ftruncate(fileno(file_), static_cast<off_t>(length)) == 0;
}

bool LocalFile::is_regular_file() const noexcept {
  struct stat status;
  return fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode);
}

// ---- secrets and clock -------------------------------------------------------------------------

void wipe_secret(void* buffer, std::size_t size) noexcept { explicit_bzero(buffer, size); }

std::size_t heap_block_size(void* block) noexcept { return malloc_usable_size(block); }

// The clock's status is deliberately not examined: CLOCK_REALTIME cannot fail on the systems we
// run on, and a zeroed value only skews a figure.
int64_t now_ms() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int32_t ms) noexcept {
  if (ms <= 0) return;
  timespec wait{ms / kMillisPerSecond, static_cast<long>(ms % kMillisPerSecond) * kNanosPerMilli};
  // A signal cuts the wait short: the rest is waited for.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace tarnwick::platform
