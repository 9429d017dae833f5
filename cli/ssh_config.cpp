/*
 * Picks the settings for one host alias out of configuration text that the caller has already
 * loaded. The parser walks the lines once, carrying a flag that tells whether the current block
 * applies; Host and Match lines change the flag, and other directives are taken or skipped by it.
 * Values are stored as written, since their tokens can be expanded only when the host and the
 * remote user are known. The caller does that afterwards with expand_path_tokens.
 */
#include "ssh_config.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "connection_settings.h"

namespace cli {

namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, so bytes above 127 have to arrive as unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Counting '\r' as a blank keeps it off the last value when the file has CRLF line ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits the arguments of a line: blanks separate, double quotes keep blanks inside one.
std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // have records that an argument has begun even if it holds no characters, so "" yields one empty
  // argument. Quotes may also sit inside a word: a"b c"d becomes the single argument ab cd. An
  // unclosed quote runs to the end of the line.
  bool quoted = false, have = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (is_blank(c) && !quoted) {
      if (have) out.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) out.push_back(current);
  return out;
}

struct Line {
  std::string keyword;  // lower case
  std::vector<std::string> arguments;
};

// "Keyword value", "Keyword=value" or "Keyword = value"; nullopt for a blank or comment line.
std::optional<Line> split_line(const std::string& raw) {
  std::size_t at = 0;
  while (at < raw.size() && is_blank(raw[at])) ++at;
  // '#' starts a comment only as the first non-blank character; later in a line it is ordinary
  // argument text.
  if (at == raw.size() || raw[at] == '#') return std::nullopt;
  std::size_t end = at;
  while (end < raw.size() && !is_blank(raw[end]) && raw[end] != '=') ++end;
  Line line{lower(raw.substr(at, end - at)), {}};
  while (end < raw.size() && is_blank(raw[end])) ++end;
  // Only one '=' is skipped. For "Port = 22" the keyword ends at the blank, the blank and '=' are
  // passed over, and " 22" is left to split.
  if (end < raw.size() && raw[end] == '=') ++end;
  line.arguments = split_arguments(raw.substr(end));
  return line;
}

// StrictHostKeyChecking's words, with the spellings ssh also takes.
std::optional<NewHostPolicy> parse_new_host_policy(const std::string& word) {
  const std::string value = lower(word);
  if (value == "yes" || value == "true") return NewHostPolicy::Refuse;
  if (value == "accept-new" || value == "no" || value == "off" || value == "false")
    return NewHostPolicy::Add;
  if (value == "ask") return NewHostPolicy::Ask;
  return std::nullopt;
}

void keep_first(std::optional<std::string>& slot, const std::vector<std::string>& arguments) {
  if (!slot && !arguments.empty()) slot = arguments.front();
}

}  // namespace

// An exclusion wins wherever it stands: for alias "web", "* !web" matches the star first and still
// returns false. A list of nothing but exclusions matches no host. Both sides are lowered, so case
// does not matter.
bool host_patterns_match(const std::vector<std::string>& patterns, const std::string& alias) {
  bool matched = false;
  for (const std::string& pattern : patterns) {
    const bool negated = pattern.starts_with('!');
    const std::string glob = negated ? pattern.substr(1) : pattern;
    if (::fnmatch(lower(glob).c_str(), lower(alias).c_str(), 0) != 0) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

std::string parse_ssh_config(const std::string& text, const std::string& alias,
                             SshHostSettings& settings) {
  std::istringstream in(text);
  bool active = true;  // lines before the first Host apply to every host
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    // Blank and comment lines count too, so the number in a message is the one an editor shows.
    ++number;
    const std::optional<Line> line = split_line(raw);
    if (!line) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line->keyword == "host") {
      // Each Host line decides anew, whatever the block before it was.
      active = host_patterns_match(line->arguments, alias);
      continue;
    }
    if (line->keyword == "match") {
      // Directives stay ignored until the next Host line.
      active = false;
      continue;
    }
    // Lines of other hosts' blocks are dropped before their values are checked, so a bad port
    // there does not stop this login.
    if (!active) continue;
    // The calls to arguments.front() below rely on this check; a directive newly read there has to
    // be added to this list.
    if (line->arguments.empty() &&
        (line->keyword == "hostname" || line->keyword == "user" || line->keyword == "port" ||
         line->keyword == "identityfile" || line->keyword == "userknownhostsfile" ||
         line->keyword == "stricthostkeychecking"))
      return where + "'" + line->keyword + "' needs a value";
    if (line->keyword == "hostname") {
      keep_first(settings.host_name, line->arguments);
    } else if (line->keyword == "user") {
      keep_first(settings.user, line->arguments);
    } else if (line->keyword == "port") {
      const std::optional<int> port = parse_port(line->arguments.front());
      if (!port) return where + "bad port '" + line->arguments.front() + "'";
      // The value was parsed before this test, so a malformed Port is an error even when an
      // earlier one has already won.
      if (!settings.port) settings.port = port;
    } else if (line->keyword == "identityfile") {
      settings.identity_files.push_back(line->arguments.front());
    } else if (line->keyword == "userknownhostsfile") {
      keep_first(settings.known_hosts_file, line->arguments);
    } else if (line->keyword == "stricthostkeychecking") {
      const std::optional<NewHostPolicy> policy = parse_new_host_policy(line->arguments.front());
      if (!policy)
        return where + "bad StrictHostKeyChecking '" + line->arguments.front() +
               "' (yes, accept-new, no, off or ask)";
      if (!settings.new_host_policy) settings.new_host_policy = policy;
    }
  }
  return "";
}

// With home "/home/me" and remote user "git", "~/.ssh/%r_key" becomes "/home/me/.ssh/git_key". A
// form such as "~other/key" is left as it is.
std::string expand_path_tokens(const std::string& path, const PathTokens& tokens) {
  std::string out;
  std::size_t at = 0;
  if (path == "~" || path.starts_with("~/")) {
    out = tokens.home;
    at = 1;
  }
  for (; at < path.size(); ++at) {
    // A '%' at the very end has no letter after it and is copied literally.
    if (path[at] != '%' || at + 1 == path.size()) {
      out += path[at];
      continue;
    }
    // Advancing past the letter consumes the pair, so "%%h" gives "%h" and not the host.
    switch (path[++at]) {
      case 'd':
        out += tokens.home;
        break;
      case 'u':
        out += tokens.local_user;
        break;
      case 'h':
        out += tokens.host;
        break;
      case 'r':
        out += tokens.remote_user;
        break;
      case '%':
        out += '%';
        break;
      // Unknown tokens pass through unchanged, percent sign included.
      default:
        out += '%';
        out += path[at];
        break;
    }
  }
  return out;
}

}  // namespace cli
