// Whatever a host passes, the library answers: null pointers, empty texts, paths of 10,000 bytes,
// bytes that are not UTF-8 and control bytes, in every text argument of every function, with and
// without a session; and configuration texts that are huge, deeply nested or plain garbage.
// Messages stay within 511 bytes, JSON results always parse, nothing crashes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "sftpclient.h"
#include "transfer_support.h"

namespace {

using fixtures::ScriptServer;
using fixtures::SshdServer;
using fixtures::TempDir;
using transfer_support::config_for;
using transfer_support::json;
using transfer_support::last_error;
using transfer_support::pattern;

constexpr int kTimeoutMs = 2000;
constexpr std::size_t kMessageLimit = 511;
constexpr std::size_t kLongPath = 10000;
constexpr std::size_t kHugeText = 1u << 20;
constexpr std::size_t kPathResultCapacity = 1024;

// Not UTF-8 (bytes never valid, a stray continuation byte, a broken pair, a cut four-byte
// sequence) mixed with control bytes, a terminal escape and JSON's special characters.
const std::string kGarbageName = std::string("\xff\xfe") + " bad " + "\xc3" + "(" + "\x01" +
                                 "\x1b[31m" + "\n\r\t\"\\" + "\x7f" + "\x80" + "\xf8" + "end" +
                                 "\xf0\x9f\x98";

// The same without the quotation mark and the backslash, for splicing raw into a quoted value.
const std::string kRawGarbage = std::string("\xff\xfe") + " bad " + "\xc3" + "(" + "\x01" +
                                "\x1b[31m" + "\n\r\t" + "\x7f" + "\x80" + "\xf8" + "end" +
                                "\xf0\x9f\x98";

enum class Value { Null, Empty, Long, Garbage, LongGarbage };
constexpr Value kValues[] = {Value::Null, Value::Empty, Value::Long, Value::Garbage,
                             Value::LongGarbage};

// The hostile text for an argument whose sensible values live in folder; nullopt is the null
// pointer.
std::optional<std::string> hostile(Value value, const std::string& folder) {
  switch (value) {
    case Value::Null:
      return std::nullopt;
    case Value::Empty:
      return std::string();
    case Value::Long: {
      std::string path = folder + "/";
      path.resize(kLongPath, 'a');
      return path;
    }
    case Value::Garbage:
      return folder + "/" + kGarbageName;
    case Value::LongGarbage: {
      std::string path = folder + "/";
      while (path.size() < kLongPath) path += kGarbageName;
      path.resize(kLongPath);
      return path;
    }
  }
  return std::nullopt;
}

const char* as_arg(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Every text argument of every function that takes one, as (function, argument).
enum class Slot {
  ListDir,
  Stat,
  Realpath,
  Mkdir,
  Rmdir,
  Delete,
  RenameSource,
  RenameDestination,
  Chmod,
  SftpDownloadRemote,
  SftpDownloadLocal,
  SftpUploadLocal,
  SftpUploadRemote,
  ScpDownloadRemote,
  ScpDownloadLocal,
  ScpUploadLocal,
  ScpUploadRemote,
  ListLocal
};

struct SlotInfo {
  const char* name;
  bool local_argument;  // the hostile text names a file of this machine
  bool needs_session;
  // A null or empty argument stands for a default rather than a missing one.
  bool has_default;
  const char* missing_message;
  enum class Result { Status, JsonArray, JsonObject, Path } result;
  // Whether the call fails when the argument is the garbage name, which names a file on both
  // sides, and the other arguments are sane.
  bool garbage_fails;
};

const SlotInfo& describe(Slot slot) {
  using R = SlotInfo::Result;
  static const SlotInfo table[] = {
      // A file is no folder to list.
      {"ListDir", false, true, true, "", R::JsonArray, true},
      {"Stat", false, true, false, "path is required", R::JsonObject, false},
      {"Realpath", false, true, true, "", R::Path, false},
      // The name is taken, by a file.
      {"Mkdir", false, true, false, "path is required", R::Status, true},
      {"Rmdir", false, true, false, "path is required", R::Status, true},
      {"Delete", false, true, false, "path is required", R::Status, false},
      {"RenameSource", false, true, false, "both source and destination paths are required",
       R::Status, false},
      // SFTP's rename does not replace a file that exists.
      {"RenameDestination", false, true, false, "both source and destination paths are required",
       R::Status, true},
      {"Chmod", false, true, false, "path is required", R::Status, false},
      {"SftpDownloadRemote", false, true, false, "both remote and local paths are required",
       R::Status, false},
      {"SftpDownloadLocal", true, true, false, "both remote and local paths are required",
       R::Status, false},
      {"SftpUploadLocal", true, true, false, "both local and remote paths are required", R::Status,
       false},
      {"SftpUploadRemote", false, true, false, "both local and remote paths are required",
       R::Status, false},
      // The SCP file header is one line: a name with a line break in it cannot travel.
      {"ScpDownloadRemote", false, true, false, "both remote and local paths are required",
       R::Status, true},
      {"ScpDownloadLocal", true, true, false, "both remote and local paths are required", R::Status,
       false},
      {"ScpUploadLocal", true, true, false, "both local and remote paths are required", R::Status,
       false},
      {"ScpUploadRemote", false, true, false, "both local and remote paths are required", R::Status,
       true},
      // A file is no folder to list.
      {"ListLocal", true, false, true, "", R::JsonArray, true},
  };
  return table[static_cast<int>(slot)];
}

// The answer of one call: a status, or the text it returned.
struct Answer {
  int32_t status = 0;
  std::string text;
};

// Sensible values for the arguments that are not under attack.
struct Sane {
  std::string remote_file;
  std::string remote_new;
  std::string local_file;
  std::string local_new;
};

Answer call(Slot slot, const char* bad, const Sane& sane) {
  const char* rf = sane.remote_file.c_str();
  const char* rn = sane.remote_new.c_str();
  const char* lf = sane.local_file.c_str();
  const char* ln = sane.local_new.c_str();
  switch (slot) {
    case Slot::ListDir:
      return {0, sftp_client_list_dir(bad)};
    case Slot::Stat:
      return {0, sftp_client_stat(bad)};
    case Slot::Realpath:
      return {0, sftp_client_realpath(bad)};
    case Slot::Mkdir:
      return {sftp_client_mkdir(bad), ""};
    case Slot::Rmdir:
      return {sftp_client_rmdir(bad), ""};
    case Slot::Delete:
      return {sftp_client_delete(bad), ""};
    case Slot::RenameSource:
      return {sftp_client_rename(bad, rn), ""};
    case Slot::RenameDestination:
      return {sftp_client_rename(rf, bad), ""};
    case Slot::Chmod:
      return {sftp_client_chmod(bad, 0644), ""};
    case Slot::SftpDownloadRemote:
      return {sftp_client_download(bad, ln), ""};
    case Slot::SftpDownloadLocal:
      return {sftp_client_download(rf, bad), ""};
    case Slot::SftpUploadLocal:
      return {sftp_client_upload(bad, rn), ""};
    case Slot::SftpUploadRemote:
      return {sftp_client_upload(lf, bad), ""};
    case Slot::ScpDownloadRemote:
      return {scp_client_download(bad, ln), ""};
    case Slot::ScpDownloadLocal:
      return {scp_client_download(rf, bad), ""};
    case Slot::ScpUploadLocal:
      return {scp_client_upload(bad, rn, 0644), ""};
    case Slot::ScpUploadRemote:
      return {scp_client_upload(lf, bad, 0644), ""};
    case Slot::ListLocal:
      return {0, sftp_client_list_local(bad)};
  }
  return {};
}

const char* value_name(Value v) {
  static const char* const names[] = {"null", "empty", "long", "garbage", "long garbage"};
  return names[static_cast<int>(v)];
}

// nlohmann::json rejects text that is not UTF-8, so a parse also proves the escaping.
::testing::AssertionResult parses(const std::string& text) {
  if (json::accept(text)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "not valid JSON: " << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// What every call must leave, whatever it was given.
void expect_sound_state() {
  EXPECT_LE(std::strlen(sftp_client_last_error()), kMessageLimit);
  EXPECT_TRUE(parses(sftp_client_get_log()));
  EXPECT_TRUE(parses(sftp_client_session_info()));
  EXPECT_TRUE(parses(sftp_transfer_progress()));
}

struct HostileCase {
  Slot slot;
  bool with_session;
};

class HostileArgument : public testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_DFL);
    if (GetParam().with_session) {
      server_.emplace(fixtures::HostKeyType::Ed25519);
      remote_.emplace();
      ASSERT_EQ(sftp_client_connect(config_for(*server_, kTimeoutMs).dump().c_str()), 0)
          << last_error();
    }
    sane_ = {remote_folder() + "/file.bin", remote_folder() + "/new.bin", local_.file("local.bin"),
             local_.file("new.bin")};
    // Files with the garbage name exist on both sides, so the calls that name them can succeed
    // and carry the name into listings, log lines and the progress record.
    populate(local_.path());
    if (remote_) populate(remote_->path());
  }

  static void populate(const std::string& folder) {
    fixtures::write_file(folder + "/file.bin", pattern(3000, 1));
    fixtures::write_file(folder + "/local.bin", pattern(3000, 2));
    fixtures::write_file(folder + "/" + kGarbageName, pattern(3000, 3));
  }

  std::string remote_folder() const { return remote_ ? remote_->path() : "/nonexistent"; }
  std::string folder() const {
    return describe(GetParam().slot).local_argument ? local_.path() : remote_folder();
  }

  std::optional<SshdServer> server_;
  std::optional<TempDir> remote_;
  TempDir local_;
  Sane sane_;
};

TEST_P(HostileArgument, AnswersWithBoundedMessageAndValidJson) {
  const Slot slot = GetParam().slot;
  const SlotInfo& slot_info = describe(slot);
  const bool session = GetParam().with_session;
  for (Value value : kValues) {
    SCOPED_TRACE(std::string(slot_info.name) + " given a " + value_name(value) + " text" +
                 (session ? " in a session" : " without a session"));
    const std::optional<std::string> bad = hostile(value, folder());
    const Answer answer = call(slot, as_arg(bad), sane_);
    const std::string message = last_error();

    const bool missing = value == Value::Null || value == Value::Empty;
    const bool is_long = value == Value::Long || value == Value::LongGarbage;
    bool should_fail = true;
    if (slot_info.needs_session && !session) {
      EXPECT_EQ(message, "not connected");
    } else if (missing && !slot_info.has_default) {
      EXPECT_EQ(message, slot_info.missing_message);
    } else if (missing) {
      should_fail = false;
    } else if (is_long) {
      // No file system takes a 10,000-byte path; the message names it and is cut.
      EXPECT_EQ(message.size(), kMessageLimit) << message.substr(0, 80);
    } else {
      should_fail = slot_info.garbage_fails;
    }

    switch (slot_info.result) {
      case SlotInfo::Result::Status:
        EXPECT_EQ(answer.status, should_fail ? -1 : 0) << message;
        break;
      case SlotInfo::Result::JsonArray:
        EXPECT_TRUE(parses(answer.text));
        EXPECT_TRUE(json::parse(answer.text).is_array());
        EXPECT_EQ(answer.text == "[]", should_fail) << message;
        break;
      case SlotInfo::Result::JsonObject:
        EXPECT_TRUE(parses(answer.text));
        EXPECT_TRUE(json::parse(answer.text).is_object());
        EXPECT_EQ(answer.text == "{}", should_fail) << message;
        break;
      case SlotInfo::Result::Path:
        EXPECT_LT(answer.text.size(), kPathResultCapacity);
        EXPECT_EQ(answer.text.empty(), should_fail) << message;
        break;
    }
    // A failure says why; a success clears the message of the call before.
    if (should_fail) {
      EXPECT_NE(message, "");
    } else {
      EXPECT_EQ(message, "");
    }
    expect_sound_state();
  }
  // Listings of both folders show the garbage names escaped.
  EXPECT_TRUE(parses(sftp_client_list_local(local_.path().c_str())));
  if (remote_) EXPECT_TRUE(parses(sftp_client_list_dir(remote_->path().c_str())));
  if (session) EXPECT_EQ(sftp_client_is_connected(), 1);
}

std::vector<HostileCase> argument_cases() {
  std::vector<HostileCase> cases;
  for (int s = static_cast<int>(Slot::ListDir); s <= static_cast<int>(Slot::ListLocal); ++s) {
    for (bool session : {false, true}) cases.push_back({static_cast<Slot>(s), session});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryTextArgument, HostileArgument, testing::ValuesIn(argument_cases()),
                         [](const testing::TestParamInfo<HostileCase>& p) {
                           return std::string(describe(p.param.slot).name) +
                                  (p.param.with_session ? "_InSession" : "_NoSession");
                         });

// Byte sequences shaped like UTF-8 that UTF-8 forbids: overlong forms, an encoded surrogate, a
// value past U+10FFFF. A strict JSON reader rejects a whole listing that carries one of them.
TEST(HostileNames, SequencesThatOnlyLookLikeUtf8StillGiveValidJson) {
  TempDir folder;
  for (const char* name : {"\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    fixtures::write_file(folder.file(name), "x");
  }
  const std::string listing = sftp_client_list_local(folder.path().c_str());
  ASSERT_TRUE(parses(listing));
  EXPECT_EQ(json::parse(listing).size(), 5u);  // the four and ".."
}

// Long file names as the target of an SCP upload. The file header that names the file ("C0644 4096
// NAME" and a line break) must fit the 256 bytes libssh2 builds it in, or it would be cut short
// (and a name no file system takes would overrun even the session's allocation, which the address
// sanitizer sees). A name that fits arrives whole; one a byte longer, the longest a Linux file
// system takes, and a 10,000-byte path are refused before the channel opens.
TEST(HostileNames, ScpUploadOfALongFileNameStaysInItsBuffers) {
  ::signal(SIGPIPE, SIG_DFL);
  SshdServer server(fixtures::HostKeyType::Ed25519);
  TempDir remote;
  TempDir local;
  const std::string content = pattern(4096, 8);
  fixtures::write_file(local.file("local.bin"), content);
  ASSERT_EQ(sftp_client_connect(config_for(server, kTimeoutMs).dump().c_str()), 0) << last_error();

  constexpr std::size_t kHeaderBuffer = 256;
  constexpr std::size_t kLongestInHeader =
      kHeaderBuffer - std::char_traits<char>::length("C0644 4096 \n") - 1;
  constexpr std::size_t kNameMax = 255;
  const std::size_t overlong = kLongPath - remote.path().size() - 1;  // a 10,000-byte path
  for (std::size_t length : {kLongestInHeader, kLongestInHeader + 1, kNameMax, overlong}) {
    SCOPED_TRACE("a file name of " + std::to_string(length) + " bytes");
    const std::string target = remote.file(std::string(length, 'n'));
    const int32_t rc = scp_client_upload(local.file("local.bin").c_str(), target.c_str(), 0644);
    if (length == kLongestInHeader) {
      ASSERT_EQ(rc, 0) << last_error();
      EXPECT_EQ(fixtures::read_file(target), content);
      continue;
    }
    EXPECT_EQ(rc, -1);
    const std::string refused = "cannot send '" + target + "' over SCP (file name too long)";
    EXPECT_EQ(last_error(), refused.substr(0, kMessageLimit));
    EXPECT_FALSE(transfer_support::exists(target));
  }
  EXPECT_EQ(std::string(sftp_client_realpath(".")), "/root");
}

// ---------------------------------------------------------------------------------------------
// Configuration texts.

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Bytes 1 to 255 in a reproducible jumble; a C text cannot hold a NUL.
std::string binary_garbage(std::size_t size) {
  std::string bytes = pattern(size, 77);
  for (char& c : bytes) {
    if (c == '\0') c = '\x01';
  }
  return bytes;
}

struct ConfigCase {
  const char* name;
  std::optional<std::string> text;  // nullopt is the null pointer
  const char* message;              // the exact message
};

// Texts that never get past the configuration step, so an open session must survive them.
std::vector<ConfigCase> unparsable_configs() {
  return {
      {"null", std::nullopt, "config_json is required"},
      {"empty", std::string(), "config_json is required"},
      {"huge white space", std::string(kHugeText, ' '), "config_json is not a JSON object"},
      {"huge string", "\"" + std::string(kHugeText, 'x') + "\"",
       "config_json is not a JSON object"},
      {"deep arrays", nested(kHugeText / 2, "[", "]"), "config_json is not a JSON object"},
      {"deep objects", nested(100000, "{\"a\":", "}"), "config_json is not a JSON object"},
      {"unclosed nesting", std::string(kHugeText, '{'), "config_json is not a JSON object"},
      {"binary garbage", binary_garbage(kHugeText), "config_json is not a JSON object"},
      {"bytes outside quotes", "{\"host\":\xff\xfe,\"user\":\x01}",
       "config_json is not a JSON object"},
      {"huge object without host",
       "{\"user\":\"u\",\"junk\":\"" + std::string(kHugeText, 'j') + "\"}", "'host' is required"},
      {"garbage keys only", "{\"" + kRawGarbage + "\":\"" + kRawGarbage + "\"}",
       "'host' is required"},
  };
}

TEST(HostileConfig, UnparsableTextsFailCleanlyAndLeaveTheSessionOpen) {
  ::signal(SIGPIPE, SIG_DFL);
  SshdServer server(fixtures::HostKeyType::Ed25519);
  const json good = config_for(server, kTimeoutMs);
  for (bool session : {false, true}) {
    if (session) ASSERT_EQ(sftp_client_connect(good.dump().c_str()), 0) << last_error();
    for (const ConfigCase& c : unparsable_configs()) {
      SCOPED_TRACE(std::string(c.name) + (session ? " in a session" : " without a session"));
      EXPECT_EQ(sftp_client_connect(as_arg(c.text)), -1);
      EXPECT_EQ(last_error(), c.message);
      EXPECT_EQ(sftp_client_is_connected(), session ? 1 : 0);
      expect_sound_state();
    }
    if (session) EXPECT_EQ(std::string(sftp_client_realpath(".")), "/root");
  }
}

// Texts that parse and reach a server with hostile or oversized values: each fails with a bounded
// message, and whatever of them reaches the log or the description still makes valid JSON.
TEST(HostileConfig, HostileValuesReachTheServerAndFailCleanly) {
  ::signal(SIGPIPE, SIG_DFL);
  ScriptServer server;
  const std::string huge(kHugeText, 'v');
  const std::string huge_garbage = [] {
    std::string text;
    while (text.size() < kHugeText) text += kRawGarbage;
    return text;
  }();
  auto at_server = [&](json fields) {
    json config = config_for(server, kTimeoutMs);
    for (auto& [key, value] : fields.items()) config[key] = value;
    return config;
  };
  // nlohmann escapes what it writes, so raw bytes go inside the quotes by hand. The key comes
  // first, and the first occurrence of a key is the one that counts.
  auto raw_value = [&](const std::string& key, const std::string& value) {
    std::string text = at_server({}).dump();
    text.insert(1, "\"" + key + "\":\"" + value + "\",");
    return text;
  };
  struct Attempt {
    const char* name;
    std::string text;
    int32_t status;
  };
  const std::vector<Attempt> attempts = {
      {"huge password", at_server({{"password", huge}}).dump(), -1},
      {"huge user", at_server({{"user", huge}}).dump(), -1},
      {"garbage user", raw_value("user", huge_garbage), -1},
      {"garbage password", raw_value("password", kRawGarbage), -1},
      {"huge private key path", at_server({{"private_key", huge}}).dump(), -1},
      {"garbage private key path", raw_value("private_key", kRawGarbage), -1},
      {"garbage fingerprint", raw_value("fingerprint", huge_garbage), -1},
      {"garbage everywhere", raw_value("user", kGarbageName + kGarbageName), -1},
      // Without a private key the passphrase is never used.
      {"garbage passphrase", raw_value("passphrase", kRawGarbage), 0},
      {"huge time-out", at_server({{"timeout_ms", huge}}).dump(), 0},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    EXPECT_EQ(sftp_client_connect(attempt.text.c_str()), attempt.status) << last_error();
    const std::string message = last_error();
    EXPECT_LE(message.size(), kMessageLimit);
    if (attempt.status == -1) EXPECT_NE(message, "");
    EXPECT_EQ(sftp_client_is_connected(), attempt.status == 0 ? 1 : 0);
    expect_sound_state();
    EXPECT_EQ(sftp_client_disconnect(), 0);
  }
  // The library is still good for a proper session afterwards.
  ASSERT_EQ(sftp_client_connect(at_server({}).dump().c_str()), 0) << last_error();
  EXPECT_EQ(std::string(sftp_client_realpath(".")), "/");
}

// A server whose banner and start folder grow the most when escaped, met by a user name that does
// too: the description stays one complete object, also with the host-key members after it.
TEST(HostileServer, DescriptionStaysOneCompleteObject) {
  ScriptServer server(fixtures::ScriptMode::HostileIdentity);
  json config = config_for(server, kTimeoutMs);
  config["user"] = std::string(255, '"');
  auto description = [] {
    return nlohmann::ordered_json::parse(sftp_client_session_info(), nullptr, false);
  };
  ASSERT_EQ(sftp_client_connect(config.dump().c_str()), 0) << last_error();
  const auto plain = description();
  ASSERT_FALSE(plain.is_discarded()) << sftp_client_session_info();
  EXPECT_EQ(plain.size(), 8u);
  EXPECT_EQ(plain.back(), "password");
  EXPECT_EQ(plain.value("banner", "").rfind("SSH-2.0-\x01\x01", 0), 0u);
  EXPECT_EQ(plain.value("home", "").rfind("/\"\"", 0), 0u);

  // A wrong SHA-256 pin fails after the handshake: the key's members follow the hostile texts.
  json pinned = config;
  pinned["fingerprint"] = "SHA256:" + std::string(43, 'A');
  EXPECT_EQ(sftp_client_connect(pinned.dump().c_str()), -1);
  const auto checked = description();
  ASSERT_FALSE(checked.is_discarded()) << sftp_client_session_info();
  EXPECT_EQ(checked.size(), 10u);
  EXPECT_EQ(checked["host_key_type"], "ssh-ed25519");
  sftp_client_disconnect();
}

}  // namespace
