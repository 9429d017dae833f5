// The shared object's promises to a host: what it exports, what it needs at run time, and the
// answers of the frame functions in a fresh process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "fixtures/exports.h"
#include "sftpclient.h"

namespace {

using fixtures::kExports;

// Checks the built shared object in two ways. The SharedObject tests run nm and readelf on the
// file at TARNWICK_LIBRARY_PATH, turn the printed text into sets and compare these with kExports
// and the expected dependency, then load the file with dlopen and call it through looked-up
// symbols. The LibraryFrame tests call the declared functions directly. The error text and the log
// belong to the process, not to a test, so the checks for an empty error or log need a process in
// which no earlier call has left one.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  // fgets stops at a newline or after 4095 characters, so a longer line arrives in pieces, and
  // appending each piece puts it together again.
  std::array<char, 4096> buf{};
  while (pipe && fgets(buf.data(), buf.size(), pipe.get()) != nullptr) out += buf.data();
  // Empty when popen failed: the loop tests the pipe before reading, and unique_ptr does not call
  // pclose on a null pointer.
  return out;
}

// A set makes the comparison independent of the order in which a tool prints its lines; blank
// lines and repeats disappear.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

TEST(SharedObject, ExportsExactlyTheTwentyThreeFunctions) {
  ASSERT_EQ(kExports.size(), 23u);
  const auto defined =
      lines_of(run("nm -D --defined-only --format=just-symbols '" TARNWICK_LIBRARY_PATH "'"));
  // Set equality works both ways: a missing function fails, and so does an internal symbol that
  // became visible.
  EXPECT_EQ(defined, kExports);
}

TEST(SharedObject, NeedsOnlyLibc) {
  // Sanitizer builds refer to runtime symbols and may depend on further libraries, which the exact
  // comparison below would reject.
  if (std::string(run("nm -D '" TARNWICK_LIBRARY_PATH "'")).find("__asan") != std::string::npos ||
      std::string(run("nm -D '" TARNWICK_LIBRARY_PATH "'")).find("__tsan") != std::string::npos) {
    GTEST_SKIP() << "sanitizer builds need their runtimes";
  }
  const std::string dynamic = run("readelf -d '" TARNWICK_LIBRARY_PATH "'");
  std::set<std::string> needed;
  std::istringstream in(dynamic);
  for (std::string line; std::getline(in, line);) {
    const auto open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    // The name stands in brackets, as in "[libc.so.6]": l + 1 steps past the opening one, and r -
    // l - 1 is the length between them, here 9.
    const auto l = line.find('['), r = line.find(']');
    needed.insert(line.substr(l + 1, r - l - 1));
  }
  EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"}) << dynamic;
}

TEST(SharedObject, HostCanDlopenAndCallEveryExport) {
  // RTLD_NOW resolves every undefined function at load, so a missing one fails here and not at a
  // later call.
  void* lib = dlopen(TARNWICK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto& name : kExports) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;

  using Text = const char* (*)();
  using TextArg = const char* (*)(const char*);
  using Status = int32_t (*)();
  using Status1 = int32_t (*)(const char*);
  using Status2 = int32_t (*)(const char*, const char*);
  // dlsym returns a bare address, so each cast below must match the real signature of the export
  // it is used on.
  auto sym = [&](const char* name) { return dlsym(lib, name); };
  EXPECT_STREQ(reinterpret_cast<Text>(sym("sftp_client_version"))(), "1.1.1");
  // Has to come before the failing calls below, which set the error text.
  EXPECT_STREQ(reinterpret_cast<Text>(sym("sftp_client_last_error"))(), "");
  EXPECT_STREQ(reinterpret_cast<Text>(sym("sftp_client_get_log"))(), "[]");
  EXPECT_EQ(reinterpret_cast<Status>(sym("sftp_client_clear_log"))(), 0);
  EXPECT_EQ(reinterpret_cast<Status>(sym("sftp_client_is_connected"))(), 0);
  EXPECT_NE(reinterpret_cast<Text>(sym("sftp_client_session_info"))(), nullptr);
  EXPECT_NE(reinterpret_cast<Text>(sym("sftp_transfer_progress"))(), nullptr);
  // Every remote operation without a session fails the same way.
  for (const char* name : {"sftp_client_mkdir", "sftp_client_rmdir", "sftp_client_delete"}) {
    EXPECT_EQ(reinterpret_cast<Status1>(sym(name))("/x"), -1) << name;
    EXPECT_STREQ(reinterpret_cast<Text>(sym("sftp_client_last_error"))(), "not connected");
  }
  for (const char* name : {"sftp_client_rename", "sftp_client_download", "sftp_client_upload",
                           "scp_client_download"}) {
    EXPECT_EQ(reinterpret_cast<Status2>(sym(name))("/a", "/b"), -1) << name;
    EXPECT_STREQ(reinterpret_cast<Text>(sym("sftp_client_last_error"))(), "not connected");
  }
  // 420 is 0644 in decimal: 6 * 64 + 4 * 8 + 4.
  EXPECT_EQ(
      reinterpret_cast<int32_t (*)(const char*, int32_t)>(sym("sftp_client_chmod"))("/a", 420), -1);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(const char*, const char*, int32_t)>(
                sym("scp_client_upload"))("/a", "/b", 0),
            -1);
  for (const char* name : {"sftp_client_list_dir", "sftp_client_stat", "sftp_client_realpath"}) {
    reinterpret_cast<TextArg>(sym(name))("/");
    EXPECT_STREQ(reinterpret_cast<Text>(sym("sftp_client_last_error"))(), "not connected") << name;
  }
  // Unlike the remote listing above, this one works without a session.
  EXPECT_NE(reinterpret_cast<TextArg>(sym("sftp_client_list_local"))("/"), nullptr);
  EXPECT_EQ(reinterpret_cast<Status1>(sym("sftp_client_connect"))(nullptr), -1);
  EXPECT_EQ(reinterpret_cast<Status>(sym("sftp_client_disconnect"))(), 0);
  EXPECT_EQ(reinterpret_cast<Status>(sym("sftp_transfer_cancel"))(), 0);
  dlclose(lib);
}

TEST(LibraryFrame, FreshProcessAnswers) {
  EXPECT_STREQ(sftp_client_last_error(), "");
  EXPECT_STREQ(sftp_client_version(), "1.1.1");
  // On const char* this compares addresses, not text: both calls must return the same pointer.
  EXPECT_EQ(sftp_client_version(), sftp_client_version());
  EXPECT_STREQ(sftp_client_get_log(), "[]");
  EXPECT_EQ(sftp_client_clear_log(), 0);
}

TEST(LibraryFrame, ErrorChannelClearsOnlyWhereItShould) {
  EXPECT_EQ(sftp_client_mkdir("/x"), -1);
  sftp_transfer_progress();
  sftp_client_get_log();
  sftp_client_session_info();
  // The three queries in between must leave the error of the failed mkdir in place, while the
  // successful listing below clears it.
  EXPECT_STREQ(sftp_client_last_error(), "not connected");
  sftp_client_list_local("/");
  EXPECT_STREQ(sftp_client_last_error(), "");
}

TEST(LibraryFrame, LongMessagesAreCutAt511Bytes) {
  // A local listing of a missing folder names the folder in its message.
  const std::string path = "/nonexistent/" + std::string(2000, 'p');
  // The path has 13 + 2000 bytes, far more than the message can hold, yet the result is still a
  // valid empty array.
  EXPECT_STREQ(sftp_client_list_local(path.c_str()), "[]");
  const std::string message = sftp_client_last_error();
  EXPECT_EQ(message.size(), 511u);
  // rfind from position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(message.rfind("cannot list local folder '", 0), 0u);
}

}  // namespace
