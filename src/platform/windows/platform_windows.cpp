// The platform layer on Windows: Winsock, the local file system through the wide-character API,
// file streams, secret wiping and the wall clock. The library's paths are UTF-8 throughout; every
// call into the file system converts them to UTF-16 first, and names read back are converted to
// UTF-8, so no path depends on the process's code page.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/clock.h"
#include "platform/local_file.h"
#include "platform/local_fs.h"
#include "platform/memory.h"
#include "platform/named_file.h"
#include "platform/network.h"
#include "platform/text_lines.h"

namespace tarnwick::platform {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01; this many of them lie before 1970-01-01.
constexpr int64_t kFiletimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFiletimeTicksPerSecond = 10000000;
constexpr int64_t kFiletimeTicksPerMilli = 10000;

// A UTF-8 path as UTF-16, in a buffer of the call's own; empty when it does not fit or is not
// valid UTF-8 (the call then fails as for a missing file).
class WidePath {
 public:
  explicit WidePath(const char* utf8, const wchar_t* suffix = L"") noexcept {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text_,
                                      static_cast<int>(kCapacity));
    if (n <= 0) {
      text_[0] = L'\0';
      return;
    }
    ok_ = true;
    std::size_t length = static_cast<std::size_t>(n - 1);
    for (const wchar_t* s = suffix; *s != L'\0'; ++s) {
      if (length + 1 >= kCapacity) {
        ok_ = false;
        return;
      }
      text_[length++] = *s;
    }
    text_[length] = L'\0';
  }
  bool ok() const noexcept { return ok_; }
  const wchar_t* get() const noexcept { return text_; }

 private:
  // UTF-8 never takes fewer bytes than UTF-16 units, so any path up to the POSIX PATH_MAX the
  // other platform accepts fits (Windows itself stops at 260 without the \\?\ prefix).
  static constexpr std::size_t kCapacity = 4096 + 8;
  wchar_t text_[kCapacity];
  bool ok_ = false;
};

int64_t filetime_ticks(const FILETIME& t) noexcept {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Whole seconds since the Unix epoch, rounded towards the past like a POSIX st_mtime.
int64_t unix_seconds(const FILETIME& t) noexcept {
  const int64_t ticks = filetime_ticks(t) - kFiletimeUnixEpoch;
  int64_t seconds = ticks / kFiletimeTicksPerSecond;
  if (ticks % kFiletimeTicksPerSecond < 0) --seconds;
  return seconds;
}

bool has_extension(const wchar_t* path, const wchar_t* extension) noexcept {
  const std::size_t n = wcslen(path), e = wcslen(extension);
  return n >= e && _wcsicmp(path + n - e, extension) == 0;
}

// The POSIX mode Windows' attributes amount to, as its own C runtime reports them: readable by
// everyone, writable unless read-only, executable for folders and programs; the same for owner,
// group and others, since Windows has no such classes.
uint32_t mode_from_attributes(DWORD attributes, const wchar_t* path) noexcept {
  constexpr uint32_t kDirectory = 0040000, kRegular = 0100000;
  constexpr uint32_t kReadAll = 0444, kWriteAll = 0222, kExecuteAll = 0111;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  uint32_t mode = (directory ? kDirectory : kRegular) | kReadAll;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) mode |= kWriteAll;
  if (directory || has_extension(path, L".exe") || has_extension(path, L".com") ||
      has_extension(path, L".bat") || has_extension(path, L".cmd"))
    mode |= kExecuteAll;
  return mode;
}

// Starts Winsock once per process; it stays up until the process ends.
bool winsock_ready() noexcept {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

// Frees a getaddrinfo list on every path out of the connect attempt.
class AddressList {
 public:
  AddressList(const char* host, int32_t port) noexcept {
    char port_text[16];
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

// A blocking Winsock connect ignores the send time-out, so the connect runs non-blocking and
// waits for the socket to become writable within the time-out, then turns blocking again.
bool connect_within(SOCKET s, const addrinfo* a, int32_t timeout_ms) noexcept {
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return false;
  if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(0, nullptr, &writable, &failed, &tv) != 1 || !FD_ISSET(s, &writable)) return false;
  }
  u_long blocking = 0;
  return ioctlsocket(s, FIONBIO, &blocking) == 0;
}

}  // namespace

// ---- network -----------------------------------------------------------------------------------

ConnectResult connect_tcp(const char* host, int32_t port, int32_t timeout_ms,
                          SocketHandle& out) noexcept {
  out = kNoSocket;
  if (!winsock_ready()) return ConnectResult::Unreachable;
  AddressList addresses(host, port);
  if (addresses.first() == nullptr) return ConnectResult::Unresolved;
  const DWORD timeout = static_cast<DWORD>(timeout_ms);
  const BOOL no_delay = TRUE;
  for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // SSH sends many small packets that wait on an answer (the handshake, every SFTP request):
    // with Nagle's algorithm each would wait for a delayed ACK first.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
    if (connect_within(s, a, timeout_ms)) {
      out = static_cast<SocketHandle>(s);
      return ConnectResult::Connected;
    }
    closesocket(s);
  }
  return ConnectResult::Unreachable;
}

// Windows has no TCP_QUICKACK; libssh2's own receive also maps Winsock's errors.
Receive answer_acknowledging_receive() noexcept { return nullptr; }

void stop_socket(SocketHandle handle) noexcept {
  if (handle != kNoSocket) shutdown(static_cast<SOCKET>(handle), SD_BOTH);
}

bool wait_socket(SocketHandle handle, bool readable, bool writable, int32_t timeout_ms) noexcept {
  WSAPOLLFD entry{static_cast<SOCKET>(handle),
                  static_cast<SHORT>((readable ? POLLRDNORM : 0) | (writable ? POLLWRNORM : 0)), 0};
  return WSAPoll(&entry, 1, timeout_ms) > 0;
}

void close_socket(SocketHandle handle) noexcept {
  if (handle != kNoSocket) closesocket(static_cast<SOCKET>(handle));
}

// ---- local file system -------------------------------------------------------------------------

bool local_status(const char* path, LocalStatus& out) noexcept {
  const WidePath wide(path);
  if (!wide.ok()) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.get(), GetFileExInfoStandard, &data)) return false;
  DWORD attributes = data.dwFileAttributes;
  FILETIME written = data.ftLastWriteTime;
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: describe what it points to, as stat does; a dangling one has no status.
    HANDLE target =
        CreateFileW(wide.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(target, &info) != 0;
    CloseHandle(target);
    if (!known) return false;
    attributes = info.dwFileAttributes;
    written = info.ftLastWriteTime;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out = LocalStatus{mode_from_attributes(attributes, wide.get()),
                    directory ? 0 : static_cast<int64_t>(size), unix_seconds(written), 0, 0};
  return true;
}

LocalKind local_kind(const char* path) noexcept {
  const WidePath wide(path);
  if (!wide.ok()) return LocalKind::Missing;
  const DWORD attributes = GetFileAttributesW(wide.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LocalKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return LocalKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return LocalKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return LocalKind::Other;
  return LocalKind::File;
}

bool make_local_folder(const char* path) noexcept {
  const WidePath wide(path);
  if (!wide.ok()) return false;
  if (CreateDirectoryW(wide.get(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && local_kind(path) == LocalKind::Folder;
}

bool local_folder_id(const char* path, LocalFolderId& out) noexcept {
  const WidePath wide(path);
  if (!wide.ok()) return false;
  HANDLE folder = CreateFileW(wide.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(folder, &info) != 0;
  CloseHandle(folder);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  out = {info.dwVolumeSerialNumber,
         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

namespace {

// One open folder search and the current name in UTF-8. FindFirstFileW already yields the first
// name, so it waits in find_data until next() asks for it.
struct FolderSearch {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW find_data;
  bool first_pending = true;
  // A name of at most MAX_PATH UTF-16 units takes at most three UTF-8 bytes per unit.
  char name[MAX_PATH * 3 + 1];
};

}  // namespace

LocalFolder::LocalFolder(const char* path) noexcept : handle_(nullptr) {
  // The wildcard gets a separator only where the path lacks one: "/", "C:\" and "C:/" search the
  // drive's root, and so does "C:", whose entries the listing joins as "C:/name".
  const std::size_t length = std::strlen(path);
  const bool ends_in_separator =
      length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\');
  const WidePath pattern(path, ends_in_separator ? L"*" : L"\\*");
  if (!pattern.ok()) return;
  auto* search = new (std::nothrow) FolderSearch;
  if (search == nullptr) return;
  search->handle = FindFirstFileW(pattern.get(), &search->find_data);
  if (search->handle == INVALID_HANDLE_VALUE) {
    delete search;
    return;
  }
  handle_ = search;
}

LocalFolder::~LocalFolder() {
  auto* search = static_cast<FolderSearch*>(handle_);
  if (search == nullptr) return;
  FindClose(search->handle);
  delete search;
}

const char* LocalFolder::next() noexcept {
  auto* search = static_cast<FolderSearch*>(handle_);
  for (;;) {
    if (search->first_pending) {
      search->first_pending = false;
    } else if (!FindNextFileW(search->handle, &search->find_data)) {
      return nullptr;
    }
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, search->find_data.cFileName, -1,
                            search->name, sizeof search->name, nullptr, nullptr) > 0)
      return search->name;
    // A name that is not valid UTF-16 (an unpaired surrogate) has no UTF-8 form: passed over.
  }
}

// ---- local files -------------------------------------------------------------------------------

namespace {

// The inverse of unix_seconds.
FILETIME file_time(int64_t seconds) noexcept {
  const auto ticks = static_cast<uint64_t>(seconds * kFiletimeTicksPerSecond + kFiletimeUnixEpoch);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The times only: Windows has no permission bits beyond read-only, and a read-only bit set on a
// file still open for writing would only take effect once it is closed.
bool set_times_of(HANDLE handle, const FileAttributes& attributes) noexcept {
  const FILETIME access = file_time(attributes.atime);
  const FILETIME write = file_time(attributes.mtime);
  return SetFileTime(handle, nullptr, &access, &write) != 0;
}

}  // namespace

// Windows has no FIFOs in the file system, and opening a file here never waits; what is checked is
// the type, so a device ("CON", "NUL") or a pipe is never read as a whole file.
NamedOpen open_named_file(const char* path, const NamedFileRule& rule, std::FILE** out,
                          int64_t* size) noexcept {
  *out = nullptr;
  const WidePath wide(path);
  // Not "missing": a known_hosts path that cannot be named must not read as an empty file.
  if (!wide.ok()) return NamedOpen::Failed;
  const bool writing = rule.use == NamedUse::Destination;
  const bool resuming = rule.use == NamedUse::Resumed;
  // Not inherited, as the session's socket is not, so a program the host starts gets neither.
  const int access = resuming ? _O_RDWR : writing ? _O_WRONLY | _O_CREAT | _O_TRUNC : _O_RDONLY;
  const int fd = _wopen(wide.get(), access | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    if (errno != ENOENT) return NamedOpen::Failed;
    return GetFileAttributesW(wide.get()) == INVALID_FILE_ATTRIBUTES ? NamedOpen::Missing
                                                                     : NamedOpen::Failed;
  }
  struct _stat64 status;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  NamedOpen result = NamedOpen::Opened;
  const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  if (_fstat64(fd, &status) != 0) {
    result = NamedOpen::Failed;
  } else if ((status.st_mode & _S_IFMT) == _S_IFDIR) {
    result = NamedOpen::WrongType;
  } else if (resuming && (!on_disk || (status.st_mode & _S_IFMT) != _S_IFREG)) {
    result = NamedOpen::WrongType;
  } else if (rule.use == NamedUse::WholeFile) {
    if (!on_disk || (status.st_mode & _S_IFMT) != _S_IFREG) {
      result = NamedOpen::WrongType;
    } else if (status.st_size > rule.max_bytes) {
      result = NamedOpen::TooLarge;
    }
  }
  if (result == NamedOpen::Opened) *out = _fdopen(fd, resuming ? "r+b" : writing ? "wb" : "rb");
  if (*out == nullptr) {
    _close(fd);
    return result == NamedOpen::Opened ? NamedOpen::Failed : result;
  }
  if (size != nullptr) {
    *size = on_disk && (status.st_mode & _S_IFMT) == _S_IFREG ? static_cast<int64_t>(status.st_size)
                                                              : 0;
  }
  return NamedOpen::Opened;
}

namespace {

// The volume and file number of an open regular file on disk; false for anything else.
bool regular_file_identity(HANDLE handle, uint64_t& volume, uint64_t& file) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    return false;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  volume = info.dwVolumeSerialNumber;
  file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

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
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
  written_regular_ = regular_file_identity(handle, written_device_, written_file_);
}

bool LocalFile::seek_to(int64_t offset) noexcept { return _fseeki64(file_, offset, SEEK_SET) == 0; }

// Windows keeps only the owner's write bit of the nine: it is read as 0644 or 0444.
bool LocalFile::attributes(FileAttributes& out) const noexcept {
  struct _stat64 status;
  if (_fstat64(_fileno(file_), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    return false;
  }
  out = {static_cast<int64_t>(status.st_atime), static_cast<int64_t>(status.st_mtime),
         (status.st_mode & _S_IWRITE) != 0 ? 0644u : 0444u};
  return true;
}

bool LocalFile::set_attributes(const FileAttributes& attributes) noexcept {
  return is_regular_file() &&
         set_times_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), attributes);
}

bool local_attributes(const char* path, FileAttributes& out) noexcept {
  const WidePath wide(path);
  if (!wide.ok()) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.get(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  out = {unix_seconds(data.ftLastAccessTime), unix_seconds(data.ftLastWriteTime),
         (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0644u};
  return true;
}

// The path itself, never what a link or junction there points to.
bool set_local_attributes(const char* path, const FileAttributes& attributes) noexcept {
  const WidePath wide(path);
  if (!wide.ok()) return false;
  const HANDLE named = CreateFileW(
      wide.get(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain = GetFileType(named) == FILE_TYPE_DISK &&
                     GetFileInformationByHandle(named, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  const bool done = plain && set_times_of(named, attributes);
  CloseHandle(named);
  return done;
}

void LocalFile::remove_if_still_ours(const char* path) const noexcept {
  if (!written_regular_) return;
  const WidePath wide(path);
  if (!wide.ok()) return;
  // The path itself, not what a link or junction there points to.
  const HANDLE named = CreateFileW(
      wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return;
  uint64_t volume = 0;
  uint64_t file = 0;
  const bool same = regular_file_identity(named, volume, file) && volume == written_device_ &&
                    file == written_file_;
  CloseHandle(named);
  if (same) DeleteFileW(wide.get());
}

// The 64-bit seek and tell: long is 32 bits on Windows, so fseek/ftell stop at 2 GiB.
int64_t LocalFile::measure() noexcept {
  if (_fseeki64(file_, 0, SEEK_END) != 0) return 0;
  const int64_t end = _ftelli64(file_);
  std::rewind(file_);
  return end > 0 ? end : 0;
}

bool LocalFile::seek(int64_t offset) noexcept { return _fseeki64(file_, offset, SEEK_SET) == 0; }

bool LocalFile::truncate(int64_t length) noexcept { return _chsize_s(_fileno(file_), length) == 0; }

bool LocalFile::is_regular_file() const noexcept {
  struct _stat64 status;
  return _fstat64(_fileno(file_), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

// ---- text files kept by the user ----------------------------------------------------------------

// Windows has no permission bits to keep or set; create_mode only says whether to create.
bool append_to_text_file(const char* path, const char* text, std::size_t count,
                         unsigned /*create_mode*/) noexcept {
  const WidePath wide(path);
  if (!wide.ok()) return false;
  constexpr int kAppend = _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT;
  // Created only when missing, and then known to be ours: a failed first line removes it again.
  bool created = false;
  int fd = _wopen(wide.get(), kAppend);
  if (fd < 0 && errno == ENOENT) {
    fd = _wopen(wide.get(), kAppend | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    created = fd >= 0;
  }
  if (fd < 0) return false;
  struct _stat64 status;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) != FILE_TYPE_DISK || _fstat64(fd, &status) != 0 ||
      (status.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return false;
  }
  // A full disk takes part of the line; the part is cut off again, or it would read as a damaged
  // entry.
  const int written = _write(fd, text, static_cast<unsigned>(count));
  const bool whole = written == static_cast<int>(count);
  if (!whole && written > 0 && !created) (void)_chsize_s(fd, status.st_size);
  const bool closed = _close(fd) == 0;
  if (!whole && created) DeleteFileW(wide.get());
  return whole && closed;
}

// ---- secrets and clock -------------------------------------------------------------------------

void wipe_secret(void* buffer, std::size_t size) noexcept { SecureZeroMemory(buffer, size); }

std::size_t heap_block_size(void* block) noexcept { return _msize(block); }

int64_t now_ms() noexcept {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const int64_t ticks = filetime_ticks(now) - kFiletimeUnixEpoch;
  return ticks / kFiletimeTicksPerMilli;
}

void sleep_ms(int32_t ms) noexcept {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

}  // namespace tarnwick::platform
