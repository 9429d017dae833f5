// tarnwick-bench-driver: calls the library as a host would and prints one JSON line per timed call.
//
//   tarnwick-bench-driver CONFIG_JSON run [--reps N] OP [PATHS...]
//
// connects once (a "connect" line), runs OP N times (default 1) in that session (one line each,
// with "rep"), disconnects (a "disconnect" line). OP "connect" instead times N fresh connects.
// The exit status is 0 when every call succeeded.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "operations.h"

namespace {

using nlohmann::json;

constexpr int kUsageError = 2;
constexpr int kRunFailed = 1;

void emit(json result, int rep = -1) {
  if (rep >= 0) result["rep"] = rep;
  std::cout << result.dump() << std::endl;  // flushed: the harness reads line by line
}

int usage() {
  std::cerr << "usage: tarnwick-bench-driver CONFIG_JSON run [--reps N] OP [PATHS...]\n"
               "  OP: connect | sftp_download REMOTE LOCAL | sftp_upload LOCAL REMOTE |\n"
               "      scp_download REMOTE LOCAL | scp_upload LOCAL REMOTE | list REMOTE_DIR\n";
  return kUsageError;
}

bool connect_and_emit(const std::string& config, int rep = -1) {
  json r = bench::timed_connect(config);
  const bool ok = r["ok"].get<bool>();
  emit(std::move(r), rep);
  return ok;
}

int run(const std::string& config, int reps, const std::vector<std::string>& command) {
  bool all_ok = true;
  if (command[0] == "connect") {
    for (int rep = 0; rep < reps; ++rep) {
      all_ok = connect_and_emit(config, rep) && all_ok;
      emit(bench::timed_disconnect(), rep);
    }
    return all_ok ? 0 : kRunFailed;
  }
  if (!connect_and_emit(config)) return kRunFailed;
  for (int rep = 0; rep < reps; ++rep) {
    json r = bench::run_operation(command);
    all_ok = r["ok"].get<bool>() && all_ok;
    emit(std::move(r), rep);
  }
  emit(bench::timed_disconnect());
  return all_ok ? 0 : kRunFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string config = argv[1];
  const std::string mode = argv[2];
  if (mode != "run") return usage();
  int reps = 1;
  int next = 3;
  if (next + 1 < argc && std::string(argv[next]) == "--reps") {
    reps = std::atoi(argv[next + 1]);
    next += 2;
  }
  if (next >= argc || reps < 1) return usage();
  return run(config, reps, std::vector<std::string>(argv + next, argv + argc));
}
