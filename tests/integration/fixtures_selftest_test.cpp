// Proves the test servers keep the promises the other integration tests rely on (which keys log
// in, which host key is presented, what kill() and each scripted mode do), using independent
// clients: OpenSSH's ssh/ssh-keyscan for sshd and asyncssh's client for the script server. sshd's
// own services (SFTP, SCP) are not retested here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/servers.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> ssh_argv(const SshdServer& s, const std::string& key,
                                  const std::string& command) {
  // A classic key exchange: the default post-quantum one costs a few hundred ms per login.
  return {"/usr/bin/ssh",
          "-F",
          "/dev/null",
          "-o",
          "KexAlgorithms=curve25519-sha256",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "IdentityAgent=none",
          "-i",
          key,
          "-p",
          std::to_string(s.port()),
          s.user() + "@127.0.0.1",
          command};
}

// "SHA1:<base64>" from ssh-keygen -l, as lower-case hex pairs.
std::string sha1_field_to_hex(const std::string& keygen_line) {
  auto at = keygen_line.find("SHA1:");
  EXPECT_NE(at, std::string::npos) << keygen_line;
  if (at == std::string::npos) return "";
  std::string b64 = keygen_line.substr(at + 5, keygen_line.find(' ', at) - at - 5);
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string hex;
  unsigned acc = 0;
  int bits = 0;
  for (char c : b64) {
    auto v = alphabet.find(c);
    if (v == std::string::npos) break;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      char pair[4];
      std::snprintf(pair, sizeof pair, "%s%02x", hex.empty() ? "" : ":", (acc >> bits) & 0xff);
      hex += pair;
    }
  }
  return hex;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Reads until EOF or the timeout.
std::string read_all(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// asyncssh client for the script server: argv = mode, port, password. Prints FIXTURE-OK when the
// server behaved as its mode promises; raises otherwise.
constexpr const char* kScriptClient = R"PY(
import asyncio, hashlib, sys, asyncssh

mode, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def connect(pw=password):
    return asyncssh.connect('127.0.0.1', port, username='tester', password=pw, known_hosts=None,
                            client_keys=None, agent_path=None, preferred_auth='password')

async def expect_error(coro, what):
    try:
        await coro
    except (asyncssh.Error, OSError) as exc:
        print(what, 'refused:', type(exc).__name__, exc)
        return
    raise AssertionError(what + ' unexpectedly worked')

async def main():
    await expect_error(connect('wrong password'), 'wrong password')
    async with connect() as conn:
        key = conn.get_server_host_key().public_data
        print('HOSTKEY', ':'.join('%02x' % b for b in hashlib.sha1(key).digest()))
        if mode == 'normal':
            async with conn.start_sftp_client() as sftp:
                assert 'data.bin' in await sftp.listdir('/'), await sftp.listdir('/')
                assert await sftp.realpath('.') == '/'
            await asyncssh.scp((conn, '/data.bin'), '/dev/null')
        elif mode == 'no_sftp':
            await expect_error(conn.start_sftp_client(), 'sftp')
            await asyncssh.scp((conn, '/data.bin'), '/dev/null')
        elif mode == 'no_realpath':
            async with conn.start_sftp_client() as sftp:
                await expect_error(sftp.realpath('.'), 'realpath .')
                assert 'data.bin' in await sftp.listdir('/')
        elif mode == 'no_scp':
            await expect_error(asyncssh.scp((conn, '/data.bin'), '/dev/null'), 'scp')
            async with conn.start_sftp_client() as sftp:
                assert 'data.bin' in await sftp.listdir('/')
        elif mode == 'scp_short':
            proc = await conn.create_process('scp -pf /data.bin', encoding=None)
            proc.stdin.write(b'\0')
            assert (await proc.stdout.readline()).startswith(b'T')
            proc.stdin.write(b'\0')
            header = await proc.stdout.readline()
            assert header == b'C0644 5000 data.bin\n', header
            proc.stdin.write(b'\0')
            data = await asyncio.wait_for(proc.stdout.read(), 10)
            assert data == open(sys.argv[4], 'rb').read()[:1000], len(data)
            await proc.wait_closed()
            assert proc.exit_status == 0, proc.exit_status
        elif mode in ('read_fail', 'stall'):
            async with conn.start_sftp_client() as sftp:
                f = await sftp.open('/data.bin', 'rb')
                assert len(await f.read(65536, 0)) == 65536
                assert len(await f.read(2000, 65000)) == 536
                if mode == 'read_fail':
                    await expect_error(f.read(100, 65536), 'read past limit')
                else:
                    try:
                        await asyncio.wait_for(f.read(100, 65536), 1.5)
                        raise AssertionError('read past limit answered')
                    except asyncio.TimeoutError:
                        print('read past limit stalled')
                    # Other connections are unaffected.
                    async with connect() as conn2, conn2.start_sftp_client() as sftp2:
                        assert 'data.bin' in await sftp2.listdir('/')
                    conn.abort()
                    print('FIXTURE-OK')
                    return
                await f.close()
        elif mode == 'write_fail':
            async with conn.start_sftp_client() as sftp:
                f = await sftp.open('/up.bin', 'wb')
                await f.write(b'u' * 65536, 0)
                await expect_error(f.write(b'x' * 10, 65536), 'write past limit')
                await f.close()
                assert (await sftp.stat('/up.bin')).size == 65536
    print('FIXTURE-OK')

asyncio.run(asyncio.wait_for(main(), 60))
)PY";

}  // namespace

TEST(FixtureSshd, EveryAuthorizedKeyLogsInAndOthersAreRefused) {
  const auto t0 = std::chrono::steady_clock::now();
  SshdServer server;
  const auto started = std::chrono::steady_clock::now() - t0;
  std::cout << "sshd up after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(started).count()
            << " ms (keys made once per machine)\n";

  EXPECT_NE(read_file(server.key_rsa_pem()).find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  EXPECT_NE(read_file(server.key_rsa_openssh()).find("BEGIN OPENSSH PRIVATE KEY"),
            std::string::npos);

  for (const auto& key :
       {server.key_ed25519(), server.key_ecdsa(), server.key_rsa_pem(), server.key_rsa_openssh()}) {
    auto r = run_command(ssh_argv(server, key, "true"), 30s);
    EXPECT_EQ(r.exit_code, 0) << key << "\n" << r.output << "\n" << server.log_text();
  }

  // The encrypted key opens with the passphrase only, and the key inside is authorized.
  const std::string encrypted = server.key_ed25519_encrypted();
  EXPECT_NE(run_command({"/usr/bin/ssh-keygen", "-y", "-P", "", "-f", encrypted}).exit_code, 0);
  TempDir tmp;
  const std::string copy = tmp.file("decrypted");
  write_file(copy, read_file(encrypted));
  ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
  auto dec = run_command(
      {"/usr/bin/ssh-keygen", "-p", "-P", SshdServer::key_passphrase(), "-N", "", "-f", copy});
  ASSERT_EQ(dec.exit_code, 0) << dec.output;
  EXPECT_EQ(run_command(ssh_argv(server, copy, "true"), 30s).exit_code, 0);

  auto denied = run_command(ssh_argv(server, server.key_unauthorized(), "true"), 30s);
  EXPECT_EQ(denied.exit_code, 255) << denied.output;
  EXPECT_NE(denied.output.find("Permission denied"), std::string::npos) << denied.output;
}

TEST(FixtureSshd, FingerprintMatchesSshKeygenAndTheKeyPresented) {
  for (HostKeyType type : {HostKeyType::Ed25519, HostKeyType::Ecdsa, HostKeyType::Rsa}) {
    SshdServer server(type);
    const std::string fp = server.host_key_sha1_fingerprint(type);
    EXPECT_EQ(fp.size(), 59u) << fp;

    auto local = run_command(
        {"/usr/bin/ssh-keygen", "-l", "-E", "sha1", "-f", server.host_key_path(type) + ".pub"});
    ASSERT_EQ(local.exit_code, 0) << local.output;
    EXPECT_EQ(sha1_field_to_hex(local.output), fp);

    // What the running server actually presents: it has this one key only.
    auto scan = run_command({"/usr/bin/ssh-keyscan", "-p", std::to_string(server.port()), "-t",
                             "rsa,ecdsa,ed25519", "127.0.0.1"},
                            30s);
    TempDir tmp;
    std::string lines;
    for (size_t pos = 0, next; pos < scan.output.size(); pos = next + 1) {
      next = scan.output.find('\n', pos);
      if (next == std::string::npos) next = scan.output.size();
      std::string line = scan.output.substr(pos, next - pos);
      if (line.rfind("127.0.0.1", 0) == 0 || line.rfind("[127.0.0.1]", 0) == 0)
        lines += line + "\n";
    }
    write_file(tmp.file("scanned"), lines);
    auto remote =
        run_command({"/usr/bin/ssh-keygen", "-l", "-E", "sha1", "-f", tmp.file("scanned")});
    ASSERT_EQ(remote.exit_code, 0) << scan.output << remote.output;
    EXPECT_EQ(std::count(remote.output.begin(), remote.output.end(), '\n'), 1) << remote.output;
    EXPECT_EQ(sha1_field_to_hex(remote.output), fp);
  }
}

TEST(FixtureSshd, KillDropsOpenSessionsAndClosesThePort) {
  SshdServer server;
  auto session = std::async(std::launch::async, [&] {
    return run_command(ssh_argv(server, server.key_ed25519(), "echo started; sleep 60"), 45s);
  });
  // Bounded wait until the session runs.
  for (int i = 0; i < 200 && server.log_text().find("Starting session") == std::string::npos; ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_NE(server.log_text().find("Starting session"), std::string::npos) << server.log_text();

  const auto t0 = std::chrono::steady_clock::now();
  server.kill();
  ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  auto r = session.get();
  EXPECT_EQ(r.exit_code, 255) << r.output;
  EXPECT_FALSE(server.running());
  EXPECT_EQ(connect_loopback(server.port()), -1);
}

// In ScriptMode order, as script_server.py spells them.
const char* const kModeNames[] = {"normal",    "no_sftp",   "no_realpath", "no_scp",
                                  "scp_short", "read_fail", "write_fail",  "stall"};

class FixtureScriptMode : public testing::TestWithParam<ScriptMode> {};

TEST_P(FixtureScriptMode, BehavesAsItsModePromises) {
  const auto t0 = std::chrono::steady_clock::now();
  ScriptServer server(GetParam());
  std::cout << "script server up after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
                   .count()
            << " ms\n";
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  write_file(server.root() + "/data.bin", data);

  auto r = run_command({"/usr/bin/python3", "-W", "ignore", "-c", kScriptClient,
                        kModeNames[static_cast<int>(GetParam())], std::to_string(server.port()),
                        server.password(), server.root() + "/data.bin"},
                       60s);
  EXPECT_EQ(r.exit_code, 0) << r.output << "\nserver log:\n" << server.log_text();
  EXPECT_NE(r.output.find("FIXTURE-OK"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("HOSTKEY " + server.host_key_sha1_fingerprint()), std::string::npos)
      << r.output;

  auto cfg = ConfigJson::script_password_config(server);
  EXPECT_EQ(cfg["port"], server.port());
  EXPECT_EQ(cfg["password"], kScriptPassword);
}

INSTANTIATE_TEST_SUITE_P(Modes, FixtureScriptMode,
                         testing::Values(ScriptMode::Normal, ScriptMode::NoSftp,
                                         ScriptMode::NoRealpath, ScriptMode::NoScp,
                                         ScriptMode::ScpShort, ScriptMode::ReadFail,
                                         ScriptMode::WriteFail, ScriptMode::Stall),
                         [](const auto& p) {
                           return std::string(kModeNames[static_cast<int>(p.param)]);
                         });

TEST(FixtureTcp, NotSshRepliesSilentHoldsClosedRefuses) {
  NotSshListener not_ssh;
  int fd = connect_loopback(not_ssh.port());
  ASSERT_GE(fd, 0);
  const std::string banner = "SSH-2.0-fixture_selftest\r\n";
  ASSERT_EQ(::write(fd, banner.data(), banner.size()), static_cast<ssize_t>(banner.size()));
  EXPECT_EQ(read_all(fd, 5s), NotSshListener::kReply);
  ::close(fd);
  EXPECT_EQ(not_ssh.accepted(), 1);

  SilentListener silent;
  fd = connect_loopback(silent.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, banner.data(), banner.size()), static_cast<ssize_t>(banner.size()));
  EXPECT_EQ(read_all(fd, 500ms), "");  // neither data nor EOF: still open
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  for (int i = 0; i < 100 && silent.bytes_received() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(silent.accepted(), 1);
  EXPECT_EQ(silent.bytes_received(), static_cast<std::int64_t>(banner.size()));
  ::close(fd);

  EXPECT_EQ(connect_loopback(closed_port()), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}
