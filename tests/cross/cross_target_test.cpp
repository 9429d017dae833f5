// The library as built for each target by scripts/build-target.sh: its exports and run-time
// needs, and one whole session of the C host (cross_host.c) run under the target's emulator (wine
// for Windows, qemu-user for arm64 Linux, none for this machine) against a local sshd, with its
// known_hosts reading and appending through the system's own file calls. A target
// whose build or emulator is missing is skipped with the command that provides it.
#include <sys/stat.h>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/exports.h"
#include "fixtures/host_keys.h"
#include "fixtures/servers.h"

namespace {

using fixtures::kExports;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kSourceSize = 4 * 1024 * 1024 + 123;  // not a whole number of blocks
constexpr std::size_t kBigSize = 64 * 1024 * 1024;          // long enough to be cancelled
constexpr std::int64_t kKnownMtime = 1700000000;
constexpr std::int64_t kBefore1970 = -86400;

struct Target {
  const char* name;
  bool windows;
};

const Target kTargets[] = {{"linux-x86_64", false}, {"linux-arm64", false}, {"windows-x64", true}};

std::string build_dir(const Target& t) {
  return std::string(TARNWICK_PROJECT_DIR) + "/build-" + t.name;
}
std::string host_path(const Target& t) {
  return build_dir(t) + "/tests/cross/tarnwick_cross_host" + (t.windows ? ".exe" : "");
}
std::string library_path(const Target& t) {
  return build_dir(t) + "/src/tarnwick-libssh2-sftp-client-transfer" + (t.windows ? ".dll" : ".so");
}

// A program in PATH or at one of the given places; "" when there is none.
std::string find_program(const std::string& name, const std::vector<std::string>& places = {}) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  std::vector<std::string> candidates;
  for (std::string dir; std::getline(path, dir, ':');) candidates.push_back(dir + "/" + name);
  candidates.insert(candidates.end(), places.begin(), places.end());
  for (const auto& c : candidates) {
    if (::access(c.c_str(), X_OK) == 0) return c;
  }
  return "";
}

// The command that runs a program of the target here; empty with *missing set when a tool is
// not installed.
std::vector<std::string> runner(const Target& t, std::string* missing) {
  if (std::string(t.name) == "linux-arm64") {
    const std::string qemu = find_program("qemu-aarch64");
    if (qemu.empty() || !fs::exists("/usr/aarch64-linux-gnu/lib")) {
      *missing = "qemu-aarch64 or the arm64 C library (qemu-user, g++-aarch64-linux-gnu)";
      return {};
    }
    return {qemu, "-L", "/usr/aarch64-linux-gnu"};
  }
  if (t.windows) {
    // Debian's wine64 package keeps its loader out of PATH.
    const std::string wine = find_program("wine64", {"/usr/lib/wine/wine64"});
    if (wine.empty()) {
      *missing = "wine64";
      return {};
    }
    return {wine};
  }
  return {};
}

// A path of this machine as the target's programs see it: wine shows the whole file system as
// drive Z:.
std::string target_path(const Target& t, const std::string& path) {
  if (!t.windows) return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

void write_pattern(const std::string& path, std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen() & 0xff);
  fixtures::write_file(path, data);
}

void set_mtime(const std::string& path, std::int64_t seconds) {
  const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

std::map<std::string, json> entries_by_name(const json& listing) {
  std::map<std::string, json> out;
  for (const auto& e : listing) out[e.at("name").get<std::string>()] = e;
  return out;
}

class CrossTarget : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    const Target& t = GetParam();
    if (!fs::exists(host_path(t)) || !fs::exists(library_path(t))) {
      GTEST_SKIP() << t.name << " is not built: run scripts/build-target.sh " << t.name;
    }
    std::string missing;
    command_ = runner(t, &missing);
    if (!missing.empty()) GTEST_SKIP() << t.name << ": " << missing << " is not installed";
    if (t.windows) {
      // A prefix of its own beside the build, made on first use, and no wine chatter.
      ::setenv("WINEPREFIX", (build_dir(t) + "/wine-prefix").c_str(), 1);
      ::setenv("WINEDEBUG", "-all", 1);
    }
  }

  std::vector<std::string> command_;
};

TEST_P(CrossTarget, ExportsTheTwentyThreeFunctionsAndNeedsOnlySystemLibraries) {
  const Target& t = GetParam();
  const std::string lib = library_path(t);
  std::set<std::string> exported, needed;
  if (t.windows) {
    const auto dump = fixtures::run_command({"objdump", "-p", lib});
    ASSERT_EQ(dump.exit_code, 0) << dump.output;
    // The export table lists "[ordinal] name" lines after its name pointer table heading; the
    // import part names each DLL on a "DLL Name:" line.
    std::istringstream in(dump.output);
    bool in_names = false;
    for (std::string line; std::getline(in, line);) {
      if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
        in_names = true;
        continue;
      }
      if (in_names) {
        const auto r = line.find(']');
        if (line.find('[') == std::string::npos || r == std::string::npos) {
          in_names = false;
        } else {
          exported.insert(line.substr(line.find_first_not_of(' ', r + 1)));
        }
      }
      const auto dll = line.find("DLL Name: ");
      if (dll != std::string::npos) {
        std::string name = line.substr(dll + 10);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        needed.insert(name);
      }
    }
    EXPECT_EQ(exported, kExports) << dump.output;
    // Windows' own DLLs only: no MinGW runtime (libstdc++, libgcc, libwinpthread) to ship.
    const std::set<std::string> system = {"KERNEL32.DLL", "WS2_32.DLL",  "ADVAPI32.DLL",
                                          "BCRYPT.DLL",   "CRYPT32.DLL", "USER32.DLL",
                                          "MSVCRT.DLL"};
    for (const auto& dll : needed) EXPECT_TRUE(system.count(dll)) << dll << "\n" << dump.output;
    EXPECT_TRUE(needed.count("KERNEL32.DLL") && needed.count("WS2_32.DLL")) << dump.output;
  } else {
    const auto syms = fixtures::run_command({"readelf", "--dyn-syms", "-W", lib});
    ASSERT_EQ(syms.exit_code, 0) << syms.output;
    std::istringstream in(syms.output);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      // Num: Value Size Type Bind Vis Ndx Name
      if (f.size() >= 8 && f[4] == "GLOBAL" && f[6] != "UND") exported.insert(f[7]);
    }
    EXPECT_EQ(exported, kExports) << syms.output;
    const auto dyn = fixtures::run_command({"readelf", "-d", lib});
    ASSERT_EQ(dyn.exit_code, 0) << dyn.output;
    std::istringstream d(dyn.output);
    for (std::string line; std::getline(d, line);) {
      if (line.find("(NEEDED)") == std::string::npos) continue;
      const auto l = line.find('['), r = line.find(']');
      needed.insert(line.substr(l + 1, r - l - 1));
    }
    EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"}) << dyn.output;
  }
}

TEST_P(CrossTarget, HostRunsAWholeSessionAgainstSshd) {
  const Target& t = GetParam();
  fixtures::SshdServer server;
  fixtures::TempDir remote, local;
  const std::string source = local.file("source.bin");
  write_pattern(source, kSourceSize, 1);
  write_pattern(remote.file("big.bin"), kBigSize, 2);
  // Names the local listing must carry through the system's own encoding unchanged.
  const std::string names = local.file("names");
  fs::create_directory(names);
  fixtures::write_file(names +
                           "/gr\xc3\xbc\xc3\x9f"
                           "e.txt",
                       "12345");
  fixtures::write_file(names + "/emoji-\xf0\x9f\x98\x80.bin", std::string(1000, 'x'));
  fs::create_directory(names + "/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
  fixtures::write_file(names + "/readonly.txt", "ro");
  ::chmod((names + "/readonly.txt").c_str(), 0444);
  set_mtime(names +
                "/gr\xc3\xbc\xc3\x9f"
                "e.txt",
            kKnownMtime);
  fixtures::write_file(names + "/old.txt", "");
  set_mtime(names + "/old.txt", kBefore1970);
  fixtures::write_file(names + "/tool.exe", "MZ");
  fs::create_directory_symlink("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", names + "/link-to-folder");
  fs::create_symlink("nowhere", names + "/dangling");

  // The key in a folder with a non-ASCII name, as under the home folder of a user named so.
  const std::string key_folder = local.file("schl\xc3\xbcssel-\xe9\x8d\xb5");
  fs::create_directory(key_folder);
  const std::string key = key_folder + "/id_ed25519";
  fs::copy_file(server.key_ed25519(), key);
  json config = fixtures::ConfigJson::sshd_key_config(server, target_path(t, key));
  const std::string report = local.file("report.json");
  // Host-key connects after the session, through the system's own file calls: a new host added
  // (hashed) to a file that does not exist yet, the same file read back without accepting, and a
  // file with CRLF lines that gives the host another key.
  const std::string known_hosts = local.file("known_hosts");
  const std::string changed = local.file("known_hosts_changed");
  const std::string other_key = fixtures::read_file(server.key_ed25519() + ".pub");
  fixtures::write_file(changed, "# kept by hand\r\n" + fixtures::known_hosts_name(server) + " " +
                                    other_key.substr(0, other_key.rfind(' ')) + "\r\n");
  json accept = config, again = config, refuse = config;
  accept["known_hosts"] = again["known_hosts"] = target_path(t, known_hosts);
  accept["accept_new_host_key"] = true;
  accept["hash_known_hosts"] = true;
  refuse["known_hosts"] = target_path(t, changed);
  std::vector<std::string> argv = command_;
  // ASCII only (\u escapes): Windows hands a program its arguments in the ANSI code page.
  const auto ascii = [](const json& j) { return j.dump(-1, ' ', true); };
  argv.insert(argv.end(), {host_path(t), ascii(config), remote.path(), target_path(t, local.path()),
                           target_path(t, report), ascii(accept), ascii(again), ascii(refuse)});
  const auto run = fixtures::run_command(argv, std::chrono::minutes(5));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const json r = json::parse(fixtures::read_file(report));

  EXPECT_EQ(r["version"], "1.1.1");
  EXPECT_EQ(r["list_before_connect"], "[]");
  EXPECT_EQ(r["list_before_connect_error"], "not connected");
  ASSERT_EQ(r["connect"], 0) << r["connect_error"];
  const json info = json::parse(r["session_info"].get<std::string>());
  EXPECT_EQ(info["connected"], true);
  EXPECT_EQ(info["auth"], "publickey");

  // Round trips both ways, checked by the host's SHA-256 and byte for byte here.
  const std::string original = fixtures::read_file(source);
  for (const char* step : {"sftp_upload", "sftp_download", "scp_upload", "scp_download"}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(r[step], 0) << r[std::string(step) + "_error"];
    const json final_progress =
        json::parse(r[std::string(step) + "_progress_final"].get<std::string>());
    EXPECT_EQ(final_progress["finished"], true);
    EXPECT_EQ(final_progress["transferred"], kSourceSize);
    EXPECT_EQ(final_progress["total"], kSourceSize);
    const std::string sample = r[std::string(step) + "_progress_sample"];
    if (!sample.empty()) {
      const json mid = json::parse(sample);
      EXPECT_EQ(mid["active"], true);
      EXPECT_LE(mid["transferred"].get<std::int64_t>(), mid["total"].get<std::int64_t>());
    }
  }
  // The upload's name comes from a local path, which uses the system's separator.
  EXPECT_EQ(json::parse(r["sftp_upload_progress_final"].get<std::string>())["name"], "source.bin");
  EXPECT_EQ(json::parse(r["sftp_download_progress_final"].get<std::string>())["name"], "up.bin");
  EXPECT_EQ(r["sha256_source"].get<std::string>().size(), 64u);
  EXPECT_EQ(r["sha256_sftp_download"], r["sha256_source"]);
  EXPECT_EQ(r["sha256_scp_download"], r["sha256_source"]);
  EXPECT_TRUE(fixtures::read_file(remote.file("up.bin")) == original);
  EXPECT_TRUE(fixtures::read_file(remote.file("scp_up.bin")) == original);
  EXPECT_TRUE(fixtures::read_file(local.file("down.bin")) == original);
  EXPECT_TRUE(fixtures::read_file(local.file("scp_down.bin")) == original);

  const auto listed = entries_by_name(json::parse(r["list_remote"].get<std::string>()));
  ASSERT_TRUE(listed.count("up.bin") && listed.count("scp_up.bin") && listed.count("big.bin"));
  EXPECT_EQ(listed.at("up.bin")["size"], kSourceSize);
  EXPECT_EQ(listed.at("big.bin")["size"], kBigSize);
  const json stat = json::parse(r["stat_remote"].get<std::string>());
  EXPECT_EQ(stat["name"], remote.file("up.bin"));
  EXPECT_EQ(stat["size"], kSourceSize);
  EXPECT_EQ(stat["is_dir"], false);

  // Cancelled from the polling thread once bytes had moved: the partial file is gone.
  EXPECT_EQ(r["cancelled_download"], -1);
  EXPECT_EQ(r["cancelled_download_error"], "transfer cancelled");
  EXPECT_EQ(r["cancelled_download_left_file"], 0);
  const json mid = json::parse(r["cancelled_download_progress_sample"].get<std::string>());
  EXPECT_EQ(mid["active"], true);
  EXPECT_EQ(mid["direction"], "download");
  EXPECT_EQ(mid["total"], kBigSize);
  EXPECT_GT(mid["transferred"].get<std::int64_t>(), 0);
  EXPECT_EQ(json::parse(r["cancelled_download_progress_final"].get<std::string>())["cancelled"],
            true);

  EXPECT_EQ(r["missing_download"], -1);
  EXPECT_EQ(r["missing_download_error"],
            "cannot open remote file '" + remote.file("missing.bin") + "'");

  // The local listing: names back in UTF-8, "." left out, ".." kept, and what each system says
  // about type, size, time, permissions and owner.
  EXPECT_EQ(r["list_local_names_error"], "");
  const auto local_entries = entries_by_name(json::parse(r["list_local_names"].get<std::string>()));
  std::set<std::string> local_names;
  for (const auto& [name, entry] : local_entries) local_names.insert(name);
  // The dangling link has no status and is left out.
  EXPECT_EQ(local_names, (std::set<std::string>{
                             "..",
                             "gr\xc3\xbc\xc3\x9f"
                             "e.txt",
                             "emoji-\xf0\x9f\x98\x80.bin", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                             "readonly.txt", "old.txt", "tool.exe", "link-to-folder"}));
  if (local_names.size() == 8) {
    const json& text = local_entries.at(
        "gr\xc3\xbc\xc3\x9f"
        "e.txt");
    const json& dir = local_entries.at("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    const json& readonly = local_entries.at("readonly.txt");
    EXPECT_EQ(text["size"], 5);
    EXPECT_EQ(text["mtime"], kKnownMtime);
    EXPECT_EQ(text["is_dir"], false);
    EXPECT_EQ(dir["is_dir"], true);
    EXPECT_EQ(local_entries.at("emoji-\xf0\x9f\x98\x80.bin")["size"], 1000);
    EXPECT_EQ(readonly["mode"], "-r--r--r--");
    EXPECT_EQ(local_entries.at("old.txt")["mtime"], kBefore1970);
    EXPECT_EQ(local_entries.at("link-to-folder")["is_dir"], true);
    EXPECT_EQ(local_entries.at("link-to-folder")["mode"].get<std::string>()[0], 'd');
    if (t.windows) {
      // Windows has no owner ids or permission triplets: read and write (unless read-only) for
      // everyone, execute for folders.
      EXPECT_EQ(text["mode"], "-rw-rw-rw-");
      EXPECT_EQ(dir["mode"], "drwxrwxrwx");
      EXPECT_EQ(local_entries.at("tool.exe")["mode"], "-rwxrwxrwx");
      EXPECT_EQ(text["uid"], 0);
      EXPECT_EQ(text["gid"], 0);
    } else {
      EXPECT_EQ(dir["mode"].get<std::string>()[0], 'd');
      EXPECT_EQ(text["uid"], ::getuid());
      EXPECT_EQ(text["gid"], ::getgid());
    }
  }
  // The default folder: "/" on Linux (under qemu -L that is the arm64 library root), the root of
  // the current drive on Windows, where wine puts this machine's "/" (the test runs from a folder
  // of drive Z:).
  const auto root = entries_by_name(json::parse(r["list_local_default"].get<std::string>()));
  EXPECT_FALSE(root.empty());
  if (t.windows) {
    EXPECT_TRUE(root.count("tmp") && root.at("tmp")["is_dir"] == true);
    for (const char* form : {"list_local_drive_backslash", "list_local_drive_slash"}) {
      const auto drive = entries_by_name(json::parse(r[form].get<std::string>()));
      EXPECT_TRUE(drive.count("windows") && drive.at("windows")["is_dir"] == true) << form;
      EXPECT_FALSE(drive.count(".")) << form;
    }
  }

  EXPECT_EQ(r["disconnect"], 0);
  EXPECT_EQ(r["stat_after_disconnect"], "{}");
  EXPECT_EQ(r["stat_after_disconnect_error"], "not connected");
  std::vector<std::string> lines;
  for (const auto& e : json::parse(r["log"].get<std::string>())) lines.push_back(e["line"]);
  auto logged = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(logged("UPLOAD OK source.bin"));
  EXPECT_TRUE(logged("SCP DOWNLOAD OK scp_up.bin"));
  EXPECT_TRUE(logged("DOWNLOAD CANCELLED " + remote.file("big.bin")));
  EXPECT_TRUE(
      logged("DISCONNECT " + server.user() + "@127.0.0.1:" + std::to_string(server.port())));

  EXPECT_EQ(r["host_key_connect_1"], 0) << r["host_key_connect_1_error"];
  EXPECT_EQ(r["host_key_connect_2"], 0) << r["host_key_connect_2_error"];
  const std::string file = fixtures::read_file(known_hosts);
  EXPECT_TRUE(file.starts_with("|1|") && file.ends_with("\n") &&
              std::count(file.begin(), file.end(), '\n') == 1)
      << file;
  const auto found = fixtures::run_command(
      {"/usr/bin/ssh-keygen", "-F", fixtures::known_hosts_name(server), "-f", known_hosts});
  EXPECT_EQ(found.exit_code, 0) << found.output;
  EXPECT_EQ(r["host_key_connect_3"], -1);
  EXPECT_EQ(r["host_key_connect_3_error"],
            "host key of 127.0.0.1:" + std::to_string(server.port()) +
                " has changed: it does not match " + target_path(t, changed));
}

INSTANTIATE_TEST_SUITE_P(Targets, CrossTarget, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
