/*
 * Reads the monotonic clock and the process's resource usage into one sample, and subtracts two
 * samples to get the cost of what ran between them.
 */
#include "resource_sample.h"

#include <sys/resource.h>

#include <ctime>

namespace bench {

namespace {

// 2 s and 500000 microseconds give 2.5.
double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

ResourceSample sample_now() {
  ResourceSample s;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  s.wall_s = static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  s.user_s = seconds(ru.ru_utime);
  s.sys_s = seconds(ru.ru_stime);
  // Linux reports this in kilobytes, so it needs no conversion.
  s.maxrss_kb = ru.ru_maxrss;
  return s;
}

ResourceSample elapsed(const ResourceSample& before, const ResourceSample& after) {
  return {after.wall_s - before.wall_s, after.user_s - before.user_s, after.sys_s - before.sys_s,
          after.maxrss_kb};
}

}  // namespace bench
