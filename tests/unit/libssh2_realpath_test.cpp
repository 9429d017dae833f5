// libssh2 as this library builds it: a failed REALPATH carries the server's status code. The
// library's own calls see only "failed"; this looks at what libssh2 itself reports.
#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <string>

#include "core/capacities.h"
#include "fixtures/servers.h"
#include "session/session.h"
#include "session/session_lock.h"

namespace {

using fixtures::ConfigJson;
using fixtures::ScriptMode;
using fixtures::ScriptServer;

TEST(Libssh2Realpath, FailureCarriesTheServersStatus) {
  ScriptServer server(ScriptMode::NoRealpath);
  ASSERT_EQ(tarnwick::session_connect(ConfigJson::script_password_config(server).dump().c_str()),
            0);
  tarnwick::SessionLock lock(tarnwick::NeededHandle::Sftp);
  ASSERT_TRUE(lock.connected());
  // Each request has its own id; the status must not depend on it.
  for (int call = 0; call < 3; ++call) {
    char target[tarnwick::kRemoteNameBuffer];
    const int rc = libssh2_sftp_symlink_ex(lock.sftp(), ".", 1, target,
                                           static_cast<unsigned int>(tarnwick::kRemoteNameOffer),
                                           LIBSSH2_SFTP_REALPATH);
    EXPECT_LT(rc, 0) << "call " << call;
    EXPECT_EQ(libssh2_sftp_last_error(lock.sftp()),
              static_cast<unsigned long>(LIBSSH2_FX_NO_SUCH_FILE))
        << "call " << call;
  }
  lock.release();
  tarnwick::session_disconnect();
}

}  // namespace
