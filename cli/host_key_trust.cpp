#include "host_key_trust.h"

#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "known_hosts_lines.h"
#include "library_messages.h"
#include "line_prompt.h"
#include "local_user.h"
#include "secret_prompt.h"
#include "sftpclient.h"

namespace cli {

namespace {

constexpr const char kKnownHostsInHome[] = "/.ssh/known_hosts";
constexpr mode_t kSshFolderMode = 0700;
constexpr int kMaxAnswers = 5;  // then the question counts as answered "no"
constexpr const char kVerificationFailed[] = "Host key verification failed.";

struct PresentedKey {
  std::string type;         // "ssh-ed25519"
  std::string fingerprint;  // "SHA256:..."
};

PresentedKey presented_key() {
  const auto info = nlohmann::json::parse(sftp_client_session_info(), nullptr, false);
  PresentedKey key;
  if (info.is_object()) {
    key.type = info.value("host_key_type", "");
    key.fingerprint = info.value("fingerprint_sha256", "");
  }
  return key;
}

// The key type as OpenSSH names it to people: ED25519, ECDSA, RSA, DSA.
std::string display_type(const std::string& type) {
  if (type == "ssh-ed25519") return "ED25519";
  if (type.rfind("ecdsa-sha2-", 0) == 0) return "ECDSA";
  if (type == "ssh-rsa") return "RSA";
  if (type == "ssh-dss") return "DSA";
  return type;
}

std::string name_of(const ConnectionSettings& s) {
  return known_hosts_name(s.host.value_or(""), s.port.value_or(22));
}

// ssh creates ~/.ssh when it first records a host; so do we, for the file's own folder only.
void ensure_parent_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  ::mkdir(path.substr(0, slash).c_str(), kSshFolderMode);
}

long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void report_added(const ConnectionSettings& s, const PresentedKey& key) {
  std::fprintf(stderr, "Warning: Permanently added '%s' (%s) to the list of known hosts.\n",
               name_of(s).c_str(), display_type(key.type).c_str());
}

void warn_changed(const ConnectionSettings& s, const PresentedKey& key) {
  const std::string file = *s.known_hosts;
  const std::string type = display_type(key.type);
  std::fprintf(stderr,
               "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
               "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
               "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
               "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
               "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\n"
               "It is also possible that a host key has just been changed.\n"
               "The fingerprint for the %s key sent by the remote host is\n%s.\n"
               "Please contact your system administrator.\n",
               type.c_str(), key.fingerprint.c_str());
  for (int line : known_hosts_lines_for(file, name_of(s), key.type))
    std::fprintf(stderr, "Offending %s key in %s:%d\n", type.c_str(), file.c_str(), line);
  std::fprintf(stderr, "  remove with:\n  ssh-keygen -f '%s' -R '%s'\n", file.c_str(),
               name_of(s).c_str());
}

enum class Answer { Yes, No };

// OpenSSH's question: "yes", "no", or the fingerprint itself (which must be the one shown).
Answer ask_to_trust(const ConnectionSettings& s, const PresentedKey& key) {
  std::fprintf(stderr, "The authenticity of host '%s' can't be established.\n", name_of(s).c_str());
  std::fprintf(stderr, "%s key fingerprint is %s.\n", display_type(key.type).c_str(),
               key.fingerprint.c_str());
  std::string prompt = "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
  for (int i = 0; i < kMaxAnswers; ++i) {
    const std::optional<std::string> answer = prompt_line(prompt);
    if (!answer) break;
    if (*answer == "yes" || *answer == key.fingerprint) return Answer::Yes;
    if (*answer == "no") return Answer::No;
    prompt = "Please type 'yes', 'no' or the fingerprint: ";
  }
  return Answer::No;
}

}  // namespace

std::string default_known_hosts_path() {
  const std::string home = local_user().home;
  return home.empty() ? "" : home + kKnownHostsInHome;
}

std::string apply_host_key_policy(bool insecure_any, const ConnectionSettings& command_line,
                                  ConnectionSettings& s) {
  if (insecure_any) {
    if (command_line.known_hosts || command_line.accept_new_host_key)
      return "--insecure-accept-any-host-key cannot be combined with --known-hosts or "
             "--accept-new-host-key";
    // The option wins over UserKnownHostsFile and StrictHostKeyChecking of ~/.ssh/config.
    s.known_hosts.reset();
    s.accept_new_host_key.reset();
    s.new_host_policy.reset();
    std::fprintf(stderr,
                 "%s: warning: the server's host key is not checked "
                 "(--insecure-accept-any-host-key): anyone on the network path can pose as the "
                 "server and read what you send\n",
                 kProgramName);
    return "";
  }
  const bool add_new = s.new_host_policy == NewHostPolicy::Add;
  // Without a file named, the user's own file is checked, as ssh does. A pinned fingerprint is
  // a check of its own and needs no file, unless new hosts are to be added to one.
  if (!s.known_hosts && (!s.fingerprint || add_new)) {
    const std::string path = default_known_hosts_path();
    if (path.empty())
      return "cannot find your home folder for ~/.ssh/known_hosts: use --known-hosts FILE";
    s.known_hosts = path;
  }
  if (s.known_hosts && add_new) s.accept_new_host_key = true;
  return "";
}

std::string connect_checking_host_key(const ConnectionSettings& s, const ConnectAttempt& connect) {
  if (!s.known_hosts) return connect(s);
  const std::string& file = *s.known_hosts;
  const bool accept_new = s.accept_new_host_key.value_or(false);
  if (accept_new) ensure_parent_folder(file);
  const long long size_before = file_size(file);
  const std::string error = connect(s);
  const PresentedKey key = presented_key();
  // The key is stored before any credential is offered, so a refused login still added it.
  if (accept_new && file_size(file) != size_before) report_added(s, key);
  if (error.empty()) return "";
  const std::string host = s.host.value_or("");
  const int port = s.port.value_or(kDefaultPort);
  namespace messages = tarnwick::messages;
  if (error == library_message(messages::kHostKeyChanged, host.c_str(), port, file.c_str())) {
    warn_changed(s, key);
    return error + "\n" + kVerificationFailed;
  }
  if (error != library_message(messages::kHostUnknown, host.c_str(), port, file.c_str())) {
    return error;
  }

  if (!stdin_is_terminal() || s.new_host_policy == NewHostPolicy::Refuse) {
    return error + "\nThe server's " + display_type(key.type) + " key fingerprint is " +
           key.fingerprint +
           ".\nIf that is its key (ask the server's administrator), run again with "
           "--accept-new-host-key to add it to " +
           file + ".";
  }
  if (ask_to_trust(s, key) != Answer::Yes) return error + "\n" + kVerificationFailed;

  // Pinning the fingerprint shown makes the key stored the key the user accepted, even if
  // another server answers the second connection.
  ConnectionSettings trusted = s;
  trusted.fingerprint = key.fingerprint;
  trusted.accept_new_host_key = true;
  ensure_parent_folder(file);
  const std::string second = connect(trusted);
  trusted.wipe_secrets();
  if (file_size(file) != size_before) report_added(s, key);
  return second;
}

}  // namespace cli
