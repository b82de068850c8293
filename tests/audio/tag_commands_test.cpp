// The tag commands as the front end calls them through the dispatcher.
#include <gtest/gtest.h>

#include "audio/app_state.h"
#include "shell/dispatcher.h"
#include "audio/tags/tags_written.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

// Runs the tag commands by name through the dispatcher, JSON in and JSON or an error text out,
// against a fake app and files in a temporary home. The fixture's call hands over the first half
// of the pair as the state, while the other half stays alive beside it. Besides the replies, the
// tests watch the global TAGS_WRITTEN flag, which a successful write raises and a refused one
// leaves alone.
struct TagCommands : ::testing::Test {
  std::pair<AppState, EngineHandles> pair = make_app_state();
  testing::FakeApp app;
  testing::TempHome home;

  Reply call(std::string_view name, const Json& args) {
    return run_command(*find_command(name), args, app, pair.first);
  }
};

TEST_F(TagCommands, ReadAndWriteRaiseTheFlagOnlyOnSuccess) {
  auto mp3 = testing::make_tone(home.path() / "Band - Tune.mp3", 0.5);
  Reply read = call("read_tags", {{"path", mp3.string()}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["cover"], nullptr);
  EXPECT_EQ((*read)["background"], nullptr);
  EXPECT_EQ((*read)["cover_changed"], false);
  EXPECT_EQ((*read)["artist"], "Band");
  EXPECT_EQ((*read)["title"], "Tune");
  EXPECT_EQ((*read)["path"], mp3.string());

  // The flag is shared by the whole process, so a value left by an earlier write would spoil the
  // check after the refusal.
  TAGS_WRITTEN.store(false);
  Json data = *read;
  data["comment"] = "hi";
  data["cover_changed"] = true;
  // The payload decodes to just the four bytes RIFF, so no picture stands behind the declared
  // type.
  data["cover"] = "data:image/webp;base64,UklGRg==";
  Reply refused = call("write_tags", {{"data", data}});
  EXPECT_EQ(refused, Reply(std::unexpected(std::string(
                         "cover: formato de imagen no soportado (Picture: Encountered invalid data)"))));
  EXPECT_FALSE(TAGS_WRITTEN.load());

  data["cover"] = nullptr;
  EXPECT_EQ(call("write_tags", {{"data", data}}), Reply(Json(nullptr)));
  // exchange also lowers the flag, so the check at the end can show that neither malformed call
  // raised it.
  EXPECT_TRUE(TAGS_WRITTEN.exchange(false));
  EXPECT_EQ((*call("read_tags", {{"path", mp3.string()}}))["comment"], "hi");

  Reply wrong_kind = call("write_tags", {{"data", "text"}});
  EXPECT_EQ(wrong_kind, Reply(std::unexpected(std::string(
                            R"(invalid args `data` for command `write_tags`: invalid type: string "text", expected struct TagData)"))));
  Json missing = data;
  // The rest of the object was accepted just before, so the absent field alone causes the error.
  missing.erase("duration");
  EXPECT_EQ(call("write_tags", {{"data", missing}}),
            Reply(std::unexpected(std::string("invalid args `data` for command `write_tags`: missing field `duration`"))));
  EXPECT_FALSE(TAGS_WRITTEN.load());
}

TEST_F(TagCommands, ImagesAndCovers) {
  testing::spit(home.path() / "c.png", "\x89PNG\r\n\x1A\nabc");
  EXPECT_EQ(call("image_data_uri", {{"path", (home.path() / "c.png").string()}}),
            Reply(Json("data:image/png;base64,iVBORw0KGgphYmM=")));
  EXPECT_EQ(call("image_data_uri", {{"path", (home.path() / "none.png").string()}}),
            Reply(std::unexpected(std::string("No such file or directory"))));
  EXPECT_EQ(call("fetch_cover_data", {{"url", "http://example.com/a.jpg"}}), Reply(std::unexpected(std::string("bad url"))));
}

}  // namespace
}  // namespace spindrel
