#include "commands.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "interrupt.h"
#include "off_main_thread.h"
#include "sftpclient.h"
#include "tables.h"
#include "transfer_runner.h"

namespace cli {

namespace {

// The result of a library call that returns text, copied before any other call can overwrite it.
struct TextResult {
  std::string text;
  std::string error;  // non-empty when the call failed
};

TextResult call_for_text(const std::function<const char*()>& call) {
  TextResult result;
  run_off_main_thread([&] {
    result.text = call();
    result.error = sftp_client_last_error();
  }, exit_if_interrupted);
  return result;
}

std::string call_for_status(const std::function<int32_t()>& call) {
  std::string error;
  run_off_main_thread([&] {
    if (call() != 0) error = sftp_client_last_error();
  }, exit_if_interrupted);
  return error;
}

// Prints the raw JSON or its table; the library reports a failure through its message only.
std::string show(const TextResult& result, bool json, void (*print_table)(const std::string&)) {
  if (!result.error.empty()) return result.error;
  if (json)
    std::printf("%s\n", result.text.c_str());
  else
    print_table(result.text);
  return "";
}

// "" asks the library for its default (the home directory, ".").
const char* optional_arg(const Command& c) { return c.args.empty() ? "" : c.args[0].c_str(); }

bool is_local_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

bool is_remote_folder(const std::string& path) {
  const TextResult r = call_for_text([&] { return sftp_client_stat(path.c_str()); });
  const nlohmann::json entry = nlohmann::json::parse(r.text, nullptr, false);
  return r.error.empty() && entry.is_object() && entry.value("is_dir", false);
}

// A destination that is a folder receives the copy under the source's own name, as with cp.
std::string destination_path(const std::string& source, const std::string& destination,
                             bool folder) {
  const std::string name = source.substr(source.find_last_of('/') + 1);
  if (!folder || name.empty()) return destination;
  return destination.ends_with('/') ? destination + name : destination + "/" + name;
}

TransferRequest transfer_request(const Command& c) {
  TransferRequest r;
  r.protocol = c.scp ? TransferProtocol::Scp : TransferProtocol::Sftp;
  const bool upload = c.definition->kind == CommandKind::Upload;
  r.direction = upload ? TransferDirection::Upload : TransferDirection::Download;
  r.source = c.args[0];
  const bool folder = upload ? is_remote_folder(c.args[1]) : is_local_folder(c.args[1]);
  r.destination = destination_path(c.args[0], c.args[1], folder);
  r.scp_mode = c.mode.value_or(0);
  return r;
}

}  // namespace

std::string execute_command(const Command& c, ProgressView::Style progress_style) {
  const std::string first = c.args.empty() ? "" : c.args[0];
  const std::string second = c.args.size() < 2 ? "" : c.args[1];
  switch (c.definition->kind) {
    case CommandKind::List:
      return show(call_for_text([&] { return sftp_client_list_dir(optional_arg(c)); }), c.json,
                  print_listing_table);
    case CommandKind::Stat:
      return show(call_for_text([&] { return sftp_client_stat(first.c_str()); }), c.json,
                  print_entry_details);
    case CommandKind::Realpath: {
      const TextResult r = call_for_text([&] { return sftp_client_realpath(optional_arg(c)); });
      if (r.error.empty()) std::printf("%s\n", r.text.c_str());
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
      return run_transfer(transfer_request(c), progress_style);
    case CommandKind::LocalList: {
      // Without a folder, the current one: a shell user expects that rather than "/".
      const std::string folder = c.args.empty() ? "." : first;
      const TextResult r{sftp_client_list_local(folder.c_str()), sftp_client_last_error()};
      return show(r, c.json, print_listing_table);
    }
    case CommandKind::Log:
      return show({sftp_client_get_log(), ""}, c.json,
                  [](const std::string& log) { print_log(log); });
  }
  return "";
}

}  // namespace cli
