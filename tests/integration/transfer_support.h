// Small helpers the transfer tests share: connecting with short time-outs, file contents made and
// compared by hash, and the JSON views of the progress record and the log.
#ifndef TARNWICK_TESTS_INTEGRATION_TRANSFER_SUPPORT_H
#define TARNWICK_TESTS_INTEGRATION_TRANSFER_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fixtures/servers.h"
#include "sftpclient.h"

namespace transfer_support {

using nlohmann::json;

// Short, so that fault tests end quickly; long enough for a loaded machine to answer.
inline constexpr int kTimeoutMs = 2500;
inline constexpr int32_t kBlock = 32768;

inline int connect_to(const fixtures::SshdServer& server) {
  json config = fixtures::ConfigJson::sshd_key_config(server, server.key_ed25519());
  config["timeout_ms"] = kTimeoutMs;
  return sftp_client_connect(config.dump().c_str());
}

inline int connect_to(const fixtures::ScriptServer& server) {
  json config = fixtures::ConfigJson::script_password_config(server);
  config["timeout_ms"] = kTimeoutMs;
  return sftp_client_connect(config.dump().c_str());
}

// Reproducible bytes that differ from block to block, so a misplaced block shows in the hash.
inline std::string pattern(std::size_t size, uint64_t seed = 0x9E3779B97F4A7C15ull) {
  std::string out(size, '\0');
  uint64_t x = seed | 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 56);
  }
  return out;
}

// Size and FNV-1a hash: equal for equal contents, and short in a failure message.
inline std::string digest(const std::string& content) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : content) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return std::to_string(content.size()) + ":" + std::to_string(h);
}

inline std::string file_digest(const std::string& path) { return digest(fixtures::read_file(path)); }

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline int64_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

inline json progress() { return json::parse(sftp_transfer_progress()); }
inline std::string last_error() { return sftp_client_last_error(); }

inline json log_lines() {
  json lines = json::array();
  for (const auto& entry : json::parse(sftp_client_get_log())) lines.push_back(entry["line"]);
  return lines;
}

// Polls until ready() holds or the deadline passes; the caller asserts on the result.
inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ready();
}

}  // namespace transfer_support

#endif  // TARNWICK_TESTS_INTEGRATION_TRANSFER_SUPPORT_H
