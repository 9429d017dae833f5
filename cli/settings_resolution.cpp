#include "settings_resolution.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "config_file.h"

namespace cli {

namespace {

std::optional<std::string> login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_name == nullptr) return std::nullopt;
  return std::string(pw->pw_name);
}

void print_line(const char* key, const std::optional<std::string>& value) {
  if (value) std::printf("%s %s\n", key, value->c_str());
}

}  // namespace

std::string resolve_settings(const Invocation& inv, ConnectionSettings& settings) {
  if (inv.config_file) {
    const std::string error = load_config_file(*inv.config_file, settings);
    if (!error.empty()) return error;
  }
  settings.override_with(inv.options);
  if (!settings.host || settings.host->empty())
    return "no server given: name it as [user@]host[:port] (or use --host, or a --config file "
           "with \"host\")";
  if (!settings.user || settings.user->empty()) settings.user = login_name();
  if (!settings.user) return "no user given: use user@host or -l NAME";
  return "";
}

void print_settings(const ConnectionSettings& s) {
  print_line("hostname", s.host);
  print_line("user", s.user);
  print_line("port", std::to_string(s.port.value_or(kDefaultPort)));
  print_line("identityfile", s.private_key);
  if (s.timeout_ms) print_line("timeoutms", std::to_string(*s.timeout_ms));
  print_line("fingerprint", s.fingerprint);
}

}  // namespace cli
