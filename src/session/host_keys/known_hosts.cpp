#include "session/host_keys/known_hosts.h"

#include <cstdio>
#include <cstring>

#include "platform/text_lines.h"
#include "session/host_keys/host_key_text.h"

namespace tarnwick {

namespace {

constexpr int32_t kStandardSshPort = 22;
constexpr const char kRevokedMarker[] = "@revoked";
constexpr const char kAnyHost[] = "*";
constexpr unsigned kNewFileMode = 0600;
constexpr int kPlainRawKey = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
// A raw key no real entry can hold: checking it tells only whether the host has keys of a type.
constexpr char kProbeKey[] = {0};
// base64 of the 20-byte salt and of the 20-byte HMAC-SHA1 of a hashed name.
constexpr std::size_t kHashFieldCapacity = 32;

const char* skip_blanks(const char* p) noexcept {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

const char* field_end(const char* p) noexcept {
  while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  return p;
}

bool field_is(const char* start, const char* end, const char* word) noexcept {
  const std::size_t n = std::strlen(word);
  return static_cast<std::size_t>(end - start) == n && std::memcmp(start, word, n) == 0;
}

// Only lines whose key type we can check count as entries; others are passed over.
bool names_known_kind(const char* start) noexcept {
  const char* end = field_end(start);
  std::size_t count = 0;
  const HostKeyKind* kinds = host_key_kinds(&count);
  for (std::size_t i = 0; i < count; ++i)
    if (field_is(start, end, kinds[i].name)) return true;
  return false;
}

bool lists_any_host(const char* start, const char* end) noexcept {
  for (const char* p = start; p < end;) {
    const char* comma = p;
    while (comma < end && *comma != ',') ++comma;
    if (field_is(p, comma, kAnyHost)) return true;
    p = comma + 1;
  }
  return false;
}

// libssh2 keeps a carriage return as part of the key, which would make a CRLF file's keys all
// look changed.
void cut_line_end(char* line) noexcept {
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

int read_entry(LIBSSH2_KNOWNHOSTS* into, const char* line) noexcept {
  return libssh2_knownhost_readline(into, line, std::strlen(line), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
}

}  // namespace

KnownHostsFile::~KnownHostsFile() {
  if (known_ != nullptr) libssh2_knownhost_free(known_);
  if (revoked_ != nullptr) libssh2_knownhost_free(revoked_);
  if (allocator_ != nullptr) libssh2_session_free(allocator_);
}

KnownHostsLoad KnownHostsFile::load(const char* path, const char* host, int32_t port) noexcept {
  // OpenSSH compares host names in lower case and writes "[host]:port" for other ports.
  char lower[kHostCapacity];
  std::size_t i = 0;
  for (; host[i] != '\0' && i + 1 < sizeof lower; ++i)
    lower[i] =
        (host[i] >= 'A' && host[i] <= 'Z') ? static_cast<char>(host[i] - 'A' + 'a') : host[i];
  lower[i] = '\0';
  if (port == kStandardSshPort) {
    std::snprintf(name_, sizeof name_, "%s", lower);
  } else {
    std::snprintf(name_, sizeof name_, "[%s]:%d", lower, port);
  }

  allocator_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (allocator_ == nullptr) return KnownHostsLoad::OutOfMemory;
  known_ = libssh2_knownhost_init(allocator_);
  revoked_ = libssh2_knownhost_init(allocator_);
  if (known_ == nullptr || revoked_ == nullptr) return KnownHostsLoad::OutOfMemory;

  platform::TextLineReader reader;
  switch (reader.open(path, kMaxKnownHostsFileBytes)) {
    case platform::TextFileOpen::Opened:
      break;
    case platform::TextFileOpen::Missing:
      return KnownHostsLoad::Loaded;
    case platform::TextFileOpen::Unreadable:
      return KnownHostsLoad::Unreadable;
  }
  int entries = 0;
  int passed_over = 0;
  char line[kKnownHostsLineCapacity];
  bool passed_over_line = false;
  while (reader.next(line, sizeof line, &passed_over_line)) {
    if (passed_over_line) {
      ++passed_over;
      continue;
    }
    cut_line_end(line);
    const char* p = skip_blanks(line);
    if (*p == '\0' || *p == '#') continue;
    if (add_line(p)) {
      ++entries;
    } else {
      ++passed_over;
    }
  }
  if (reader.failed()) return KnownHostsLoad::Unreadable;
  ends_with_newline_ = reader.ends_with_newline();
  return entries == 0 && passed_over > 0 ? KnownHostsLoad::Malformed : KnownHostsLoad::Loaded;
}

// One line without leading blanks; true when it was taken as an entry.
bool KnownHostsFile::add_line(const char* line) noexcept {
  if (*line != '@') {
    return names_known_kind(skip_blanks(field_end(line))) && read_entry(known_, line) == 0;
  }
  const char* marker_end = field_end(line);
  // "@cert-authority" lines name keys that sign host certificates, which this library does not
  // use; they are neither entries nor faults.
  if (!field_is(line, marker_end, kRevokedMarker)) return true;
  const char* hosts = skip_blanks(marker_end);
  const char* hosts_end = field_end(hosts);
  const char* key = skip_blanks(hosts_end);
  if (!names_known_kind(key)) return false;
  if (!lists_any_host(hosts, hosts_end)) return read_entry(revoked_, hosts) == 0;
  // libssh2 matches no patterns, so a key revoked for every host is filed under this one.
  char entry[kKnownHostsLineCapacity + kKnownHostNameCapacity];
  std::snprintf(entry, sizeof entry, "%s %s", name_, key);
  return read_entry(revoked_, entry) == 0;
}

bool KnownHostsFile::listed_with(const HostKeyKind& kind) noexcept {
  const int r = libssh2_knownhost_checkp(known_, name_, -1, kProbeKey, sizeof kProbeKey,
                                         kPlainRawKey | kind.known_host_type, nullptr);
  return r == LIBSSH2_KNOWNHOST_CHECK_MATCH || r == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
}

void KnownHostsFile::preferred_methods(LIBSSH2_SESSION* session, char* out,
                                       std::size_t capacity) noexcept {
  out[0] = '\0';
  std::size_t count = 0;
  const HostKeyKind* kinds = host_key_kinds(&count);
  bool listed[8] = {};
  static_assert(sizeof listed / sizeof listed[0] >= 6, "one flag per host-key kind");
  bool any = false;
  for (std::size_t i = 0; i < count && i < sizeof listed; ++i) {
    listed[i] = listed_with(kinds[i]);
    any = any || listed[i];
  }
  if (!any) return;

  const char** methods = nullptr;
  const int n = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &methods);
  if (n <= 0) return;
  std::size_t used = 0;
  auto add = [&](const char* method) {
    const std::size_t len = std::strlen(method);
    if (used + len + 2 > capacity) return;  // left out whole rather than cut
    if (used > 0) out[used++] = ',';
    std::memcpy(out + used, method, len + 1);
    used += len;
  };
  auto signs_with_listed = [&](const char* method) {
    for (std::size_t i = 0; i < count && i < sizeof listed; ++i)
      if (listed[i] && signs_with(kinds[i], method)) return true;
    return false;
  };
  for (int k = 0; k < n; ++k)
    if (signs_with_listed(methods[k])) add(methods[k]);
  for (int k = 0; k < n; ++k)
    if (!signs_with_listed(methods[k])) add(methods[k]);
  libssh2_free(session, methods);
}

KnownHostStatus KnownHostsFile::check(const char* key, std::size_t length,
                                      const HostKeyKind& kind) noexcept {
  const int mask = kPlainRawKey | kind.known_host_type;
  if (libssh2_knownhost_checkp(revoked_, name_, -1, key, length, mask, nullptr) ==
      LIBSSH2_KNOWNHOST_CHECK_MATCH)
    return KnownHostStatus::Revoked;
  switch (libssh2_knownhost_checkp(known_, name_, -1, key, length, mask, nullptr)) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
      return KnownHostStatus::Match;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
      return KnownHostStatus::Changed;
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
      return KnownHostStatus::Unknown;
    default:
      return KnownHostStatus::CheckFailed;
  }
}

bool KnownHostsFile::append(const char* path, const char* key, std::size_t length,
                            const HostKeyKind& kind, bool hashed) noexcept {
  const int key_mask = LIBSSH2_KNOWNHOST_KEYENC_RAW | kind.known_host_type;
  libssh2_knownhost* entry = nullptr;
  int added;
  if (hashed) {
    char salt[kHashFieldCapacity];
    char hash[kHashFieldCapacity];
    if (!hash_host_name(name_, salt, sizeof salt, hash, sizeof hash)) return false;
    added = libssh2_knownhost_addc(known_, hash, salt, key, length, nullptr, 0,
                                   LIBSSH2_KNOWNHOST_TYPE_SHA1 | key_mask, &entry);
  } else {
    added = libssh2_knownhost_addc(known_, name_, nullptr, key, length, nullptr, 0,
                                   LIBSSH2_KNOWNHOST_TYPE_PLAIN | key_mask, &entry);
  }
  if (added != 0) return false;

  // A file whose last line has no newline gets one first, or the two lines would run together.
  char line[kKnownHostsLineCapacity];
  const std::size_t start = ends_with_newline_ ? 0 : 1;
  line[0] = '\n';
  std::size_t written = 0;
  if (libssh2_knownhost_writeline(known_, entry, line + start, sizeof line - start, &written,
                                  LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
    return false;
  return platform::append_to_text_file(path, line, start + written, kNewFileMode);
}

}  // namespace tarnwick
