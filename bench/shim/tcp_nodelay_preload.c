/*
 * An experiment for the profile, not part of the library: preloaded into the bench driver
 * (LD_PRELOAD), it turns on TCP_NODELAY for every TCP socket the process connects, so a run
 * with and without it shows what Nagle's algorithm costs the transfer loops.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <sys/socket.h>

typedef int (*connect_fn)(int, const struct sockaddr*, socklen_t);

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  static connect_fn real_connect;
  if (real_connect == NULL) real_connect = (connect_fn)dlsym(RTLD_NEXT, "connect");
  if (addr != NULL && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6)) {
    const int on = 1;
    /* Best effort: a socket that refuses the option is connected as it is. */
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return real_connect(fd, addr, len);
}
