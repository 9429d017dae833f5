#include "usage.h"

namespace cli {

const char* const kUsageText = R"(Usage: tarnwick-sftp [OPTIONS] COMMAND [ARGS...] [-- COMMAND [ARGS...]]...

Logs in to an SSH server once, runs the commands in order (separated by "--"), then logs out.
The first command that fails stops the run. Remote paths are the server's; relative ones start
in your login directory. A path that begins with "--" is written as "./--name".

Connection options:
  --host HOST         server name or address (required for commands that use the server)
  --port N            TCP port (default 22)
  --user NAME         login name (default: your local user name)
  --key FILE          log in with this private key file; without it, with a password
  --timeout-ms N      give up on any network step after N milliseconds (default 15000, min 1000)
  --fingerprint FP    accept only this host key: its SHA-1 as 20 lower-case hex pairs joined by
                      ":", as the "info" command shows it (without it, any host key is accepted)
  --config FILE       read the settings from a JSON object with the keys "host", "port", "user",
                      "private_key", "passphrase", "password", "timeout_ms", "fingerprint";
                      options on the command line win over the file

Secrets never go on the command line. They come from the --config file or from
  TARNWICK_PASSWORD     the password (used when there is no key)
  TARNWICK_PASSPHRASE   the passphrase of an encrypted key file
and, when still missing, are asked for without echo if standard input is a terminal.

Output options:
  --json              print listings, stat, info and log as the library's raw JSON
  --quiet             no progress display for transfers
  -h, --help          show this text
  --version           show the program's and the library's version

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
  download [--scp] REMOTE [LOCAL]
                      copy a remote file here (default LOCAL: its name in the current folder;
                      a LOCAL folder receives it under its own name)
  upload [--scp [--mode MODE]] LOCAL [REMOTE]
                      copy a local file to the server (default REMOTE: its name in the login
                      directory; a REMOTE directory receives it under its own name); SFTP
                      creates it with mode 0644, --scp --mode MODE with the octal permissions
                      you give
  lls [DIR]           list a local folder (default: the current one); needs no server
  log                 show this run's activity log
  list, stat, info, lls and log also take --json; download and upload take --scp to copy over
  SCP instead of SFTP.

Transfers draw a progress bar when stderr is a terminal, and print a line every second
otherwise. Ctrl-C cancels a running transfer and removes a partial download; a second Ctrl-C
quits at once.

Your own server: give --host, and --user, --port or --key as needed, or keep the settings in a
file such as
  {"host": "files.example.com", "port": 22, "user": "alice",
   "private_key": "/home/alice/.ssh/id_ed25519"}
(a full path: "~" is not expanded inside the file) and pass --config FILE. Run "info" once to
see the server's host key fingerprint, compare it with what the server's administrator tells
you, then pin it with --fingerprint (or "fingerprint" in the file) from then on.

Exit status: 0 success, 1 a command or the login failed (the reason is printed), 2 bad usage.

Examples:
  TARNWICK_PASSWORD='...' tarnwick-sftp --host files.example.com --user alice list
  tarnwick-sftp --host 192.0.2.7 --key ~/.ssh/id_ed25519 info
  tarnwick-sftp --config ~/tarnwick.json upload report.pdf reports/report.pdf \
      -- chmod 640 reports/report.pdf -- list reports
  tarnwick-sftp --host files.example.com --fingerprint 3f:9a:...:c1 download --scp big.iso
)";

}  // namespace cli
