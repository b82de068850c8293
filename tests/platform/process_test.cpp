/*
 * Runs small programs through run_process and checks the result that comes back. A child that
 * exits with 3 or is killed at its time limit still yields a result, while a program that cannot
 * start yields an error.
 */
#include <gtest/gtest.h>

#include "platform/process.h"

namespace spindrel::platform {
namespace {

TEST(RunProcess, CapturesOutputErrorAndStatus) {
  auto r = run_process({{"sh", "-c", "printf out; printf err >&2; exit 3"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProcess, StandardInputIsEmptyUnlessWritten) {
  // cat ends only at end of file, so both calls return only if the child's input gets closed.
  auto empty = run_process({{"cat"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->out, "");
  auto fed = run_process({{"cat"}, std::string("secret\n")});
  ASSERT_TRUE(fed);
  EXPECT_EQ(fed->out, "secret\n");
}

TEST(RunProcess, ArgumentsAreNeverInterpreted) {
  // A shell would have replaced $(echo no) with no and run rm as a second command.
  auto r = run_process({{"printf", "%s", "$(echo no); rm -rf x"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(echo no); rm -rf x");
}

TEST(RunProcess, TimeLimitKillsTheChild) {
  auto r = run_process({{"sleep", "30"}, std::nullopt, std::chrono::milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
}

TEST(RunProcess, MissingProgramFailsToStart) {
  auto r = run_process({{"no-such-program-spindrel"}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace spindrel::platform
