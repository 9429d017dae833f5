/*
 * Reads ssh config text and collects what applies to one alias, matches Host patterns, and expands
 * ~ and % tokens in paths. ConfigReader goes line by line: Host and Match lines set a flag, and
 * other directives are applied only while it is on. Single values keep the first one seen, even
 * across calls that share a settings object, so stronger sources must be parsed first. Include
 * recurses through a reader supplied by the caller. The first error ends the parse and leaves the
 * values already collected in place.
 */
#include "ssh_config.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

#include "connection_settings.h"

namespace cli {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Counting '\r' as a blank keeps the line end of a CRLF file out of the last unquoted argument.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits the arguments of a line: blanks separate, double quotes keep blanks inside one.
std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // have records that an argument has begun even if it is still empty, so "" counts as one: a "b
  // c" "" gives three arguments, the last empty. A quote left open runs to the end of the line.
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
  if (at == raw.size() || raw[at] == '#') return std::nullopt;
  // For "Port = 2222" end stops at the blank after the keyword, steps over blanks and one '=', and
  // leaves " 2222" to split_arguments, which drops the leading blank.
  std::size_t end = at;
  while (end < raw.size() && !is_blank(raw[end]) && raw[end] != '=') ++end;
  Line line{lower(raw.substr(at, end - at)), {}};
  while (end < raw.size() && is_blank(raw[end])) ++end;
  if (end < raw.size() && raw[end] == '=') ++end;
  line.arguments = split_arguments(raw.substr(end));
  return line;
}

// StrictHostKeyChecking's words, with the spellings ssh also takes.
std::optional<NewHostPolicy> parse_new_host_policy(const std::string& word) {
  const std::string value = lower(word);
  // The directive asks whether checking is strict, so "yes" means that an unknown host is refused,
  // not accepted.
  if (value == "yes" || value == "true") return NewHostPolicy::Refuse;
  if (value == "accept-new" || value == "no" || value == "off" || value == "false")
    return NewHostPolicy::Add;
  if (value == "ask") return NewHostPolicy::Ask;
  return std::nullopt;
}

// A later value never replaces an earlier one, and arguments after the first are dropped.
void keep_first(std::optional<std::string>& slot, const std::vector<std::string>& arguments) {
  if (!slot && !arguments.empty()) slot = arguments.front();
}

std::optional<bool> parse_yes_no(const std::string& word) {
  const std::string value = lower(word);
  if (value == "yes" || value == "true") return true;
  if (value == "no" || value == "false") return false;
  return std::nullopt;
}

// The directives whose one value the reader checks and keeps.
constexpr std::array kValuedDirectives = {"hostname",
                                          "user",
                                          "port",
                                          "identityfile",
                                          "certificatefile",
                                          "identitiesonly",
                                          "userknownhostsfile",
                                          "stricthostkeychecking",
                                          "proxyjump",
                                          "compression",
                                          "connecttimeout",
                                          "include"};

// Every keyword that apply() reads a value from has to be in the list, as this test is what
// rejects such a line when it has no argument.
bool is_valued_directive(const std::string& keyword) {
  return std::find(kValuedDirectives.begin(), kValuedDirectives.end(), keyword) !=
         kValuedDirectives.end();
}

// As deep as ssh lets Include nest; the count bounds a file that includes itself many times.
constexpr int kMaxIncludeDepth = 16;
constexpr int kMaxIncludedFiles = 256;

// Holds references to the alias, the settings and the include reader, so it must not outlive them;
// parse_ssh_config uses it as a temporary within one call.
class ConfigReader {
 public:
  ConfigReader(const std::string& alias, SshHostSettings& settings, const IncludeReader& include)
      : alias_(alias), settings_(settings), include_(include) {}

  // Calls itself through apply() and include() for nested files. Each level counts its own lines
  // and has its own active flag, while settings_ and included_ are shared by all levels.
  std::string read(const std::string& text, int depth) {
    std::istringstream in(text);
    bool active = true;  // lines before the first Host apply to every host
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
      ++number;
      const std::optional<Line> line = split_line(raw);
      if (!line) continue;
      if (line->keyword == "host") {
        active = host_patterns_match(line->arguments, alias_);
        continue;
      }
      // Match conditions are not evaluated: the lines that follow are skipped until the next Host
      // line.
      if (line->keyword == "match") {
        active = false;
        continue;
      }
      // Lines of blocks for other hosts are skipped before their values are checked, so a bad port
      // there is no error for this alias.
      if (!active) continue;
      const std::string error = apply(*line, depth);
      if (!error.empty()) return "line " + std::to_string(number) + ": " + error;
    }
    return "";
  }

 private:
  std::string apply(const Line& line, int depth) {
    const std::string& keyword = line.keyword;
    if (line.arguments.empty() && is_valued_directive(keyword))
      return "'" + keyword + "' needs a value";
    // The keyword stands in only so that the reference has something to bind to; without
    // arguments, only directives bound for the ignored list get this far.
    const std::string& value = line.arguments.empty() ? keyword : line.arguments.front();
    SshHostSettings& s = settings_;
    if (keyword == "hostname") {
      keep_first(s.host_name, line.arguments);
    } else if (keyword == "user") {
      keep_first(s.user, line.arguments);
    } else if (keyword == "port") {
      const std::optional<int> port = parse_port(value);
      // The value is checked before looking whether a port is already set, so a malformed later
      // line fails even though its value would not be used.
      if (!port) return "bad port '" + value + "'";
      if (!s.port) s.port = port;
    } else if (keyword == "identityfile") {
      // Unlike the single values, key and certificate files accumulate in the order read, and
      // settings_from_host_blocks picks among them.
      s.identity_files.push_back(value);
    } else if (keyword == "certificatefile") {
      s.certificate_files.push_back(value);
    } else if (keyword == "userknownhostsfile") {
      keep_first(s.known_hosts_file, line.arguments);
    } else if (keyword == "stricthostkeychecking") {
      const std::optional<NewHostPolicy> policy = parse_new_host_policy(value);
      if (!policy)
        return "bad StrictHostKeyChecking '" + value + "' (yes, accept-new, no, off or ask)";
      if (!s.new_host_policy) s.new_host_policy = policy;
    } else if (keyword == "proxyjump") {
      keep_first(s.proxy_jump, line.arguments);
    } else if (keyword == "compression" || keyword == "identitiesonly") {
      const std::optional<bool> on = parse_yes_no(value);
      const char* name = keyword == "compression" ? "Compression" : "IdentitiesOnly";
      if (!on) return std::string("bad ") + name + " '" + value + "' (yes or no)";
      std::optional<bool>& slot = keyword == "compression" ? s.compression : s.identities_only;
      if (!slot) slot = on;
    } else if (keyword == "connecttimeout") {
      const std::optional<long long> seconds = parse_seconds(value);
      if (!seconds) return "bad ConnectTimeout '" + value + "' (whole seconds, at least 1)";
      if (!s.connect_timeout_s) s.connect_timeout_s = seconds;
    } else if (keyword == "include") {
      return include(line.arguments, depth);
    } else if (std::find(s.ignored.begin(), s.ignored.end(), keyword) == s.ignored.end()) {
      // Unknown directives are no error; each name is noted once, in lower case, for the -v
      // report.
      s.ignored.push_back(keyword);
    }
    return "";
  }

  // Each included file starts as the Include line stands (active) and its Host lines rule only
  // inside it, as with ssh.
  std::string include(const std::vector<std::string>& patterns, int depth) {
    // An empty reader means that files cannot be included here, so the directive is listed as
    // ignored and its patterns stay unread.
    if (!include_) {
      if (std::find(settings_.ignored.begin(), settings_.ignored.end(), "include") ==
          settings_.ignored.end())
        settings_.ignored.push_back("include");
      return "";
    }
    if (depth >= kMaxIncludeDepth) return "Include nested too deeply";
    for (const std::string& pattern : patterns) {
      std::string error;
      const std::vector<IncludedFile> files = include_(pattern, error);
      if (!error.empty()) return error;
      for (const IncludedFile& file : files) {
        // Counts over the whole parse, not per level. Depth alone would let a file that includes
        // itself twice double the work at each of 16 levels, to 65536 reads at the deepest; here
        // the 257th file ends it.
        if (++included_ > kMaxIncludedFiles) return "Include names too many files";
        const std::string inner = read(file.text, depth + 1);
        if (!inner.empty()) return "included file '" + file.path + "', " + inner;
      }
    }
    return "";
  }

  const std::string& alias_;
  SshHostSettings& settings_;
  const IncludeReader& include_;
  int included_ = 0;
};

}  // namespace

bool host_patterns_match(const std::vector<std::string>& patterns, const std::string& alias) {
  bool matched = false;
  for (const std::string& pattern : patterns) {
    const bool negated = pattern.starts_with('!');
    const std::string glob = negated ? pattern.substr(1) : pattern;
    // Both sides are lowered, so matching ignores case. With no flags set, '*' also matches a
    // slash or a leading dot.
    if (::fnmatch(lower(glob).c_str(), lower(alias).c_str(), 0) != 0) continue;
    // A matching negation decides at once, wherever it stands: "*.lan !db.lan" takes web.lan but
    // not db.lan. Negations alone never match a host, since only a plain pattern sets matched.
    if (negated) return false;
    matched = true;
  }
  return matched;
}

std::string parse_ssh_config(const std::string& text, const std::string& alias,
                             SshHostSettings& settings, const IncludeReader& include) {
  return ConfigReader(alias, settings, include).read(text, 0);
}

std::string expand_path_tokens(const std::string& path, const PathTokens& tokens) {
  std::string out;
  std::size_t at = 0;
  // Only a leading "~" on its own or before a slash stands for home; at then starts at 1, so the
  // slash is copied by the loop.
  if (path == "~" || path.starts_with("~/")) {
    out = tokens.home;
    at = 1;
  }
  for (; at < path.size(); ++at) {
    // A '%' at the very end has no letter after it and is copied as it is.
    if (path[at] != '%' || at + 1 == path.size()) {
      out += path[at];
      continue;
    }
    // The increment consumes the letter after '%'. Replacement text goes straight to out and is
    // not scanned again, so a '%' inside a user name stays literal.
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
      case 'p':
        out += tokens.port;
        break;
      case '%':
        out += '%';
        break;
      // An unknown token is kept in full: "%x" comes out as "%x".
      default:
        out += '%';
        out += path[at];
        break;
    }
  }
  return out;
}

}  // namespace cli
