// Remote listings of odd entries, served by the scripted server as no local folder holds them:
// names too long for the name buffer, empty names, names with a NUL inside and an entry cut off by
// the end of its packet, mixed among plain names and across the server's packets of 128 entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/servers.h"
#include "fs_support.h"
#include "sftpclient.h"

namespace {

using nlohmann::json;
using namespace std::string_literals;

// An entry whose name runs past the end of its packet: nothing after it in that packet is
// readable.
constexpr std::nullopt_t kCutOff = std::nullopt;
constexpr int kEntriesPerPacket = 128;
constexpr std::size_t kLongestName = 1022;  // the name buffer offers 1023 bytes, with the NUL

using Served = std::vector<std::optional<std::string>>;

struct Case {
  const char* what;
  Served served;
  std::vector<std::string> shown;
  int counted;  // in the log line
};

std::string hex(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

// Serves the entries as the folder and lists it, with an empty log before: the listing's text.
std::string list_served(const fixtures::ScriptServer& server, const std::string& folder,
                        const Served& served) {
  std::string lines;
  for (const auto& name : served) lines += (name ? hex(*name) : "!") + "\n";
  fixtures::write_file(server.root() + folder, lines);
  sftp_client_clear_log();
  return sftp_client_list_dir(folder.c_str());
}

std::vector<std::string> names_of(const std::string& listing) {
  std::vector<std::string> names;
  for (const json& entry : json::parse(listing)) names.push_back(entry.at("name"));
  return names;
}

std::string plain(int i) { return "file-" + std::to_string(i); }

// A long name at the last place of the first packet, an empty one at the first place of the
// second, and a third packet of empty names only, among plain names.
Case across_packets() {
  Case c{"odd entries at packet ends and a packet of empty names", {}, {}, 0};
  const int total = 3 * kEntriesPerPacket + 16;
  for (int i = 0; i < total; ++i) {
    const bool in_third_packet = i >= 2 * kEntriesPerPacket && i < 3 * kEntriesPerPacket;
    if (i == kEntriesPerPacket - 1) {
      c.served.emplace_back(std::string(kLongestName + 1, 'x'));
      ++c.counted;
    } else if (i == kEntriesPerPacket || in_third_packet) {
      c.served.emplace_back("");
    } else {
      c.served.emplace_back(plain(i));
      c.shown.push_back(plain(i));
      ++c.counted;
    }
  }
  return c;
}

TEST(RemoteListingOddNames, LeavesOutEntriesItCannotNameAndReadsOn) {
  const std::string fits(kLongestName, 'a');
  const std::vector<Case> cases = {
      {"names that do not fit the buffer are left out but counted",
       {"first", fits, std::string(kLongestName + 1, 'b'), std::string(4000, 'c'), "last"},
       {"first", fits, "last"},
       5},
      {"empty names name nothing", {"", "first", "", "", "last", ""}, {"first", "last"}, 2},
      {"names with a NUL inside are neither cut there nor taken for dot",
       {".", "nul\0tail"s, "nul", ".\0hidden"s, "\0"s, "..\0"s, "..", "tail\0"s},
       {"nul", ".."},
       2},
      across_packets(),
      {"an entry cut off by its packet ends the listing with what came before",
       {"first", "second", kCutOff, "lost"},
       {"first", "second"},
       2},
  };

  fixtures::ScriptServer server(fixtures::ScriptMode::ListedNames);
  const json config = fixtures::ConfigJson::script_password_config(server);
  ASSERT_EQ(sftp_client_connect(config.dump().c_str()), 0) << sftp_client_last_error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string folder = "/case-" + std::to_string(i);
    const std::string text = list_served(server, folder, c.served);
    EXPECT_STREQ(sftp_client_last_error(), "") << server.log_text();
    EXPECT_EQ(names_of(text), c.shown);
    EXPECT_EQ(fs_support::log_lines(),
              std::vector<std::string>{"LIST " + folder + " (" + std::to_string(c.counted) +
                                       " entries)"});
    // Nothing of the odd entries is left behind in the session.
    EXPECT_EQ(std::string(sftp_client_list_dir(folder.c_str())), text);
  }
  sftp_client_disconnect();
}

// With the strict_listing switch a listing that an odd entry ended early fails instead of
// passing for the whole folder, and a name passed over for a NUL in it is counted, so a host can
// always tell a partial listing from a whole one. Without the switch nothing changes (above).
TEST(RemoteListingOddNames, StrictListingTellsAPartialListingFromAWholeOne) {
  struct StrictCase {
    const char* what;
    Served served;
    std::string error;  // "" for a successful listing
    std::vector<std::string> shown;
    int counted;  // in the log line; -1 for none
  };
  const std::vector<StrictCase> cases = {
      {"a cut-off entry fails the listing",
       {"a", "b", kCutOff, "c"},
       "cannot read remote directory '/strict-0' to its end",
       {},
       -1},
      {"names with a NUL are counted", {"a", "nul\0x"s, "\0"s, "b"}, "", {"a", "b"}, 4},
      {"a whole folder lists as without the switch", {"a", "..", "b"}, "", {"a", "..", "b"}, 3},
  };
  fixtures::ScriptServer server(fixtures::ScriptMode::ListedNames);
  json config = fixtures::ConfigJson::script_password_config(server);
  config["strict_listing"] = "maybe";
  EXPECT_EQ(sftp_client_connect(config.dump().c_str()), -1);
  EXPECT_STREQ(sftp_client_last_error(), "'strict_listing' must be true or false");
  config["strict_listing"] = true;
  ASSERT_EQ(sftp_client_connect(config.dump().c_str()), 0) << sftp_client_last_error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const StrictCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string folder = "/strict-" + std::to_string(i);
    const std::string text = list_served(server, folder, c.served);
    EXPECT_EQ(sftp_client_last_error(), c.error);
    EXPECT_EQ(names_of(text), c.shown);
    std::vector<std::string> logged;
    if (c.counted >= 0)
      logged.push_back("LIST " + folder + " (" + std::to_string(c.counted) + " entries)");
    EXPECT_EQ(fs_support::log_lines(), logged);
  }
  sftp_client_disconnect();
}

}  // namespace
