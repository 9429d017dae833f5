// The command-line program's reader of OpenSSH client configuration (cli/ssh_config.cpp) on
// arbitrary bytes, with every Include naming the input itself, so nesting runs to its limits.
//
// Checks: the reader returns an empty text or an error naming a line; the ignored directives are
// each named once; and, Include aside, the first value of a directive wins: the text, then
// "Host *", then the same text again, yields the settings of the text alone (the identities
// twice), or the same error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ssh_config.h"

namespace {

constexpr const char kAlias[] = "fuzz.example";
constexpr std::size_t kMaxInput = 4096;

bool same_scalars(const cli::SshHostSettings& a, const cli::SshHostSettings& b) {
  return a.host_name == b.host_name && a.user == b.user && a.port == b.port &&
         a.identities_only == b.identities_only && a.known_hosts_file == b.known_hosts_file &&
         a.new_host_policy == b.new_host_policy && a.proxy_jump == b.proxy_jump &&
         a.compression == b.compression && a.connect_timeout_s == b.connect_timeout_s;
}

std::vector<std::string> twice(const std::vector<std::string>& values) {
  std::vector<std::string> out = values;
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const cli::IncludeReader self = [&](const std::string& pattern, std::string&) {
    return std::vector<cli::IncludedFile>{{pattern, text}};
  };
  cli::SshHostSettings included;
  const std::string included_error = cli::parse_ssh_config(text, kAlias, included, self);
  fuzz::check(included_error.empty() || included_error.starts_with("line "),
              "an error names its line", included_error);
  for (std::size_t i = 0; i < included.ignored.size(); ++i)
    for (std::size_t j = i + 1; j < included.ignored.size(); ++j)
      fuzz::check(included.ignored[i] != included.ignored[j], "an ignored directive once",
                  included.ignored[i]);

  cli::SshHostSettings once;
  const std::string once_error = cli::parse_ssh_config(text, kAlias, once);
  cli::SshHostSettings doubled;
  const std::string doubled_error =
      cli::parse_ssh_config(text + "\nHost *\n" + text, kAlias, doubled);
  if (!once_error.empty()) {
    fuzz::check_equal(doubled_error, once_error, "the first error is the text's own");
    return 0;
  }
  fuzz::check_equal(doubled_error, "", "the text read twice reads");
  fuzz::check(same_scalars(once, doubled), "the first value wins");
  fuzz::check(doubled.identity_files == twice(once.identity_files), "identities add up");
  fuzz::check(doubled.certificate_files == twice(once.certificate_files), "certificates add up");
  for (const std::string& file : once.identity_files)
    cli::expand_path_tokens(file, {"/home/u", "u", kAlias, "r", "22"});
  return 0;
}
