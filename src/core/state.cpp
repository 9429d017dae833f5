#include "core/state.h"

namespace tarnwick {

std::atomic<int32_t> g_connected{0};
int32_t g_ssh_inited = 0;
platform::SocketHandle g_sock = platform::kNoSocket;
LIBSSH2_SESSION* g_session = nullptr;
LIBSSH2_SFTP* g_sftp = nullptr;
bool g_session_lost = false;

char g_host[kHostCapacity];
char g_user[kUserCapacity];
int32_t g_port = 22;
char g_banner[kBannerCapacity];
char g_fingerprint[kFingerprintCapacity];
char g_auth[kAuthCapacity];
char g_home[kHomeCapacity];

char g_info[kInfoCapacity];
char g_json[kJsonCapacity];
char g_json2[kJsonCapacity];
char g_path[kPathCapacity];

}  // namespace tarnwick
