#include <gtest/gtest.h>

#include <fstream>

#include "platform/opener.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

// Only refusals are tried here: a test never starts a browser or a program.
TEST(Opener, ATargetWithoutAHandlerAnswersTheSystemText) {
  testing::TempHome home;
  auto path = home.path() / "tape.spindrel-test-unknown";
  std::ofstream(path) << "\x01\x02\x03 no program opens this";
  auto opened = platform::open_with_shell(path.string());
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

TEST(Opener, AnUnknownSchemeAnswersTheSystemText) {
  testing::TempHome home;
  auto opened = platform::open_with_shell("spindrel-test-nothing:a&b|c^\"d\"");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace spindrel
