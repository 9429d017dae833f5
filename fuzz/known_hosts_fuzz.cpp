// A known_hosts file on arbitrary bytes, both as the library reads it and line by line as
// libssh2_knownhost_readline parses it, then written back by libssh2_knownhost_writeline.
//
// The library's reading is checked against one rule: a line holding a NUL is passed over alone.
// So the file, and the same file with every such line taken out, give the same answer for every
// host-key check of the probe key (the ed25519 key of the seeds) at port 22 and at another port.
#include <sys/mman.h>
#include <unistd.h>

#include <libssh2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/capacities.h"
#include "fuzz_check.h"
#include "session/host_keys/host_key_types.h"
#include "session/host_keys/known_hosts.h"

namespace {

using tarnwick::KnownHostsFile;
using tarnwick::KnownHostsLoad;
using tarnwick::KnownHostStatus;

constexpr const char kHost[] = "fuzz.example";
constexpr int32_t kPorts[] = {22, 2222};
// The wire blob of the seeds' ed25519 key (base64 AAAAC3NzaC1lZDI1NTE5AAAAIMDrwd7F8nK+...).
constexpr unsigned char kProbeKey[] = {
    0x00, 0x00, 0x00, 0x0b, 's',  's',  'h',  '-',  'e',  'd',  '2',  '5',  '5',
    '1',  '9',  0x00, 0x00, 0x00, 0x20, 0xc0, 0xeb, 0xc1, 0xde, 0xc5, 0xf2, 0x72,
    0xbe, 0x49, 0x0c, 0x5f, 0xe1, 0x27, 0xe3, 0xde, 0xb5, 0x42, 0x5b, 0x29, 0xf1,
    0x2b, 0x04, 0xb6, 0x5d, 0xe8, 0x17, 0x02, 0xb4, 0x3b, 0xc1, 0xe6, 0x4f};
// Enough for any entry writeline gives back for a line the reader took.
constexpr std::size_t kWrittenCapacity = tarnwick::kKnownHostsLineCapacity * 2;

// The file the library reads: an anonymous one, rewritten for each input, named by /proc.
struct ScratchFile {
  int fd = memfd_create("known_hosts", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void write(std::string_view bytes) const {
    fuzz::check(ftruncate(fd, 0) == 0 &&
                    pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
                "the scratch file takes the input");
  }
};

// Every check the library makes with the probe key, for each key kind and port; empty when the
// file could not be read at all.
std::vector<KnownHostStatus> checks(const ScratchFile& file, std::string_view bytes) {
  file.write(bytes);
  std::vector<KnownHostStatus> results;
  std::size_t count = 0;
  const tarnwick::HostKeyKind* kinds = tarnwick::host_key_kinds(&count);
  for (const int32_t port : kPorts) {
    KnownHostsFile known;
    const KnownHostsLoad load = known.load(file.path.c_str(), kHost, port);
    if (load == KnownHostsLoad::Unreadable || load == KnownHostsLoad::OutOfMemory) return {};
    for (std::size_t i = 0; i < count; ++i) {
      results.push_back(
          known.check(reinterpret_cast<const char*>(kProbeKey), sizeof kProbeKey, kinds[i]));
    }
  }
  return results;
}

std::vector<std::string_view> lines_of(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return lines;
}

// libssh2's own parser on each line as the library hands it one (no newline, NUL-terminated, in
// an allocation of its own so that a read past it is reported), and its writer on what it took.
void libssh2_round_trip(const std::vector<std::string_view>& lines) {
  LIBSSH2_SESSION* session = libssh2_session_init();
  if (session == nullptr) return;
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  if (hosts != nullptr) {
    for (std::string_view line : lines) {
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      const std::string copy(line);
      libssh2_knownhost_readline(hosts, copy.c_str(), copy.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    struct libssh2_knownhost* entry = nullptr;
    struct libssh2_knownhost* previous = nullptr;
    std::vector<char> written(kWrittenCapacity);
    while (libssh2_knownhost_get(hosts, &entry, previous) == 0) {
      std::size_t length = 0;
      libssh2_knownhost_writeline(hosts, entry, written.data(), written.size(), &length,
                                  LIBSSH2_KNOWNHOST_FILE_OPENSSH);
      previous = entry;
    }
    libssh2_knownhost_free(hosts);
  }
  libssh2_session_free(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const ScratchFile file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = lines_of(bytes);
  libssh2_round_trip(lines);

  std::string without_nul_lines;
  for (const std::string_view line : lines) {
    if (line.find('\0') == std::string_view::npos) without_nul_lines += line;
  }
  const std::vector<KnownHostStatus> as_given = checks(file, bytes);
  if (without_nul_lines.size() == bytes.size()) return 0;
  const std::vector<KnownHostStatus> as_cleaned = checks(file, without_nul_lines);
  fuzz::check(as_given == as_cleaned, "a line holding a NUL is passed over alone");
  return 0;
}
