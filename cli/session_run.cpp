#include "session_run.h"

#include <algorithm>
#include <cstdio>

#include "agent_login.h"
#include "commands.h"
#include "config_json.h"
#include "display_text.h"
#include "exit_status.h"
#include "host_key_trust.h"
#include "interrupt.h"
#include "key_file.h"
#include "library_calls.h"
#include "off_main_thread.h"
#include "secrets.h"
#include "settings_resolution.h"
#include "sftpclient.h"
#include "tables.h"

namespace cli {

namespace {

constexpr const char* kInterruptedMessage = "interrupted";
constexpr const char* kRefusedLogin = "authentication failed";
// Attempts at a typed password, as OpenSSH's NumberOfPasswordPrompts allows by default.
constexpr int kPasswordAttempts = 3;

// Messages quote paths and names the server sent: they pass the terminal filter.
int fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, printable_lines(message).c_str());
  if (status == kExitUsage) std::fprintf(stderr, "Try '%s --help'.\n", kProgramName);
  return status;
}

// A failure after Ctrl-C (a cancelled transfer) ends with the interrupted status.
int fail_or_interrupted(const std::string& message) {
  return fail(interrupted() ? kExitInterrupted : kExitFailure, message);
}

void print_activity_log() { print_log(sftp_client_get_log(), stderr); }

// The key file is read by the library only after the network handshake, and its failure then
// reads as a refused login; checking it first names the real reason.
std::string check_identity_file(const ConnectionSettings& settings) {
  return settings.private_key ? identity_file_problem(*settings.private_key) : "";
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

  // Returns the library's message on failure, empty on success. Ctrl-C quits at once: the
  // connect may wait for the network as long as the time-out.
  std::string connect(const ConnectionSettings& settings) {
    std::string config_json = build_config_json(settings);
    std::string error;
    run_off_main_thread(
        [&] {
          if (sftp_client_connect(config_json.c_str()) != 0) error = library_error();
        },
        exit_if_interrupted);
    wipe(config_json);
    open_ = error.empty();
    return error;
  }

 private:
  bool open_ = false;
};

// Logs in, asking again for a typed password the server refused. Returns the exit status of a
// failure, or kExitSuccess.
int log_in(const Invocation& inv, OpenSession& session) {
  ConnectionSettings settings;
  const std::string usage_error = resolve_settings(inv, settings);
  if (!usage_error.empty()) return fail(kExitUsage, usage_error);
  const std::string host_key_error =
      apply_host_key_policy(inv.insecure_accept_any_host_key, inv.options, settings);
  if (!host_key_error.empty()) return fail(kExitUsage, host_key_error);
  const std::string identity_error = check_identity_file(settings);
  if (!identity_error.empty()) return fail(kExitFailure, identity_error);
  // Every login, the agent's too, meets the same host-key check and first-connect question.
  const ConnectAttempt connect = [&](const ConnectionSettings& tried) {
    return session.connect(tried);
  };
  if (agent_may_log_in(settings)) {
    settings.agent = true;
    const std::string error = connect_checking_host_key(settings, connect);
    settings.agent.reset();
    if (error.empty()) {
      settings.wipe_secrets();
      return kExitSuccess;
    }
    if (!is_agent_refusal(error)) {
      settings.wipe_secrets();
      return fail(kExitFailure, error);
    }
  }
  std::string secrets_error;
  bool password_typed = false;
  SecretsStatus secrets = complete_secrets(settings, secrets_error, password_typed);
  for (int attempt = 1;; ++attempt) {
    switch (secrets) {
      case SecretsStatus::Ready:
        break;
      case SecretsStatus::Missing:
        return fail(kExitUsage, secrets_error);
      case SecretsStatus::Interrupted:
        return fail(kExitInterrupted, kInterruptedMessage);
    }
    const std::string error = connect_checking_host_key(settings, connect);
    if (error.empty()) break;
    if (!password_typed || attempt >= kPasswordAttempts || !error.starts_with(kRefusedLogin)) {
      settings.wipe_secrets();
      return fail(kExitFailure, error);
    }
    secrets = ask_password_again(settings, secrets_error);
  }
  settings.wipe_secrets();
  return kExitSuccess;
}

int run_commands(const Invocation& inv) {
  const bool needs_session =
      std::any_of(inv.commands.begin(), inv.commands.end(),
                  [](const Command& c) { return c.definition->needs_session; });
  OpenSession session;
  if (needs_session) {
    const int status = log_in(inv, session);
    if (status != kExitSuccess) return status;
  }
  const ProgressView::Style style = ProgressView::style_for_stderr(inv.quiet);
  for (const Command& command : inv.commands) {
    if (interrupted()) return fail(kExitInterrupted, kInterruptedMessage);
    const std::string error = execute_command(command, style);
    std::fflush(stdout);
    if (!error.empty()) return fail_or_interrupted(error);
  }
  if (interrupted()) return fail(kExitInterrupted, kInterruptedMessage);
  return kExitSuccess;
}

}  // namespace

int run_invocation(const Invocation& inv) {
  if (inv.print_config) {
    ConnectionSettings settings;
    std::string error = resolve_settings(inv, settings);
    // With the known_hosts file the run would check, ~/.ssh/known_hosts included.
    if (error.empty())
      error = apply_host_key_policy(inv.insecure_accept_any_host_key, inv.options, settings);
    if (!error.empty()) return fail(kExitUsage, error);
    print_settings(settings);
    settings.wipe_secrets();
    return kExitSuccess;
  }
  install_interrupt_handler();
  if (inv.verbose) set_interrupt_epilogue(print_activity_log);
  // The session is closed before the log is shown, so the log ends with the disconnect.
  const int status = run_commands(inv);
  if (inv.verbose) print_activity_log();
  return status;
}

}  // namespace cli
