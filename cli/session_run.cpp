#include "session_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "agent_login.h"
#include "commands.h"
#include "config_json.h"
#include "display_text.h"
#include "exit_status.h"
#include "host_key_trust.h"
#include "interrupt.h"
#include "key_file.h"
#include "library_calls.h"
#include "library_messages.h"
#include "off_main_thread.h"
#include "secret_prompt.h"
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
// And at a key's passphrase, as ssh asks for it.
constexpr int kPassphraseAttempts = 3;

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

// A key refused by the server, or one the library could not open (a wrong passphrase can read
// as either): the next key, or the password, may still do.
bool is_refused_key(const std::string& error) {
  return error.starts_with(kRefusedLogin) ||
         error == library_message(tarnwick::messages::kKeyDataUnreadable);
}

enum class KeyOutcome { LoggedIn, Refused, Failed };

struct KeyTry {
  KeyOutcome outcome = KeyOutcome::Failed;
  int status = kExitFailure;  // for Failed
  std::string error;
};

// Logs in with one key: its passphrase from TARNWICK_PASSPHRASE or the --config file or, for an
// encrypted key, asked on the terminal, again up to three times while the login is refused. A
// default key that would need a prompt where there is none is passed over, as ssh does.
KeyTry try_key(ConnectionSettings tried, const Identity& identity, bool named,
               const ConnectAttempt& connect) {
  KeyTry result;
  tried.private_key = identity.key;
  if (const char* passphrase = std::getenv(kPassphraseVariable)) tried.passphrase = passphrase;
  bool typed = false;
  const std::string prompt = "Passphrase for key '" + identity.key + "': ";
  if (!tried.passphrase && key_file_is_encrypted(identity.key)) {
    if (!stdin_is_terminal()) {
      result.error = "key '" + identity.key + "' is encrypted: set " + kPassphraseVariable +
                     " (there is no prompt because standard input is not a terminal)";
      result.outcome = named ? KeyOutcome::Failed : KeyOutcome::Refused;
      result.status = kExitUsage;
      return result;
    }
    tried.passphrase = prompt_secret(prompt);
    if (!tried.passphrase) {
      result.status = interrupted() ? kExitInterrupted : kExitUsage;
      result.error =
          interrupted() ? kInterruptedMessage : "no passphrase for '" + identity.key + "'";
      return result;
    }
    typed = true;
  }
  result.error = load_certificate(tried, identity);
  for (int attempt = 1; result.error.empty(); ++attempt) {
    result.error = connect_checking_host_key(tried, connect);
    if (result.error.empty()) {
      result.outcome = KeyOutcome::LoggedIn;
      break;
    }
    if (!is_refused_key(result.error)) break;
    if (!typed || attempt >= kPassphraseAttempts) {
      result.outcome = KeyOutcome::Refused;
      break;
    }
    if (tried.passphrase) wipe(*tried.passphrase);
    std::fputs("The passphrase is wrong or the key was refused; try again.\n", stderr);
    tried.passphrase = prompt_secret(prompt);
    if (!tried.passphrase) {
      result.status = interrupted() ? kExitInterrupted : kExitUsage;
      result.error =
          interrupted() ? kInterruptedMessage : "no passphrase for '" + identity.key + "'";
      break;
    }
    if (tried.private_key_data) wipe(*tried.private_key_data);
    result.error = load_certificate(tried, identity);
  }
  tried.wipe_secrets();
  return result;
}

// The directives of ~/.ssh/config and -o that the run does not act on, for -v.
void report_ignored(const ConnectionSettings& settings) {
  if (settings.ignored_directives.empty()) return;
  std::string names;
  for (const std::string& name : settings.ignored_directives)
    names += (names.empty() ? "" : ", ") + name;
  std::fprintf(stderr, "%s: ssh config directives ignored: %s\n", kProgramName,
               printable_lines(names).c_str());
}

// The jump host is checked against the same known_hosts file as the target (the user's own when
// the target's key is pinned instead), unless no host key is to be checked; it logs in with the
// agent when it has no key of its own.
void complete_jump(ConnectionSettings& settings, bool insecure_any) {
  if (!settings.jump) return;
  JumpSettings& jump = *settings.jump;
  if (insecure_any) {
    jump.known_hosts.reset();
  } else if (!jump.known_hosts) {
    jump.known_hosts = settings.known_hosts.value_or(default_known_hosts_path());
  }
  const char* sock = std::getenv("SSH_AUTH_SOCK");
  jump.agent = !jump.private_key && sock != nullptr && *sock != '\0';
}

// The configuration text of the first connection, without its secrets: what -G shows last.
void print_library_config(const ConnectionSettings& settings, bool insecure_any) {
  ConnectionSettings shown = settings;
  shown.wipe_secrets();
  shown.error_detail = true;
  complete_jump(shown, insecure_any);
  if (!shown.identities.empty()) shown.private_key = shown.identities.front().key;
  std::printf("libraryconfig %s\n", build_config_json(shown).c_str());
}

// Logs in: the agent and the keys (one connection each, the first key with the agent), then a
// password, asking again for a typed password the server refused. Returns the exit status of a
// failure, or kExitSuccess.
int log_in(const Invocation& inv, OpenSession& session) {
  ConnectionSettings settings;
  const std::string usage_error = resolve_settings(inv, settings);
  if (!usage_error.empty()) return fail(kExitUsage, usage_error);
  if (inv.verbose) report_ignored(settings);
  const std::string host_key_error =
      apply_host_key_policy(inv.insecure_accept_any_host_key, inv.options, settings);
  if (!host_key_error.empty()) return fail(kExitUsage, host_key_error);
  // The server's reason ends a failure message, so it can be given in OpenSSH's words.
  settings.error_detail = true;
  complete_jump(settings, inv.insecure_accept_any_host_key);
  const std::string identity_error = check_identity_file(settings);
  if (!identity_error.empty()) return fail(kExitFailure, identity_error);
  // Every login, the agent's too, meets the same host-key check and first-connect question.
  const ConnectAttempt connect = [&](const ConnectionSettings& tried) {
    return session.connect(tried);
  };
  bool agent = agent_may_log_in(settings) && !settings.identities_only;
  const auto needs_prompt = [&](const Identity& identity) {
    return !settings.passphrase && !std::getenv(kPassphraseVariable) &&
           key_file_is_encrypted(identity.key);
  };
  // The library tries the agent and then one key in the same connection; a key that needs a
  // passphrase is asked for only once the agent alone has been refused.
  if (agent && (settings.identities.empty() || needs_prompt(settings.identities.front()))) {
    settings.agent = true;
    const std::string error = connect_checking_host_key(settings, connect);
    settings.agent.reset();
    agent = false;
    if (error.empty()) {
      settings.wipe_secrets();
      return kExitSuccess;
    }
    if (!is_agent_refusal(error)) {
      settings.wipe_secrets();
      return fail(kExitFailure, error);
    }
  }
  std::string key_error;
  for (const Identity& identity : settings.identities) {
    ConnectionSettings tried = settings;
    if (agent) tried.agent = true;
    agent = false;
    KeyTry attempt = try_key(tried, identity, !settings.identities_are_defaults, connect);
    tried.wipe_secrets();
    if (attempt.outcome == KeyOutcome::LoggedIn) {
      settings.wipe_secrets();
      return kExitSuccess;
    }
    if (attempt.outcome == KeyOutcome::Failed) {
      settings.wipe_secrets();
      return fail(attempt.status, attempt.error);
    }
    key_error = attempt.error;
  }
  // A named key means the password is never tried; after ssh's own key files it is.
  if (!settings.identities.empty() && !settings.identities_are_defaults) {
    settings.wipe_secrets();
    return fail(kExitFailure, key_error);
  }
  settings.private_key.reset();
  std::string secrets_error;
  bool password_typed = false;
  SecretsStatus secrets = complete_secrets(settings, secrets_error, password_typed);
  for (int attempt = 1;; ++attempt) {
    switch (secrets) {
      case SecretsStatus::Ready:
        break;
      case SecretsStatus::Missing:
        if (!key_error.empty()) return fail(kExitFailure, key_error);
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
    if (inv.verbose) report_ignored(settings);
    print_settings(settings);
    print_library_config(settings, inv.insecure_accept_any_host_key);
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
