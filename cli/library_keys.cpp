/*
 * Turns the compile-time switches into a refusal for settings whose loss would change the run, and
 * into a quiet adjustment for mere preferences.
 */
#include "library_keys.h"

#include "library_support.h"

namespace cli {

std::string unsupported_request(const ConnectionSettings& s) {
  // Tested first, so a run with both a jump host and a rate limit reports only the jump host.
  if (s.jump && !kLibraryReadsJumpHost)
    return "cannot reach '" + s.host.value_or("") + "' through jump host '" + s.jump->host +
           "': this build of the library has no jump-host support";
  if (s.rate_limit && !kLibraryReadsRateLimit)
    return "cannot limit the rate: this build of the library has no rate-limit support";
  return "";
}

void fit_to_library(ConnectionSettings& s) {
  if (!kLibraryReadsCompression) s.compression.reset();
  if (kLibraryReadsErrorDetail) s.error_detail = true;
}

}  // namespace cli
