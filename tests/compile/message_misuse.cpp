// Calls that must not compile: a message is named by its catalogue identifier with the values its
// format takes, and nothing else. Each case is compiled alone (-DCASE_...); without one, the calls
// that must compile.
#include "core/error.h"

namespace tarnwick {

void message_calls(const char* path, int port, long long count) {
#if defined(CASE_RAW_FORMAT)
  set_error("cannot stat '%s'", path);
#elif defined(CASE_RAW_LOCAL_FORMAT)
  set_local_error("cannot list local folder '%s'", path);
#elif defined(CASE_MISSING_VALUE)
  set_error(messages::kRemoteStat);
#elif defined(CASE_EXTRA_VALUE)
  set_error(messages::kNotConnected, path);
#elif defined(CASE_WRONG_TYPE)
  set_error(messages::kNoConnection, path, count);
#elif defined(CASE_WRONG_SHAPE)
  const AnyMessage<const char*> message = messages::kTransferCancelled;
  set_error(message, path);
#else
  set_error(messages::kRemoteStat, path);
  set_error(messages::kNoConnection, path, port);
  set_error(messages::kScpTruncated, count, count);
  set_local_error(messages::kLocalFolderUnlisted, path);
  const AnyMessage<const char*> message = messages::kRemoteReadFailed;
  set_error(message, path);
#endif
}

}  // namespace tarnwick
