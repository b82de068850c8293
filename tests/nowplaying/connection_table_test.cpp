#include "nowplaying/connection_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace spindrel {
namespace {

struct Member : Droppable {
  void drop() override { ++drops; }
  int drops = 0;
  ConnectionTable::Place place;
};

TEST(ConnectionTable, ANewcomerTakesTheOldestDroppablePlaceAndOnlySettledOnesRefuseIt) {
  ConnectionTable table(2);
  std::vector<std::shared_ptr<Member>> m;
  for (int i = 0; i < 5; ++i) m.push_back(std::make_shared<Member>());

  EXPECT_FALSE(table.admit(m[0]->place, m[0]).full);
  EXPECT_TRUE(table.admit(m[1]->place, m[1]).full);
  // Full: the oldest goes, and can no longer be settled.
  auto third = table.admit(m[2]->place, m[2]);
  EXPECT_TRUE(third.admitted && third.full);
  EXPECT_EQ(m[0]->drops, 1);
  EXPECT_FALSE(table.settle(m[0]->place));
  EXPECT_EQ(table.size(), 2u);

  // A settled member is never dropped; the next oldest droppable one is.
  EXPECT_TRUE(table.settle(m[1]->place));
  EXPECT_TRUE(table.admit(m[3]->place, m[3]).admitted);
  EXPECT_EQ(m[1]->drops, 0);
  EXPECT_EQ(m[2]->drops, 1);
  EXPECT_TRUE(table.settle(m[3]->place));
  EXPECT_FALSE(table.admit(m[4]->place, m[4]).admitted);

  // Leaving frees the place, whatever state the member was in.
  m[1].reset();
  m[0].reset();
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.admit(m[4]->place, m[4]).admitted);
  EXPECT_EQ(table.size(), 2u);
}

TEST(ConnectionTable, AMemberWaitingOnItsClientAgainMakesWayInItsOrderOfAge) {
  ConnectionTable table(3);
  std::vector<std::shared_ptr<Member>> m;
  for (int i = 0; i < 6; ++i) m.push_back(std::make_shared<Member>());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.admit(m[i]->place, m[i]).admitted);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.settle(m[i]->place));
  EXPECT_FALSE(table.admit(m[3]->place, m[3]).admitted);

  // The youngest stalls first, then the oldest: the oldest still goes first.
  EXPECT_TRUE(table.unsettle(m[2]->place));
  EXPECT_TRUE(table.unsettle(m[0]->place));
  EXPECT_TRUE(table.unsettle(m[0]->place));  // once is enough
  EXPECT_TRUE(table.admit(m[3]->place, m[3]).admitted);
  EXPECT_EQ(m[0]->drops, 1);
  EXPECT_FALSE(table.unsettle(m[0]->place));  // gone: it cannot come back
  EXPECT_TRUE(table.admit(m[4]->place, m[4]).admitted);
  EXPECT_EQ(m[2]->drops, 1);
  EXPECT_EQ(m[1]->drops, 0);
  EXPECT_EQ(table.size(), 3u);

  // Settled again, and released again, it counts once.
  EXPECT_TRUE(table.unsettle(m[1]->place));
  EXPECT_TRUE(table.settle(m[1]->place));
  m[1].reset();
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.admit(m[5]->place, m[5]).admitted);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(m[3]->drops + m[4]->drops, 0);
}

// Members settle and unsettle on their own threads, without the table's
// lock, while newcomers push the oldest out: one being answered is never
// told to go, and the table never holds more than its places.
TEST(ConnectionTable, MembersAnsweredOnOtherThreadsAreNeverDroppedMeanwhile) {
  struct Busy : Droppable {
    void drop() override {
      if (answering) dropped_while_answering = true;
      dropped = true;
    }
    std::atomic<bool> answering{false}, dropped{false}, dropped_while_answering{false};
    ConnectionTable::Place place;
  };
  constexpr std::size_t LIMIT = 8;
  for (int round = 0; round < 50; ++round) {
    ConnectionTable table(LIMIT);
    std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<Busy>> members;
    for (std::size_t i = 0; i < LIMIT; ++i) {
      members.push_back(std::make_shared<Busy>());
      ASSERT_TRUE(table.admit(members.back()->place, members.back()).admitted);
    }
    std::vector<std::thread> answering;
    for (auto& member : members)
      answering.emplace_back([&table, &stop, m = member.get()] {
        while (!stop && table.settle(m->place)) {
          m->answering = true;
          m->answering = false;
          if (!table.unsettle(m->place)) break;
        }
      });
    auto all_dropped = [&] { return std::all_of(members.begin(), members.end(), [](auto& m) { return m->dropped.load(); }); };
    std::vector<std::shared_ptr<Busy>> newcomers;
    bool oversized = false;
    while (!all_dropped() && newcomers.size() < 100000) {
      newcomers.push_back(std::make_shared<Busy>());
      table.admit(newcomers.back()->place, newcomers.back());
      oversized = oversized || table.size() > LIMIT;
    }
    stop = true;
    for (auto& t : answering) t.join();
    for (const auto& m : members) ASSERT_FALSE(m->dropped_while_answering) << round;
    ASSERT_FALSE(oversized) << round;
    ASSERT_EQ(table.size(), LIMIT) << round;
  }
}

}  // namespace
}  // namespace spindrel
