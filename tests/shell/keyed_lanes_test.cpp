/*
 * Checks that jobs posted under one key run one at a time in posting order, while jobs under
 * another key or under the empty key go ahead without waiting. A gate blocks a job on purpose, and
 * promises set by the other jobs show which of them ran meanwhile.
 */
#include "shell/keyed_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace spindrel {
namespace {

using namespace std::chrono_literals;

// A job that waits until the test lets it go (a bound on a hang only).
struct Gate {
  std::promise<void> opened;
  // Must stay declared after opened, whose future it takes during initialization.
  std::shared_future<void> open = opened.get_future().share();
  void wait() const { (void)open.wait_for(30s); }
  // A second release would throw, because a promise can be set only once.
  void release() { opened.set_value(); }
};

TEST(KeyedLanes, AKeyKeepsItsOrderWhileOtherKeysAndUnkeyedJobsGoOn) {
  Gate gate;
  std::mutex m;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(m);
    ran.push_back(std::move(what));
  };
  std::promise<void> other_done, unkeyed_done, second_done;
  {
    KeyedLanes lanes;
    lanes.post("tape:a", [&] {
      gate.wait();
      note("a1");
    });
    lanes.post("tape:a", [&] {
      note("a2");
      second_done.set_value();
    });
    lanes.post("tape:b", [&] {
      note("b");
      other_done.set_value();
    });
    lanes.post("", [&] {
      note("free");
      unkeyed_done.set_value();
    });
    EXPECT_EQ(other_done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(unkeyed_done.get_future().wait_for(30s), std::future_status::ready);
    auto second = second_done.get_future();
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "a2 overtook a1";
    // a1 is blocked at the gate and a2 waits behind it, so the count of 2 includes the running
    // job.
    EXPECT_EQ(lanes.pending(), 2u);
    gate.release();
    EXPECT_EQ(second.wait_for(30s), std::future_status::ready);
  }  // the lanes wait for what is left
  std::lock_guard lock(m);
  ASSERT_EQ(ran.size(), 4u);
  // b and free finished before the gate opened, so a2 has to be the direct neighbour of a1.
  EXPECT_EQ(std::find(ran.begin(), ran.end(), "a1") + 1, std::find(ran.begin(), ran.end(), "a2"));
}

TEST(KeyedLanes, UnkeyedJobsRunBesideOneAnother) {
  Gate gate;
  std::promise<void> second_done;
  KeyedLanes lanes;
  lanes.post("", [&] { gate.wait(); });
  lanes.post("", [&] { second_done.set_value(); });
  EXPECT_EQ(second_done.get_future().wait_for(30s), std::future_status::ready);
  gate.release();
}

}  // namespace
}  // namespace spindrel
