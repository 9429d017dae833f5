/*
 * Defines what each global option does to a ParsedArguments and how the options are looked up and
 * listed. Parsing code finds a row by its long or short name and calls the row's apply function,
 * which stores the value and returns an empty text, or returns an error text that reads on from
 * the option's name. The same table feeds the help, so a new option needs one row and, if no
 * existing setter fits, one function. The setters only record what was given; they open no file
 * and contact no server.
 */
#include "options.h"

#include <array>

namespace cli {

namespace {

using Text = std::optional<std::string> ConnectionSettings::*;

// The member to set is a template argument, so each instance is an ordinary function with the
// signature that the table's apply pointer needs, without a capture. An empty text is refused
// before anything is stored, so a value given earlier survives the error.
template <Text member>
std::string set_text(ParsedArguments& parsed, const std::string& value) {
  if (value.empty()) return "needs a non-empty value";
  parsed.invocation.options.*member = value;
  return "";
}

std::string set_port(ParsedArguments& parsed, const std::string& value) {
  auto& port = parsed.invocation.options.port;
  // Stored before it is tested, so a bad value also replaces a port given earlier; the caller has
  // to act on the returned error and not go on with the settings.
  port = parse_port(value);
  return port ? "" : "must be a number from 1 to 65535, not '" + value + "'";
}

std::string set_timeout(ParsedArguments& parsed, const std::string& value) {
  auto& timeout = parsed.invocation.options.timeout_ms;
  // The same order as in set_port: the parse result is stored first and then decides between
  // success and the error text.
  timeout = parse_timeout_ms(value);
  return timeout ? "" : "must be a number of at least 1000, not '" + value + "'";
}

// Records the name only. A file that does not exist is therefore not noticed here and does not
// count as an error of this option.
std::string set_config_file(ParsedArguments& parsed, const std::string& value) {
  parsed.invocation.config_file = value;
  return "";
}

std::string set_ssh_config_file(ParsedArguments& parsed, const std::string& value) {
  if (value.empty()) return "needs a non-empty value";
  parsed.invocation.ssh_config_file = value;
  return "";
}

// Keeps the jump host as the text the user typed, in the invocation and not in the connection
// settings, where the jump host has separate fields such as its host.
std::string set_jump(ParsedArguments& parsed, const std::string& value) {
  if (value.empty()) return "needs a non-empty value";
  parsed.invocation.jump = value;
  return "";
}

// "Key=Value" or "Key Value", as ssh takes it; the directive is checked with the ssh config.
std::string add_ssh_option(ParsedArguments& parsed, const std::string& value) {
  // Looks only for a separator somewhere in the text: "ProxyJump=bastion" and "ProxyJump bastion"
  // pass, a lone "ProxyJump" does not. The text is not split here.
  if (value.find_first_of("= \t") == std::string::npos)
    return "needs KEY=VALUE, such as ProxyJump=bastion, not '" + value + "'";
  // Appended, not replaced, so -o can be given several times and the directives stay in
  // command-line order.
  parsed.invocation.ssh_options.push_back(value);
  return "";
}

std::string set_compression(ParsedArguments& parsed, const std::string&) {
  parsed.invocation.options.compression = true;
  return "";
}

// As scp's -l: Kbit/s, a Kbit being 1024 bits.
std::string set_rate_limit(ParsedArguments& parsed, const std::string& value) {
  // 1024 bits are 128 bytes, so a limit of 8192 Kbit/s is stored as 8192 * 128 = 1048576 bytes per
  // second.
  constexpr long long kBytesPerKbit = 1024 / 8;
  // Keeps the multiplication below from overflowing: 2^40 Kbit times 128 is 2^47, well inside a
  // long long. Raise it only with that product in mind.
  constexpr long long kMaxKbit = 1LL << 40;
  const std::optional<long long> kbit = parse_number(value, 1, kMaxKbit);
  // Zero fails here too, since the range starts at 1. The message also mentions the user name
  // because other tools use -l for the login name.
  if (!kbit)
    return "is the rate limit in Kbit/s as with scp, a number of at least 1, not '" + value +
           "' (give the user as user@host or --user NAME)";
  parsed.invocation.options.rate_limit = *kbit * kBytesPerKbit;
  return "";
}

// For switches that belong to the program's own run. They are plain bools, so giving the option
// twice changes nothing, and no option here turns one off again.
template <bool Invocation::*member>
std::string set_flag(ParsedArguments& parsed, const std::string&) {
  parsed.invocation.*member = true;
  return "";
}

// For switches among the connection settings. The optional stays empty when the option is not
// given, which keeps "not said" apart from a definite true or false.
template <std::optional<bool> ConnectionSettings::*member>
std::string set_setting_flag(ParsedArguments& parsed, const std::string&) {
  parsed.invocation.options.*member = true;
  return "";
}

std::string set_accept_new_host_key(ParsedArguments& parsed, const std::string&) {
  parsed.invocation.options.accept_new_host_key = true;
  return "";
}

// Each call overwrites the request, so of --help and --version the last one applied wins. The main
// function acts on either before it looks at a usage error.
template <Request request>
std::string set_request(ParsedArguments& parsed, const std::string&) {
  parsed.request = request;
  return "";
}

// The order counts twice: the help lists the rows from top to bottom, and the lookups return the
// first match, so a repeated name would hide the later row. A row with an empty value name is
// shown as a flag, and its setter ignores the value. Help texts carry bare newlines, because
// global_options_help adds the indentation.
constexpr std::array kGlobalOptions = {
    GlobalOption{"--host", 0, "HOST", "server name or address (or give [user@]host[:port])",
                 set_text<&ConnectionSettings::host>},
    GlobalOption{"--port", 'P', "N", "TCP port (default 22)", set_port},
    GlobalOption{"--user", 0, "NAME", "login name (default: your local user name)",
                 set_text<&ConnectionSettings::user>},
    GlobalOption{"--key", 'i', "FILE",
                 "log in with this private key file (identity); without it, with ssh's own"
                 "\nkey files (~/.ssh/id_*), then a password",
                 set_text<&ConnectionSettings::private_key>},
    GlobalOption{"--jump", 'J', "[USER@]HOST[:PORT]",
                 "reach the server through this jump host (ssh's ProxyJump; a Host block"
                 "\nof ~/.ssh/config for HOST applies to it too)",
                 set_jump},
    GlobalOption{"--compress", 'C', "", "ask the server for compression (ssh's Compression)",
                 set_compression},
    GlobalOption{"--limit", 'l', "KBIT",
                 "limit every transfer to KBIT Kbit/s, as scp -l (1 Kbit = 1024 bits)",
                 set_rate_limit},
    GlobalOption{"--option", 'o', "KEY=VALUE",
                 "an ssh config directive that wins over ~/.ssh/config (the ones read there;"
                 "\nothers are ignored), e.g. -o ProxyJump=bastion -o ConnectTimeout=5",
                 add_ssh_option},
    GlobalOption{"--timeout-ms", 0, "N",
                 "give up on any network step after N milliseconds (default 15000, min 1000)",
                 set_timeout},
    GlobalOption{"--fingerprint", 0, "FP",
                 "accept only this host key: \"SHA256:...\" as ssh-keygen -l and \"info\" show"
                 "\nit, or its SHA-1 as 20 lower-case hex pairs joined by \":\"; without"
                 "\n--known-hosts, ~/.ssh/known_hosts is then not read",
                 set_text<&ConnectionSettings::fingerprint>},
    GlobalOption{"--known-hosts", 0, "FILE",
                 "check the host key against this OpenSSH known_hosts file instead of"
                 "\n~/.ssh/known_hosts (the default); a new server is shown and, on a"
                 "\nterminal, you are asked whether to trust it; a changed key is refused",
                 set_text<&ConnectionSettings::known_hosts>},
    GlobalOption{"--accept-new-host-key", 0, "",
                 "add a server not yet in the known_hosts file without asking (a changed key"
                 "\nis still refused); wins over StrictHostKeyChecking in ~/.ssh/config",
                 set_accept_new_host_key},
    GlobalOption{"--insecure-accept-any-host-key", 0, "",
                 "do not check the host key at all: anyone on the network path can then pose"
                 "\nas the server",
                 set_flag<&Invocation::insecure_accept_any_host_key>},
    GlobalOption{"--ssh-config", 'F', "FILE",
                 "read Host blocks from FILE instead of ~/.ssh/config (\"none\": no file)",
                 set_ssh_config_file},
    GlobalOption{"--config", 0, "FILE",
                 "read the settings from a JSON object with the keys \"host\", \"port\", \"user\","
                 "\n\"private_key\", \"passphrase\", \"password\", \"timeout_ms\", \"fingerprint\";"
                 "\noptions on the command line win over the file",
                 set_config_file},
    GlobalOption{"--print-config", 'G', "",
                 "print the settings the run would use (after ~/.ssh/config) and exit; the"
                 "\nlast line is the configuration text for the library, without secrets",
                 set_flag<&Invocation::print_config>},
    GlobalOption{"--recursive", 'r', "", "copy whole folders (for every upload and download)",
                 set_flag<&Invocation::recursive>},
    GlobalOption{"--resume", 'a', "",
                 "continue a download or upload whose destination holds the start of the file"
                 "\n(its last 64 KiB are checked first; anything else is copied afresh); Ctrl-C"
                 "\nthen keeps the partial file (SFTP only: SCP always copies from the start)",
                 set_setting_flag<&ConnectionSettings::resume>},
    GlobalOption{"--preserve", 'p', "",
                 "keep modification and access times and permission bits, as scp -p and sftp -p",
                 set_setting_flag<&ConnectionSettings::preserve>},
    GlobalOption{"--json", 0, "", "print listings, stat, info and log as the library's raw JSON",
                 set_flag<&Invocation::json>},
    GlobalOption{"--quiet", 'q', "", "no progress display for transfers",
                 set_flag<&Invocation::quiet>},
    GlobalOption{"--verbose", 'v', "",
                 "print the activity log on stderr after the run, also after a failure, and"
                 "\nname the ssh config directives that were ignored",
                 set_flag<&Invocation::verbose>},
    GlobalOption{"--help", 'h', "", "show this text", set_request<Request::Help>},
    GlobalOption{"--version", 'V', "", "show the program's and the library's version",
                 set_request<Request::Version>},
};

// Column where the help texts start; longer option names push their text to the next line.
constexpr std::size_t kHelpColumn = 24;
constexpr std::string_view kIndent = "  ";

}  // namespace

// The name must match in full, leading dashes included; abbreviations are not found. The result
// points into the constant table, so it stays valid for the whole run and must not be freed.
const GlobalOption* find_long_option(std::string_view name) {
  for (const GlobalOption& option : kGlobalOptions)
    if (!option.long_name.empty() && option.long_name == name) return &option;
  return nullptr;
}

// Takes the letter without its dash, and case matters: 'p' is --preserve while 'P' is --port. Rows
// without a short form hold 0 and are skipped, so a zero character matches nothing.
const GlobalOption* find_short_option(char name) {
  for (const GlobalOption& option : kGlobalOptions)
    if (option.short_name != 0 && option.short_name == name) return &option;
  return nullptr;
}

// Builds each row as a names part, padding up to the help column, and the help text, ending with a
// newline.
std::string global_options_help() {
  std::string out;
  for (const GlobalOption& option : kGlobalOptions) {
    std::string names(kIndent);
    if (option.short_name != 0) {
      names += '-';
      names += option.short_name;
      if (!option.long_name.empty()) names += ", ";
    }
    names += option.long_name;
    if (!option.value_name.empty()) names += " " + std::string(option.value_name);
    out += names;
    // At least two spaces must remain between names and help. "  -P, --port N" has 14 characters
    // and gets 10 spaces; "  -F, --ssh-config FILE" has 23, so its help starts on the next line.
    if (names.size() + 1 >= kHelpColumn)
      out += "\n" + std::string(kHelpColumn, ' ');
    else
      out += std::string(kHelpColumn - names.size(), ' ');
    // Copied character by character so that every line break inside a help text is followed by the
    // indentation that lines it up with the first line.
    for (const char c : option.help) {
      out += c;
      if (c == '\n') out += std::string(kHelpColumn, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace cli
