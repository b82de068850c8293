#include <gtest/gtest.h>

#include <algorithm>

#include "audio/engine/shuffle.h"

namespace spindrel {
namespace {

TEST(Shuffle, AFixedSeedGivesAFixedPermutationOfAllButTheCurrent) {
  std::vector<std::size_t> stack = {99};
  shuffle_order(stack, 6, 2, 1);
  // Worked out independently of this code from the generator's definition.
  EXPECT_EQ(stack, (std::vector<std::size_t>{4, 3, 0, 1, 5}));
  shuffle_order(stack, 6, 2, 1);
  EXPECT_EQ(stack, (std::vector<std::size_t>{4, 3, 0, 1, 5}));
}

TEST(Shuffle, EdgeLengths) {
  std::vector<std::size_t> stack;
  shuffle_order(stack, 1, 0, 7);
  EXPECT_TRUE(stack.empty());
  shuffle_order(stack, 3, 5, 7);
  std::sort(stack.begin(), stack.end());
  EXPECT_EQ(stack, (std::vector<std::size_t>{0, 1, 2}));
  shuffle_order(stack, 0, 0, 7);
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(shuffle_seed() & 1, 1u);
}

}  // namespace
}  // namespace spindrel
