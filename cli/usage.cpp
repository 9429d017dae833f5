/*
 * Builds the --help text from three pieces: a fixed head that ends under the "Options:" heading,
 * the option list that global_options_help() returns, and a fixed tail that picks up after it.
 * Apart from that list the text is hand-written, and no code here derives it from what the
 * commands do. A change to a command's behavior, such as the wildcard or folder rules in
 * plan_transfer, therefore has to be repeated in the tail by hand. The pieces are joined anew on
 * each call and nothing is kept between calls.
 */
#include "usage.h"

#include "options.h"

namespace cli {

namespace {

// A raw string literal: line breaks, indentation and quotes come out exactly as typed, so the
// columns are aligned here by hand. A closing parenthesis followed directly by a double quote ends
// the literal, so the prose must not contain that pair; the "--" in parentheses is fine because
// its quote comes first. The last line is "Options:" plus a line break, which makes the option
// list start on a line of its own.
constexpr const char* kHead =
    R"(Usage: tarnwick-sftp [OPTIONS] [user@]host[:port] COMMAND [ARGS...] [-- COMMAND [ARGS...]]...
       tarnwick-sftp [OPTIONS] download [-r] [user@]host:REMOTE... [LOCAL]
       tarnwick-sftp [OPTIONS] upload [-r] LOCAL... [user@]host:[REMOTE]

Logs in to an SSH server once, runs the commands in order (separated by "--"), then logs out.
The first command that fails stops the run. Remote paths are the server's; relative ones start
in your login directory. A path that begins with "-" is written as "./-name".

The server is written as ssh writes it: host, user@host, host:port, [v6-address]:port (or
--host, --user, --port). As with scp, host: and host:~ name the login directory, host:~/x a
path in it. The Host blocks of ~/.ssh/config apply to it; these directives are read:
  HostName, User, Port, IdentityFile (the first readable one; ~ %d %u %h %p %r expanded),
  CertificateFile, IdentitiesOnly, UserKnownHostsFile, StrictHostKeyChecking, ProxyJump (one
  host), Compression, ConnectTimeout, and Include (globs; relative to ~/.ssh).
Every other directive is ignored (-v names them), and so are Match blocks; -o and the options
given here win.

Options:
)";

// The literal opens with a line break, so an option list that ends its own last line is followed
// by a blank one before "Secrets". Backslashes are kept as well: the one that ends the upload
// example prints as a shell continuation instead of joining two source lines. Some statements
// mirror code elsewhere and must change with it: has_wildcards looks for the same * ? and [, and
// plan_transfer demands an existing folder for several sources and refuses a folder without -r.
constexpr const char* kTail = R"(
Secrets never go on the command line. They come from the --config file or from
  TARNWICK_PASSWORD     the password (used when there is no key)
  TARNWICK_PASSPHRASE   the passphrase of an encrypted key file
and, when still missing, are asked for without echo if standard input is a terminal (a refused
password up to three times). With SSH_AUTH_SOCK set and no key file, the ssh-agent's keys are
tried first, as ssh does. Without -i and IdentityFile, ssh's key files ~/.ssh/id_rsa, id_ecdsa,
id_ecdsa_sk, id_ed25519, id_ed25519_sk and id_dsa are tried in that order, where they exist,
one connection each (the first with the agent), each with its KEY-cert.pub; then a password.
A passphrase whose login failed is asked for again, three attempts in all.
A jump host or a rate limit needs a library that reads them; without, the run stops (status 2).

Commands:
  list [DIR]          list a remote directory (default: the login directory)
  stat PATH           show one remote entry (symbolic links are followed)
  realpath [PATH]     print the absolute form of a remote path
  info                show the session: server banner, host key fingerprint, login directory
  mkdir DIR           create a remote directory (mode 0755)
  rmdir DIR           remove an empty remote directory
  delete FILE         delete a remote file
  rename FROM TO      rename or move a remote entry
  chmod MODE PATH     set the permissions of a remote entry; MODE in octal, e.g. 644 or 0755
  download [-r] [--scp] REMOTE... [LOCAL]
                      copy remote files here (default LOCAL: the current folder; a LOCAL
                      folder receives them under their own names, and must exist for several).
                      A REMOTE name may hold the wildcards * ? [...], matched against its
                      folder's listing: quote it ('logs/*.gz') so the local shell leaves it alone
  upload [-r] [--scp [--mode MODE]] LOCAL... [REMOTE]
                      copy local files to the server (default REMOTE: the login directory; a
                      REMOTE directory receives them under their own names); SFTP creates files
                      with mode 0644, --scp --mode MODE with the octal permissions you give
  lls [DIR]           list a local folder (default: the current one); needs no server
  log                 show this run's activity log
  -r copies whole folders (into an existing destination folder under their own names, else as
  the destination), several files in flight; links are skipped, not followed. Without
  -r a folder given as a source fails before anything is created. list, stat, info, lls and log also take --json; download and
  upload take --scp to copy over SCP instead of SFTP.

Transfers draw a progress bar when stderr is a terminal, and print a line every second
otherwise. Ctrl-C cancels a running transfer and removes a partial download; a second Ctrl-C
quits at once.

The server's host key is checked against ~/.ssh/known_hosts (or --known-hosts FILE), as ssh
does. The first connection to a server shows its host key fingerprint: compare it with what the
server's administrator tells you before you answer "yes"; the key is then kept in that file,
which ssh reads too. Without a terminal to ask on, a new server is refused unless you give
--accept-new-host-key.

Settings can also live in a JSON file such as
  {"host": "files.example.com", "port": 22, "user": "alice",
   "private_key": "/home/alice/.ssh/id_ed25519"}
(a full path: "~" is not expanded inside the file) passed as --config FILE.

Exit status: 0 success, 1 a command or the login failed (the reason is printed), 2 bad usage,
130 interrupted by Ctrl-C.

Examples:
  tarnwick-sftp -i ~/.ssh/id_ed25519 alice@files.example.com list
  tarnwick-sftp -P 2222 alice@192.0.2.7 info
  tarnwick-sftp -J bob@bastion.example.com alice@10.0.0.7 list
  tarnwick-sftp -C -l 8000 upload big.iso alice@files.example.com:~/isos/
  tarnwick-sftp download 'alice@files.example.com:logs/*.gz' .
  tarnwick-sftp -r upload site/ alice@files.example.com:www/
  tarnwick-sftp files.example.com upload report.pdf reports/ -- chmod 640 reports/report.pdf \
      -- list reports
  TARNWICK_PASSWORD='...' tarnwick-sftp bob@[2001:db8::7]:2222 download --scp big.iso
)";

}  // namespace

// The additions run left to right, so the middle operand has to be a std::string: two plain
// character pointers cannot be added. The head holds percent signs (the %d %u %h tokens of
// IdentityFile), so a caller must print the result as data, for instance through "%s", and never
// as a printf format.
std::string usage_text() { return kHead + global_options_help() + kTail; }

}  // namespace cli
