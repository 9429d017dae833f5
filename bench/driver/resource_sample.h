// Wall clock and this process's CPU time and peak memory, sampled around one library call.
#pragma once

namespace bench {

struct ResourceSample {
  double wall_s = 0;  // monotonic clock
  double user_s = 0;  // getrusage(RUSAGE_SELF)
  double sys_s = 0;
  long maxrss_kb = 0;  // peak resident set of the process so far
};

ResourceSample sample_now();

// after - before for the times; the peak is after's (a peak cannot be taken apart).
ResourceSample elapsed(const ResourceSample& before, const ResourceSample& after);

}  // namespace bench
