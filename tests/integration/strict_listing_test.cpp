// The strict_listing switch: a listing that the server's entries ended early fails instead of
// passing for the whole folder, and an entry passed over for a NUL in its name is counted, so a
// host can always tell a partial listing from a whole one. Without the switch nothing changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "fs_support.h"
#include "sftpclient.h"

namespace {

using nlohmann::json;
using namespace std::string_literals;

constexpr const char* kCutOff = "!";  // an entry whose name runs past the end of its packet

std::string hex(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

struct Case {
  const char* what;
  std::vector<std::string> served;  // names, or kCutOff
  bool strict;
  std::string error;                // "" for a successful listing
  std::vector<std::string> shown;
  int counted;                      // in the log line; -1 for none
};

TEST(StrictListing, TellsAPartialListingFromAWholeOne) {
  const std::vector<Case> cases = {
      {"a cut-off entry fails a strict listing", {"a", "b", kCutOff, "c"}, true,
       "cannot read remote directory '/case-0' to its end", {}, -1},
      {"and ends a plain one as a success", {"a", "b", kCutOff, "c"}, false, "", {"a", "b"}, 2},
      {"names with a NUL count in a strict listing", {"a", "nul\0x"s, "\0"s, "b"}, true, "",
       {"a", "b"}, 4},
      {"and not in a plain one", {"a", "nul\0x"s, "\0"s, "b"}, false, "", {"a", "b"}, 2},
      {"a whole folder lists alike", {"a", "..", "b"}, true, "", {"a", "..", "b"}, 3},
  };
  fixtures::ScriptServer server(fixtures::ScriptMode::ListedNames);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    json config = fixtures::ConfigJson::script_password_config(server);
    if (c.strict) config["strict_listing"] = true;
    ASSERT_EQ(sftp_client_connect(config.dump().c_str()), 0) << sftp_client_last_error();
    const std::string folder = "/case-" + std::to_string(i);
    std::string lines;
    for (const std::string& name : c.served) lines += (name == kCutOff ? name : hex(name)) + "\n";
    fixtures::write_file(server.root() + folder, lines);
    sftp_client_clear_log();

    const std::string text = sftp_client_list_dir(folder.c_str());
    EXPECT_EQ(sftp_client_last_error(), c.error);
    std::vector<std::string> names;
    for (const json& entry : json::parse(text)) names.push_back(entry.at("name"));
    EXPECT_EQ(names, c.shown);
    const std::vector<std::string> expected_log =
        c.counted < 0 ? std::vector<std::string>{}
                      : std::vector<std::string>{"LIST " + folder + " (" +
                                                 std::to_string(c.counted) + " entries)"};
    EXPECT_EQ(fs_support::log_lines(), expected_log);
    sftp_client_disconnect();
  }
}

TEST(StrictListing, IsASwitch) {
  fixtures::ScriptServer server;
  json config = fixtures::ConfigJson::script_password_config(server);
  config["strict_listing"] = "maybe";
  EXPECT_EQ(sftp_client_connect(config.dump().c_str()), -1);
  EXPECT_STREQ(sftp_client_last_error(), "'strict_listing' must be true or false");
  config["strict_listing"] = "true";
  EXPECT_EQ(sftp_client_connect(config.dump().c_str()), 0) << sftp_client_last_error();
  sftp_client_disconnect();
}

}  // namespace
