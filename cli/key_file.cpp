#include "key_file.h"

#include <cstdint>
#include <string_view>

#include "connection_settings.h"
#include "named_file.h"

namespace cli {

namespace {

// As large a key file as the library reads.
constexpr std::size_t kMaxKeyFileBytes = 1024 * 1024;
constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kPemEncryptedMark = "ENCRYPTED";
constexpr std::string_view kNoCipher = "none";
// Enough of the body for the magic, the cipher name's length and any cipher name.
constexpr std::size_t kHeaderBytes = 64;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes base64 from text, skipping line breaks, until limit bytes or the first other character.
std::string decode_base64_prefix(std::string_view text, std::size_t limit) {
  std::string out;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    if (out.size() >= limit) break;
    if (c == '\n' || c == '\r') continue;
    const int value = base64_value(c);
    if (value < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  return out;
}

bool openssh_key_is_encrypted(std::string_view body) {
  const std::string header = decode_base64_prefix(body, kHeaderBytes);
  constexpr std::size_t kLengthBytes = 4;
  if (header.size() < kOpensshMagic.size() + kLengthBytes || !header.starts_with(kOpensshMagic))
    return false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    length = (length << 8) | static_cast<unsigned char>(header[kOpensshMagic.size() + i]);
  const std::size_t name_at = kOpensshMagic.size() + kLengthBytes;
  const std::string_view cipher = std::string_view(header).substr(name_at, length);
  return cipher != kNoCipher;
}

bool text_is_encrypted_key(std::string_view text) {
  const auto begin = text.find(kOpensshBegin);
  if (begin != std::string::npos) {
    std::string_view body = text.substr(begin + kOpensshBegin.size());
    while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);
    return openssh_key_is_encrypted(body);
  }
  return text.find(kPemEncryptedMark) != std::string::npos;
}

}  // namespace

bool key_file_is_encrypted(const std::string& path) {
  NamedFileText file = read_named_file(path, kMaxKeyFileBytes);
  const bool encrypted = file.status == NamedFileStatus::Read && text_is_encrypted_key(file.text);
  wipe(file.text);
  return encrypted;
}

std::string identity_file_problem(const std::string& path) {
  NamedFileText file = read_named_file(path, kMaxKeyFileBytes);
  wipe(file.text);
  if (file.status == NamedFileStatus::Read) return "";
  return "identity file '" + path +
         "' is not readable: " + named_file_reason(file, kMaxKeyFileBytes);
}

}  // namespace cli
