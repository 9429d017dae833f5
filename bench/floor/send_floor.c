/* The floor under an upload's client CPU on this machine: read a file in 32 KiB blocks and send
 * it over a loopback TCP connection to a reader that discards it, with no SSH at all. Prints the
 * sender's user and sys seconds per GiB (getrusage of this process; the reader is a child of its
 * own, pinned wherever the caller pins it).
 *
 *   cc -O2 -o send_floor bench/floor/send_floor.c && taskset -c 11,12 ./send_floor FILE
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kBlock = 32768 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: send_floor FILE\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t len = sizeof addr;
  if (bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, (struct sockaddr*)&addr, &len) != 0) {
    perror("listen");
    return 1;
  }
  pid_t reader = fork();
  if (reader == 0) {
    int c = accept(listener, NULL, NULL);
    static char sink[1 << 20];
    while (read(c, sink, sizeof sink) > 0) {
    }
    _exit(0);
  }
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int in = open(argv[1], O_RDONLY);
  if (in < 0 || connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("connect");
    return 1;
  }
  static char block[kBlock];
  long long total = 0;
  ssize_t got;
  while ((got = read(in, block, sizeof block)) > 0) {
    for (ssize_t sent = 0; sent < got;) {
      ssize_t n = send(s, block + sent, (size_t)(got - sent), 0);
      if (n <= 0) {
        perror("send");
        return 1;
      }
      sent += n;
    }
    total += got;
  }
  close(s);
  waitpid(reader, NULL, 0);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  double gib = (double)total / (1 << 30);
  printf("%.3f GiB: user %.3f s/GiB, sys %.3f s/GiB, total %.3f s/GiB\n", gib,
         (ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6) / gib,
         (ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6) / gib,
         (ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec / 1e6) /
             gib);
  return 0;
}
