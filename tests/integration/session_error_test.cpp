// The kept messages in the session description, asked for by the "session_error" key: that of
// the session's calls and that of the local listing, each out of the other's reach, so that a
// host can read a transfer's message although a local listing on another thread rewrote the
// error buffer meanwhile, and the other way round.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "library_support.h"
#include "sftpclient.h"

namespace {

using fixtures::ConfigJson;
using fixtures::SshdServer;
using fixtures::TempDir;
using library_support::connect;
using library_support::json;
using library_support::last_error;
using nlohmann::ordered_json;

const std::vector<std::string> kDescriptionMembers = {"connected", "host",        "port", "user",
                                                      "banner",    "fingerprint", "home", "auth"};
constexpr const char kMember[] = "session_error";
constexpr const char kLocalMember[] = "local_error";

ordered_json description() { return ordered_json::parse(sftp_client_session_info()); }

std::vector<std::string> members(const ordered_json& d) {
  std::vector<std::string> names;
  for (const auto& member : d.items()) names.push_back(member.key());
  return names;
}

std::vector<std::string> members_with(bool session_error) {
  std::vector<std::string> names = kDescriptionMembers;
  if (session_error) names.insert(names.end(), {kMember, kLocalMember});
  return names;
}

json key_config(const SshdServer& server) {
  return ConfigJson::sshd_key_config(server, server.key_ed25519());
}

struct SwitchCase {
  const char* label;
  json value;  // null: the key is left out
  bool shown;
};

class SessionErrorSwitch : public testing::TestWithParam<SwitchCase> {};

// Off, the description has exactly its usual members; on, two more end it, in the open and the
// closed form alike: a disconnect keeps the switch of the connect that opened the session.
TEST_P(SessionErrorSwitch, AddsTheLastMemberOnlyWhenOn) {
  SshdServer server;
  json config = key_config(server);
  if (!GetParam().value.is_null()) config[kMember] = GetParam().value;
  ASSERT_EQ(connect(config), 0) << last_error();
  const std::vector<std::string> expected = members_with(GetParam().shown);
  ordered_json open = description();
  EXPECT_EQ(members(open), expected) << open.dump();
  if (GetParam().shown) EXPECT_EQ(open[kMember], "");

  sftp_client_disconnect();
  ordered_json closed = description();
  EXPECT_EQ(closed["connected"], false);
  EXPECT_EQ(members(closed), expected) << closed.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Values, SessionErrorSwitch,
    testing::Values(SwitchCase{"absent", nullptr, false}, SwitchCase{"false", false, false},
                    SwitchCase{"quoted_false", "false", false}, SwitchCase{"empty", "", false},
                    SwitchCase{"true", true, true}, SwitchCase{"quoted_true", "true", true}),
    [](const auto& info) { return std::string(info.param.label); });

enum class Kind { Session, LocalListing };

// One call made after both kept messages were set by failing calls: it replaces its own kind's
// with its message ("" on success) and leaves the other kind's alone.
struct CallCase {
  const char* label;
  std::function<void(const TempDir& local)> call;
  Kind kind;
};

constexpr const char kMarked[] = "no-such-file-marked";

class SessionErrorCalls : public testing::TestWithParam<CallCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = new SshdServer();
    json config = key_config(*server_);
    config[kMember] = true;
    ASSERT_EQ(connect(config), 0) << last_error();
  }
  static void TearDownTestSuite() {
    sftp_client_disconnect();
    delete server_;
    server_ = nullptr;
  }
  static SshdServer* server_;
};

SshdServer* SessionErrorCalls::server_ = nullptr;

TEST_P(SessionErrorCalls, EachKindKeepsItsOwnMessage) {
  TempDir local;
  ASSERT_STREQ(sftp_client_stat(kMarked), "{}");
  ASSERT_STREQ(sftp_client_list_local(local.file(kMarked).c_str()), "[]");
  const ordered_json marked = description();
  ASSERT_EQ(marked[kMember], std::string("cannot stat '") + kMarked + "'");
  ASSERT_EQ(marked[kLocalMember], "cannot list local folder '" + local.file(kMarked) + "'");

  GetParam().call(local);
  const std::string error = last_error();
  const ordered_json d = description();
  EXPECT_EQ(members(d), members_with(true)) << d.dump();
  const bool local_listing = GetParam().kind == Kind::LocalListing;
  const char* own = local_listing ? kLocalMember : kMember;
  const char* other = local_listing ? kMember : kLocalMember;
  EXPECT_EQ(d[own], error);
  EXPECT_EQ(d[other], marked[other]);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SessionErrorCalls,
    testing::Values(
        CallCase{"failed_stat", [](const TempDir&) { sftp_client_stat("no-such-file"); },
                 Kind::Session},
        CallCase{"succeeded_stat", [](const TempDir&) { sftp_client_stat("."); }, Kind::Session},
        CallCase{"failed_mkdir", [](const TempDir&) { sftp_client_mkdir("no/such/dir"); },
                 Kind::Session},
        CallCase{"failed_list_dir", [](const TempDir&) { sftp_client_list_dir("no/such/dir"); },
                 Kind::Session},
        CallCase{"failed_sftp_download",
                 [](const TempDir& local) {
                   sftp_client_download("no-such-file", local.file("copy").c_str());
                 },
                 Kind::Session},
        CallCase{"failed_scp_download",
                 [](const TempDir& local) {
                   scp_client_download("no-such-file", local.file("copy").c_str());
                 },
                 Kind::Session},
        CallCase{
            "failed_upload",
            [](const TempDir& local) { sftp_client_upload(local.file("missing").c_str(), "copy"); },
            Kind::Session},
        CallCase{
            "failed_list_local",
            [](const TempDir& local) { sftp_client_list_local(local.file("missing").c_str()); },
            Kind::LocalListing},
        CallCase{"succeeded_list_local",
                 [](const TempDir& local) { sftp_client_list_local(local.path().c_str()); },
                 Kind::LocalListing},
        // A configuration that cannot be read fails the connect, which leaves the session (and
        // the switch) as they were.
        CallCase{"connect_without_host",
                 [](const TempDir&) { sftp_client_connect(R"({"host":"","user":"u"})"); },
                 Kind::Session},
        CallCase{"connect_with_a_misspelt_switch",
                 [](const TempDir&) {
                   sftp_client_connect(R"({"host":"h","user":"u","session_error":"yes"})");
                 },
                 Kind::Session}),
    [](const auto& info) { return std::string(info.param.label); });

// The switch is that of the last connect whose configuration could be read: a connect that then
// fails keeps it, one that cannot be read leaves the last one's.
TEST(SessionErrorSwitch, FollowsTheLastConnectWhoseConfigurationWasRead) {
  const int port = fixtures::closed_port();
  const json refused = {{"host", "127.0.0.1"}, {"port", port}, {"user", "u"}};
  const std::string refused_message = "cannot connect to 127.0.0.1:" + std::to_string(port);

  json on = refused;
  on[kMember] = true;
  ASSERT_EQ(connect(on), -1);
  ordered_json d = description();
  EXPECT_EQ(members(d), members_with(true)) << d.dump();
  EXPECT_EQ(d[kMember], refused_message);

  ASSERT_EQ(sftp_client_connect(R"({"user":"u"})"), -1);
  d = description();
  EXPECT_EQ(members(d), members_with(true)) << d.dump();
  EXPECT_EQ(d[kMember], "'host' is required");

  ASSERT_EQ(connect(refused), -1);
  EXPECT_EQ(members(description()), kDescriptionMembers);
  ASSERT_EQ(sftp_client_connect(R"({"user":"u","session_error":true})"), -1);
  EXPECT_EQ(members(description()), kDescriptionMembers);
}

}  // namespace
