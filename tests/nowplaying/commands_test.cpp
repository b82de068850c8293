// The configuration commands and the start-up hook.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "model/settings_store.h"
#include "nowplaying/config.h"
#include "shell/dispatcher.h"
#include "shell/setup_hook.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* DEFAULT_JSON =
    R"({"files":{"enabled":true,"dir":null,"song":true,"artist":true,"album":true,"line":true,"cover":true},)"
    R"("http":{"enabled":true,"host":"127.0.0.1","port":8321},"on_pause":"keep","pause_text":""})";

class NowPlayingCommands : public ::testing::Test {
 protected:
  Reply run(std::string_view name, const Json& args = Json::object()) {
    return run_command(*find_command(name), args, app, state);
  }

  testing::TempHome home;
  testing::FakeApp app;
  std::pair<AppState, EngineHandles> engine = make_app_state();
  AppState& state = engine.first;
};

TEST_F(NowPlayingCommands, ReadAndStoreTheConfiguration) {
  auto stored = run("now_playing_config");
  ASSERT_TRUE(stored);
  EXPECT_EQ(dump_compact(*stored), DEFAULT_JSON);

  Json cfg = {{"http", {{"port", 9000}}}, {"on_pause", "clear"}};
  auto set = run("set_now_playing_config", {{"cfg", cfg}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, nullptr);
  EXPECT_EQ(running_now_playing_config().http.port, 9000);
  EXPECT_EQ(running_now_playing_config().on_pause, "clear");
  EXPECT_EQ(load_settings_file(app).now_playing->http.port, 9000);

  // The reply sent back unchanged reads to the same record.
  auto again = run("now_playing_config");
  ASSERT_TRUE(again);
  ASSERT_TRUE(run("set_now_playing_config", {{"cfg", *again}}));
  EXPECT_EQ(dump_compact(*run("now_playing_config")), dump_compact(*again));
}

TEST_F(NowPlayingCommands, AFailedReadOrWriteAppliesNothing) {
  store_now_playing_config(Config{});
  auto bad = run("set_now_playing_config", {{"cfg", {{"http", {{"port", 70000}}}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `cfg` for command `set_now_playing_config`: invalid value: integer `70000`, expected u16");

  // The application-data folder is a file: the settings file cannot be written.
  auto data = *app.app_data_dir();
  fs::create_directories(data.parent_path());
  std::ofstream(data) << "in the way";
  auto unwritable = run("set_now_playing_config", {{"cfg", {{"http", {{"port", 9001}}}}}});
  EXPECT_FALSE(unwritable);
  EXPECT_EQ(running_now_playing_config(), Config{});
}

TEST_F(NowPlayingCommands, OpenObsDirCreatesTheFolder) {
  fs::path chosen = home.path() / "deep" / "stream" / "texts";
  ASSERT_TRUE(run("set_now_playing_config", {{"cfg", {{"files", {{"dir", chosen.string()}}}}}}));
  EXPECT_TRUE(run("open_obs_dir"));
  EXPECT_TRUE(fs::is_directory(chosen));
}

// A folder setting that is not absolute ("sftp://host/obs", "-x --foo") is
// refused: nothing is made where the program happens to run.
TEST_F(NowPlayingCommands, OpenObsDirRefusesAFolderThatIsNotAbsolute) {
  const fs::path was = fs::current_path();
  fs::current_path(home.path());
  for (const char* dir : {"sftp://host/obs", "-x --foo", "texts/obs"}) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(run("set_now_playing_config", {{"cfg", {{"files", {{"dir", dir}}}}}}));
    auto r = run("open_obs_dir");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("not an absolute folder: ") + dir);
  }
  EXPECT_FALSE(fs::exists(home.path() / "sftp:"));
  EXPECT_FALSE(fs::exists(home.path() / "-x --foo"));
  EXPECT_FALSE(fs::exists(home.path() / "texts"));
  fs::current_path(was);
}

// An absolute folder is opened as a local folder, whatever its name looks
// like: the file manager is given that folder, never an address of another
// scheme. A recording handler stands in for the file manager (and for
// sftp:), so the run happens in a child process with GIO's folders of its own.
[[noreturn]] void open_obs_dir_with_recording_handler() {
  testing::TempHome home;
  testing::FakeApp app;
  auto [state, handles] = make_app_state();
  const fs::path record = home.path() / "opened";
  const fs::path handler = home.path() / "handler.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << record.string() << "'\n";
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(home.path() / ".local/share/applications");
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".local/share/applications/spindrel-test-files.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test files\nExec=" << handler.string()
      << " %u\nMimeType=inode/directory;x-scheme-handler/sftp;\nNoDisplay=true\n";
  std::ofstream(home.path() / ".config/mimeapps.list")
      << "[Default Applications]\ninode/directory=spindrel-test-files.desktop\n"
         "x-scheme-handler/sftp=spindrel-test-files.desktop\n";

  // GIO hands the handler a local folder as its path (or, for some handlers, its file URI).
  const fs::path local = home.path() / "sftp:/host/obs";
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(local.c_str(), nullptr, nullptr), g_free);
  if (!update_settings_file(app, [&](Settings& s) {
        s.now_playing = Config{};
        s.now_playing->files.dir = (home.path() / "sftp:/host/obs").string();
      }))
    std::exit(2);
  if (!run_command(*find_command("open_obs_dir"), Json::object(), app, state)) std::exit(3);
  if (!fs::is_directory(local)) std::exit(4);
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(record);
    std::string line;
    if (std::getline(in, line)) {
      if (line == local.string() || (uri && line == uri.get())) std::exit(0);
      std::fprintf(stderr, "opened %s, expected %s\n", line.c_str(), local.c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "nothing was opened\n");
  std::exit(1);
}

TEST(OpenObsDirDeathTest, AFolderNamedLikeAnAddressOpensAsALocalFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_obs_dir_with_recording_handler(), ::testing::ExitedWithCode(0), "");
}

TEST_F(NowPlayingCommands, OpenObsDirNeedsAnApplicationDataFolder) {
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  auto r = run("open_obs_dir");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no obs dir");
}

// Runs the hook with a settings file that turns HTTP off and waits for the
// writer's first text file.
[[noreturn]] void run_setup_hook() {
  testing::TempHome home;
  testing::FakeApp app;
  auto [state, handles] = make_app_state();
  fs::path out = home.path() / "texts";
  Config cfg;
  cfg.files.dir = out.string();
  cfg.http.enabled = false;
  if (!update_settings_file(app, [&](Settings& s) { s.now_playing = cfg; })) std::exit(2);
  {
    std::lock_guard guard(state.player_status->mutex);
    TrackInfo t;
    t.path = "/m/song.mp3";
    t.title = "Hook Song";
    state.player_status->status.queue = {t};
    state.player_status->status.index = 0;
    state.player_status->status.playing = true;
  }
  setup_app(app, state.player_status);
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(out / "song.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text == "Hook Song") std::exit(running_now_playing_config().http.enabled ? 3 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::exit(1);
}

// The hook starts threads that live until the process ends, so it runs in a
// child process of its own; no listener line may appear on standard error.
TEST(SetupHookDeathTest, StartsTheWriterWithoutAListenerWhenHttpIsOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_setup_hook(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace spindrel
