// Which of libssh2's errors lose the session: judged on a session object whose last error is set
// by hand, since the packets that raise some of them come only when a server's timing allows.
#include <gtest/gtest.h>
#include <libssh2.h>

#include "session/session_health.h"

namespace {

using tarnwick::NeededHandle;

struct HealthCase {
  const char* label;
  int code;
  NeededHandle need;
  bool lost;
};

class SessionHealth : public testing::TestWithParam<HealthCase> {};

TEST_P(SessionHealth, LastErrorDecidesWhetherTheSessionIsLost) {
  const HealthCase& c = GetParam();
  tarnwick::SessionHandles handles;
  handles.session = libssh2_session_init();
  ASSERT_NE(handles.session, nullptr);
  tarnwick::begin_session_calls(handles);
  if (c.code != LIBSSH2_ERROR_NONE) libssh2_session_set_last_error(handles.session, c.code, "set");
  tarnwick::note_session_failure(handles, c.need);
  EXPECT_EQ(handles.lost, c.lost);
  EXPECT_EQ(tarnwick::session_usable(handles), !c.lost);
  libssh2_session_free(handles.session);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SessionHealth,
    testing::Values(
        HealthCase{"NoError", LIBSSH2_ERROR_NONE, NeededHandle::Sftp, false},
        HealthCase{"TimeOut", LIBSSH2_ERROR_TIMEOUT, NeededHandle::Session, true},
        HealthCase{"SocketGone", LIBSSH2_ERROR_SOCKET_RECV, NeededHandle::Sftp, true},
        HealthCase{"SftpChannelClosed", LIBSSH2_ERROR_CHANNEL_CLOSED, NeededHandle::Sftp, true},
        // An SCP channel's own end belongs to that copy alone.
        HealthCase{"ScpChannelClosed", LIBSSH2_ERROR_CHANNEL_CLOSED, NeededHandle::Session, false},
        // Data for a channel freed earlier (an SCP channel a cancel gave up), dropped by libssh2
        // while an SFTP call read the socket: the SFTP channel is untouched.
        HealthCase{"DataForAFreedChannel", LIBSSH2_ERROR_CHANNEL_UNKNOWN, NeededHandle::Sftp,
                   false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
