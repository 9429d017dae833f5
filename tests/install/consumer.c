/* A host program built against an installed copy of the library. */
#include <sftpclient.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const char* log = sftp_client_get_log();
  int ok = strcmp(sftp_client_version(), "1.1.1") == 0 && strcmp(log, "[]") == 0 &&
           sftp_client_is_connected() == 0 && sftp_client_connect("{}") == -1 &&
           strcmp(sftp_client_last_error(), "'host' is required") == 0;
  printf("%s %s\n", sftp_client_version(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
