#include "known_hosts_lines.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "named_file.h"

namespace cli {

namespace {

constexpr int kStandardSshPort = 22;
constexpr const char kHashedPrefix[] = "|1|";
// As large a file as the library reads.
constexpr std::size_t kMaxKnownHostsBytes = 64 * 1024 * 1024;

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Standard base64 with padding; nullopt-like empty result for text that is not base64.
std::string base64_decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return "";
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return "";
  std::size_t length = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the bytes that padding stands for.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
  out.resize(length);
  return out;
}

// "|1|salt|hash": HMAC-SHA1 of the name under the salt equals the hash.
bool hashed_name_matches(const std::string& pattern, const std::string& name) {
  const std::string body = pattern.substr(sizeof kHashedPrefix - 1);
  const auto bar = body.find('|');
  if (bar == std::string::npos) return false;
  const std::string salt = base64_decode(body.substr(0, bar));
  const std::string hash = base64_decode(body.substr(bar + 1));
  if (salt.empty() || hash.empty()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
           &digest_length) == nullptr)
    return false;
  return digest_length == hash.size() && std::memcmp(digest, hash.data(), hash.size()) == 0;
}

bool host_field_names(const std::string& field, const std::string& name) {
  std::istringstream patterns(field);
  for (std::string pattern; std::getline(patterns, pattern, ',');) {
    if (pattern.rfind(kHashedPrefix, 0) == 0 ? hashed_name_matches(pattern, name)
                                             : lower_case(pattern) == name)
      return true;
  }
  return false;
}

}  // namespace

std::string known_hosts_name(const std::string& host, int port) {
  const std::string lower = lower_case(host);
  return port == kStandardSshPort ? lower : "[" + lower + "]:" + std::to_string(port);
}

std::vector<int> known_hosts_lines_for(const std::string& path, const std::string& name,
                                       const std::string& key_type) {
  std::vector<int> found;
  const NamedFileText file = read_named_file(path, kMaxKnownHostsBytes);
  if (file.status != NamedFileStatus::Read) return found;
  std::istringstream lines(file.text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // Lines are split by their newlines alone; one holding a NUL is no entry, and its neighbours
    // are read as usual.
    if (line.find('\0') != std::string::npos) continue;
    std::istringstream fields(line);
    std::string hosts, type;
    if (!(fields >> hosts >> type) || hosts.front() == '#' || hosts.front() == '@') continue;
    if (type == key_type && host_field_names(hosts, name)) found.push_back(number);
  }
  return found;
}

}  // namespace cli
