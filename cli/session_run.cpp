#include "session_run.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "config_file.h"
#include "config_json.h"
#include "exit_status.h"
#include "interrupt.h"
#include "off_main_thread.h"
#include "secrets.h"
#include "sftpclient.h"

namespace cli {

namespace {

constexpr const char* kInterruptedMessage = "interrupted";

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
  if (status == kExitUsage) std::fprintf(stderr, "Try '%s --help'.\n", kProgramName);
  return status;
}

std::optional<std::string> login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_name == nullptr) return std::nullopt;
  return std::string(pw->pw_name);
}

// The settings of the --config file, overridden by the options; the user defaults to the local
// login name, as ssh does. Returns an error text for a usage failure.
std::string resolve_settings(const Invocation& inv, ConnectionSettings& settings) {
  if (inv.config_file) {
    const std::string error = load_config_file(*inv.config_file, settings);
    if (!error.empty()) return error;
  }
  settings.override_with(inv.options);
  if (!settings.host || settings.host->empty())
    return "no server given: use --host (or a --config file with \"host\")";
  if (!settings.user || settings.user->empty()) settings.user = login_name();
  if (!settings.user) return "no user given: use --user";
  return "";
}

// Closes the session on every way out of a run.
class OpenSession {
 public:
  OpenSession() = default;
  ~OpenSession() {
    if (open_) run_off_main_thread([] { sftp_client_disconnect(); });
  }
  OpenSession(const OpenSession&) = delete;
  OpenSession& operator=(const OpenSession&) = delete;

  // Returns the library's message on failure, empty on success.
  std::string connect(std::string& config_json) {
    std::string error;
    run_off_main_thread([&] {
      if (sftp_client_connect(config_json.c_str()) != 0) error = sftp_client_last_error();
    });
    wipe(config_json);
    open_ = error.empty();
    return error;
  }

 private:
  bool open_ = false;
};

}  // namespace

int run_invocation(const Invocation& inv) {
  install_interrupt_handler();
  const bool needs_session = std::any_of(inv.commands.begin(), inv.commands.end(),
                                         [](const Command& c) { return c.definition->needs_session; });
  OpenSession session;
  if (needs_session) {
    ConnectionSettings settings;
    const std::string usage_error = resolve_settings(inv, settings);
    if (!usage_error.empty()) return fail(kExitUsage, usage_error);
    std::string secrets_error;
    switch (complete_secrets(settings, secrets_error)) {
      case SecretsStatus::Ready: break;
      case SecretsStatus::Missing: return fail(kExitUsage, secrets_error);
      case SecretsStatus::Interrupted: return fail(kExitFailure, kInterruptedMessage);
    }
    std::string config_json = build_config_json(settings);
    settings.wipe_secrets();
    const std::string error = session.connect(config_json);
    if (!error.empty()) return fail(kExitFailure, error);
  }
  const ProgressView::Style style = ProgressView::style_for_stderr(inv.quiet);
  for (const Command& command : inv.commands) {
    if (interrupted()) return fail(kExitFailure, kInterruptedMessage);
    const std::string error = execute_command(command, style);
    std::fflush(stdout);
    if (!error.empty()) return fail(kExitFailure, error);
  }
  if (interrupted()) return fail(kExitFailure, kInterruptedMessage);
  return kExitSuccess;
}

}  // namespace cli
