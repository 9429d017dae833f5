// Fixed capacities of every buffer the library owns. They are part of the interface: they bound
// what a host can receive, so they live here, in one place, and nowhere else.
#pragma once

#include <cstddef>

namespace tarnwick {

// Result buffers (Part of the ABI: a host may rely on these bounds).
inline constexpr std::size_t kErrorCapacity = 512;    // g_error: 511 bytes of message + NUL
inline constexpr std::size_t kInfoCapacity = 2048;    // g_info: session description, progress
inline constexpr std::size_t kJsonCapacity = 524288;  // g_json, g_json2: arrays and stat object
inline constexpr std::size_t kPathCapacity = 1024;    // g_path: realpath result

// Session state texts.
inline constexpr std::size_t kHostCapacity = 256;
inline constexpr std::size_t kUserCapacity = 256;
inline constexpr std::size_t kBannerCapacity = 256;
inline constexpr std::size_t kFingerprintCapacity = 128;
inline constexpr std::size_t kAuthCapacity = 32;
inline constexpr std::size_t kHomeCapacity = 1024;
inline constexpr std::size_t kHostKeyTypeCapacity = 32;  // "ecdsa-sha2-nistp521" is the longest
inline constexpr std::size_t kFingerprintSha256Capacity = 64;  // "SHA256:" + 43 base64 digits

// Configuration texts (with the NUL).
inline constexpr std::size_t kPasswordCapacity = 512;
inline constexpr std::size_t kPrivateKeyCapacity = 1024;
inline constexpr std::size_t kPassphraseCapacity = 512;
inline constexpr std::size_t kNumberTextCapacity = 64;  // port, timeout_ms before conversion
inline constexpr std::size_t kKnownHostsPathCapacity = 1024;
inline constexpr std::size_t kSwitchTextCapacity = 8;  // a switch: true or false
// Key text held in memory (private_key_data, public_key_data): up to 16 KiB; a longer value is
// refused, not cut into a key that merely fails to parse.
inline constexpr std::size_t kKeyDataLimit = 16384;
inline constexpr std::size_t kKeyDataCapacity = kKeyDataLimit + 1;
inline constexpr int kMaxConfigTokens = 64;
// A key file is a few KiB; anything larger is not one, and reading it would only cost time.
inline constexpr long long kMaxKeyFileBytes = 1024 * 1024;

// known_hosts files: one line (a 16384-bit RSA key is under 3000 bytes in base64), the name
// written into a line ("[host]:port", or the hashed form), and the host-key algorithm list offered
// in the handshake.
inline constexpr std::size_t kKnownHostsLineCapacity = 8192;
inline constexpr std::size_t kKnownHostNameCapacity = kHostCapacity + 16;
inline constexpr std::size_t kHostKeyMethodsCapacity = 1024;
// A known_hosts file of a hundred thousand hosts stays well below this; a larger one is no
// known_hosts file, and reading it would only cost time.
inline constexpr long long kMaxKnownHostsFileBytes = 64 * 1024 * 1024;

// Escaping scratch capacities, one per kind of text escaped.
inline constexpr std::size_t kEscapeShort = 512;    // host, user, banner, error, log line
inline constexpr std::size_t kEscapeMedium = 1024;  // home, progress name
inline constexpr std::size_t kEscapeLong = 2048;    // file names and stat paths
// Each kept message in the session description: a 511-byte message with a few escapes.
inline constexpr std::size_t kEscapeKeptError = kErrorCapacity + kErrorCapacity / 4;

// Bounded arrays: an element is admitted only while length + escaped text + reserve stays within
// the limit, so the closing bracket always fits.
inline constexpr std::size_t kArrayLimit = kJsonCapacity - 1;
inline constexpr std::size_t kFileEntryReserve = 160;  // remainder of a file entry is <= 158
inline constexpr std::size_t kLogEntryReserve = 64;    // remainder of a log object is <= 40

// Activity log ring.
inline constexpr int kLogSlots = 128;
inline constexpr std::size_t kLogLineCapacity = 256;  // 255 bytes + NUL

// Remote names and paths read from the server: offered to the SSH library with one byte less than
// the buffer so that a reply always leaves room for the terminator.
inline constexpr std::size_t kRemoteNameBuffer = 1024;
inline constexpr std::size_t kRemoteNameOffer = kRemoteNameBuffer - 1;

// Local listing: joined folder + name.
inline constexpr std::size_t kLocalPathBuffer = 1024;

// Transfers.
inline constexpr std::size_t kTransferBlock = 32768;  // bytes per copy step
// What an SCP upload keeps of a block that did not fill its last packet: less than one packet,
// whose data libssh2 keeps under its largest packet (35000 bytes).
inline constexpr std::size_t kScpUploadTailBytes = 35000;
inline constexpr std::size_t kProgressNameCapacity = 1024;
inline constexpr std::size_t kProgressErrorCapacity = 512;

}  // namespace tarnwick
