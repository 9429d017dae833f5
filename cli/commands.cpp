#include "commands.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "display_text.h"

#include "exit_status.h"
#include "failure_reason.h"
#include "library_calls.h"
#include "library_messages.h"
#include "sftpclient.h"
#include "tables.h"
#include "transfer_plan.h"
#include "transfer_plan_run.h"

namespace cli {

namespace {

constexpr const char* kHowToContinue =
    "; the partial file is kept: run the same command with -a again to continue";

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Prints the raw JSON or its table; the library reports a failure through its message only.
// JSON stays byte for byte the library's where a program reads it; on a terminal the characters
// a terminal would act on are escaped, which leaves the values the same.
std::string show(const TextResult& result, bool json, void (*print_table)(const std::string&)) {
  if (!result.error.empty()) return result.error;
  if (json)
    std::printf("%s\n",
                stdout_is_terminal() ? terminal_json(result.text).c_str() : result.text.c_str());
  else
    print_table(result.text);
  return "";
}

// "" asks the library for its default (the home directory, ".").
const char* optional_arg(const Command& c) { return c.args.empty() ? "" : c.args[0].c_str(); }

std::string list(const Command& c) {
  return show(list_remote(c.args.empty() ? "" : c.args[0]).result, c.json, print_listing_table);
}

// A single file that could not be copied is looked at once more for the reason.
std::string transfer(const Command& c, ProgressView::Style style) {
  TransferPlan plan;
  const std::string error = plan_transfer(c, plan);
  if (!error.empty()) return error;
  const std::string failure = run_transfer_plan(plan, style);
  if (c.resume && !c.scp && failure == library_message(tarnwick::messages::kTransferCancelled))
    return failure + kHowToContinue;
  if (failure.empty() || plan.many || plan.files.size() != 1) return failure;
  const std::string& source = plan.files.front().source;
  return plan.direction == TransferDirection::Download ? with_remote_reason(failure, source)
                                                       : with_local_reason(failure, source);
}

std::string run_command(const Command& c, ProgressView::Style progress_style) {
  const std::string first = c.args.empty() ? "" : c.args[0];
  const std::string second = c.args.size() < 2 ? "" : c.args[1];
  switch (c.definition->kind) {
    case CommandKind::List:
      return list(c);
    case CommandKind::Stat:
      return show(call_for_text([&] { return sftp_client_stat(first.c_str()); }), c.json,
                  print_entry_details);
    case CommandKind::Realpath: {
      // The path as the server sent it for a program to use; on a terminal, shown safely.
      const TextResult r = call_for_text([&] { return sftp_client_realpath(optional_arg(c)); });
      if (r.error.empty())
        std::printf("%s\n", stdout_is_terminal() ? printable(r.text).c_str() : r.text.c_str());
      return r.error;
    }
    case CommandKind::Info:
      return show({sftp_client_session_info(), ""}, c.json, print_session_info);
    case CommandKind::Mkdir:
      return call_for_status([&] { return sftp_client_mkdir(first.c_str()); });
    case CommandKind::Rmdir:
      return call_for_status([&] { return sftp_client_rmdir(first.c_str()); });
    case CommandKind::Delete:
      return call_for_status([&] { return sftp_client_delete(first.c_str()); });
    case CommandKind::Rename:
      return call_for_status([&] { return sftp_client_rename(first.c_str(), second.c_str()); });
    case CommandKind::Chmod:
      return call_for_status([&] { return sftp_client_chmod(second.c_str(), c.mode.value()); });
    case CommandKind::Download:
    case CommandKind::Upload:
      return transfer(c, progress_style);
    case CommandKind::LocalList: {
      // Without a folder, the current one: a shell user expects that rather than "/".
      const std::string folder = c.args.empty() ? "." : first;
      const TextResult r{sftp_client_list_local(folder.c_str()), library_error()};
      return show(r, c.json, print_listing_table);
    }
    case CommandKind::Log:
      return show({sftp_client_get_log(), ""}, c.json,
                  [](const std::string& log) { print_log(log); });
  }
  return "";
}

// The path a failure of the command is about, when one path is.
std::string subject_path(const Command& c) {
  switch (c.definition->kind) {
    case CommandKind::List:
    case CommandKind::Stat:
    case CommandKind::Realpath:
    case CommandKind::Rmdir:
    case CommandKind::Delete:
    case CommandKind::Rename:
    case CommandKind::LocalList:
      return c.args.empty() ? "" : c.args[0];
    case CommandKind::Chmod:
      return c.args[1];
    default:
      return "";
  }
}

}  // namespace

std::string execute_command(const Command& c, ProgressView::Style progress_style) {
  const std::string error = run_command(c, progress_style);
  if (error.empty()) return error;
  const std::string path = subject_path(c);
  if (c.definition->kind == CommandKind::LocalList) return with_local_reason(error, path);
  return with_remote_reason(error, path);
}

}  // namespace cli
