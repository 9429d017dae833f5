#include <gtest/gtest.h>

#include <cstdlib>

#include "core/locks.h"

namespace {

using tarnwick::LockGuard;

// The order check exists only in checking builds (debug and sanitizer builds); the plain build
// has nothing to test here.
class LockOrder : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TARNWICK_CHECK_LOCK_ORDER
    GTEST_SKIP() << "built without the lock-order check";
#endif
  }
};

// A false alarm would abort, so the allowed orders run in a child that must exit cleanly; the
// check's notes must also be undone on release, or the last lines would abort.
TEST_F(LockOrder, LeavesUnderTheSessionLockAreAllowed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          LockGuard session(tarnwick::g_lock);
          { LockGuard progress(tarnwick::g_prog_lock); }
          { LockGuard log(tarnwick::g_log_lock); }
        }
        { LockGuard progress(tarnwick::g_prog_lock); }
        {
          LockGuard session_again(tarnwick::g_lock);
          LockGuard log_under_it(tarnwick::g_log_lock);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Each breach that could deadlock or make a reader wait for the network aborts at once.
TEST_F(LockOrder, BreachesAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LockGuard log(tarnwick::g_log_lock);
        LockGuard session(tarnwick::g_lock);
      },
      "lock order breached: a lock is taken while a leaf lock is held");
  EXPECT_DEATH(
      {
        LockGuard progress(tarnwick::g_prog_lock);
        LockGuard log(tarnwick::g_log_lock);
      },
      "lock order breached: a lock is taken while a leaf lock is held");
  EXPECT_DEATH(
      {
        LockGuard outer(tarnwick::g_lock);
        LockGuard again(tarnwick::g_lock);
      },
      "lock order breached: the session lock is taken twice");
}

}  // namespace
