/* The CPU a download cannot do without, per GiB on this machine: receiving the bytes from a
 * loopback TCP socket and writing them to a file, and decrypting them with AES-128-GCM in SSH's
 * 32 KiB packets. A child process sends; the figures are the receiving process's own user+sys.
 *
 *   cc -O2 -o receive_floor bench/floor/receive_floor.c -lcrypto
 *   ./receive_floor OUTPUT_FILE [MIB]        (default 1024 MiB; OUTPUT_FILE is removed after)
 *
 * It prints the receive and write together, the receive alone (nothing written) and the cipher.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kRecvBytes = 256 * 1024, kWriteBytes = 32 * 1024, kPacketBytes = 32 * 1024 };

static double cpu_seconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

static int listen_loopback(unsigned short *port) {
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t len = sizeof a;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, (struct sockaddr *)&a, &len) != 0)
    exit(1);
  *port = ntohs(a.sin_port);
  return fd;
}

static void send_all(unsigned short port, long long total) {
  struct sockaddr_in a = {
      .sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  static char block[kRecvBytes];
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0) _exit(1);
  memset(block, 'x', sizeof block);
  for (long long sent = 0; sent < total;) {
    ssize_t n = send(fd, block, total - sent < kRecvBytes ? total - sent : kRecvBytes, 0);
    if (n <= 0) _exit(1);
    sent += n;
  }
  close(fd);
  _exit(0);
}

/* path NULL: the bytes are only received. */
static double receive_to_file(const char *path, long long total) {
  unsigned short port;
  int listener = listen_loopback(&port);
  pid_t child = fork();
  if (child == 0) send_all(port, total);
  int fd = accept(listener, NULL, NULL);
  FILE *out = path ? fopen(path, "wb") : NULL;
  static char buf[kRecvBytes];
  if (fd < 0 || (path && !out)) exit(1);
  if (out) setvbuf(out, NULL, _IONBF, 0);
  double start = cpu_seconds();
  long long got = 0;
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (ssize_t at = 0; out && at < n; at += kWriteBytes) {
      size_t block = n - at < kWriteBytes ? (size_t)(n - at) : kWriteBytes;
      if (fwrite(buf + at, 1, block, out) != block) exit(1);
    }
    got += n;
  }
  double used = cpu_seconds() - start;
  if (out) {
    fclose(out);
    unlink(path);
  }
  close(fd);
  close(listener);
  waitpid(child, NULL, 0);
  if (got != total) exit(1);
  return used;
}

static double decrypt_gcm(long long total) {
  static unsigned char packet[kPacketBytes + 16], plain[kPacketBytes];
  unsigned char key[16] = {1}, iv[12] = {2};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  double start = cpu_seconds();
  for (long long done = 0; done < total; done += kPacketBytes) {
    int len;
    /* Encrypting costs what decrypting does; no tag check stops the loop. */
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), NULL, key, iv);
    EVP_EncryptUpdate(ctx, NULL, &len, packet, 4);
    EVP_EncryptUpdate(ctx, plain, &len, packet, kPacketBytes);
    EVP_EncryptFinal_ex(ctx, plain, &len);
    iv[11]++;
  }
  double used = cpu_seconds() - start;
  EVP_CIPHER_CTX_free(ctx);
  return used;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  long long mib = argc > 2 ? atoll(argv[2]) : 1024;
  long long total = mib * 1024 * 1024;
  double gib = total / (1024.0 * 1024 * 1024);
  double io = receive_to_file(argv[1], total);
  double receive = receive_to_file(NULL, total);
  double gcm = decrypt_gcm(total);
  printf(
      "{\"receive_and_write_s_per_gib\": %.3f, \"receive_s_per_gib\": %.3f, "
      "\"aes128_gcm_s_per_gib\": %.3f}\n",
      io / gib, receive / gib, gcm / gib);
  return 0;
}
