#include "model/settings_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "audio/app_state.h"
#include "model/token_vault.h"
#include "platform/files.h"
#include "shell/dispatcher.h"
#include "support/private_mounts.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

// These tests never talk to a real Secret Service: the token takes the
// in-process path. tests/platform/secret_store_test.cpp runs a private one.
const bool no_session_bus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/spindrel-test-bus", 1);
  unsetenv("DISPLAY");
  return true;
}();

using testing::ExitCalled;
using testing::FakeApp;
using testing::TempHome;

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class SettingsStore : public ::testing::Test {
 protected:
  // Each test starts as a new run of the program: no token kept from another.
  SettingsStore() { token_vault::forget_process_memory(); }

  Reply invoke(std::string_view command, const char* args) {
    const CommandSpec* spec = find_command(command);
    EXPECT_NE(spec, nullptr);
    return run_command(*spec, Json::parse(args), app, engine.first);
  }
  std::filesystem::path file() { return *settings_path(app); }
  Settings stored() {
    auto s = settings_from_json_text(read_bytes(file()));
    EXPECT_TRUE(s) << s.error();
    return s ? *s : Settings{};
  }

  TempHome home;
  FakeApp app;
  std::pair<AppState, EngineHandles> engine = make_app_state();
};

Settings full_record() {
  Settings s;
  s.eq_bands = std::vector<float>(10, 1.5f);
  s.eq_on = true;
  s.win_x = 100;
  s.win_y = 200;
  s.session = SessionState{"Tape", 90, {"/a.mp3", "/b.mp3"}, 1, 42.5};
  s.listen_secs = 3600;
  s.now_playing = Config{};
  s.now_playing->http.port = 9000;
  return s;
}

TEST_F(SettingsStore, LoadWithoutFileRepliesDefaultsAndCreatesNothing) {
  auto reply = invoke("load_settings", "{}");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(dump_compact(*reply),
            R"({"eq_bands":[],"eq_on":false,"win_x":null,"win_y":null,"session":null,"app_token":false,)"
            R"("listen_secs":null})");
  EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStore, SaveMergesOnlyTheFieldsTheFrontEndOwns) {
  struct Case {
    const char* incoming;
    std::function<void(Settings&)> expect;
  };
  const Case cases[] = {
      {"{}", [](Settings&) {}},
      {R"({"eq_on":false,"eq_bands":[]})", [](Settings&) {}},
      {R"({"eq_bands":[0.1,2,3,4,5,6,7,8,9,10]})",
       [](Settings& s) {
         s.eq_bands = {0.1f, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         s.eq_on = false;
       }},
      {R"({"win_x":-5})", [](Settings& s) { s.win_x = -5; }},
      {R"({"win_x":null,"win_y":7})", [](Settings& s) { s.win_y = 7; }},
      {R"({"app_token":"other","listen_secs":1,"now_playing":{}})", [](Settings&) {}},
      {R"({"session":{}})", [](Settings& s) { s.session = SessionState{}; }},
      {R"({"session":[null,0,["/c.mp3"]]})", [](Settings& s) { s.session = SessionState{std::nullopt, 0, {"/c.mp3"}, 0, 0.0}; }},
      {R"([[], true, 3])", [](Settings& s) { s.win_x = 3; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s = full_record(); }));
    ASSERT_TRUE(store_app_token(app, "tok-1"));
    auto reply = invoke("save_settings", (std::string(R"({"settings":)") + c.incoming + "}").c_str());
    ASSERT_TRUE(reply) << c.incoming << ": " << reply.error();
    EXPECT_TRUE(reply->is_null());
    Settings expected = full_record();
    expected.app_token = "tok-1";
    c.expect(expected);
    EXPECT_EQ(load_settings_file(app), expected) << c.incoming;
  }
}

// The deck repeats its session every few seconds: at rest the file is not rewritten.
TEST_F(SettingsStore, AWriteThatChangesNothingLeavesTheFileAlone) {
  const char* session = R"({"settings":{"session":{"paths":["/a.mp3"],"index":0,"pos":12.5}}})";
  ASSERT_TRUE(invoke("save_settings", session));
  struct stat first{};
  ASSERT_EQ(::stat(file().c_str(), &first), 0);
  ASSERT_TRUE(invoke("save_settings", session));
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{}})"));
  struct stat again{};
  ASSERT_EQ(::stat(file().c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino) << "the file was replaced";
  // A change is written.
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"session":{"paths":["/a.mp3"],"index":0,"pos":13}}})"));
  ASSERT_EQ(::stat(file().c_str(), &again), 0);
  EXPECT_NE(again.st_ino, first.st_ino);
  EXPECT_EQ(stored().session->pos, 13.0);
  // The same for the back end's own updates (the listening time, with nothing heard).
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s.listen_secs = 5; }));
  ASSERT_EQ(::stat(file().c_str(), &first), 0);
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s.listen_secs = *s.listen_secs + 0; }));
  ASSERT_EQ(::stat(file().c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino) << "the file was replaced";
}

// A first start in a fresh home: the deck sends its flat curve, nothing has
// been heard by the first listening-time report; no file is made for that.
TEST_F(SettingsStore, SavesThatOnlyRestateTheDefaultsMakeNoFile) {
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{}})"));
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"eq_bands":[0,0,0,0,0,0,0,0,0,0],"eq_on":false}})"));
  ASSERT_TRUE(update_settings_file(app, [](Settings&) {}));
  EXPECT_FALSE(std::filesystem::exists(file()));
  // A curve switched on is the user's, flat or not.
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"eq_bands":[0,0,0,0,0,0,0,0,0,0],"eq_on":true}})"));
  EXPECT_TRUE(stored().eq_on);
}

TEST_F(SettingsStore, SaveCreatesTheFileAndRefusesBadArguments) {
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"win_x":3}})"));
  Settings expected;
  expected.win_x = 3;
  EXPECT_EQ(read_bytes(file()), dump_pretty(settings_json(expected, nullptr)));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  const std::string before = read_bytes(file());
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"settings":"x"})",
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct Settings"},
      {R"({"settings":{"eq_on":1}})",
       "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean"},
      {R"({"settings":[[],false,null,null,null,null,null,null,9]})",
       "invalid args `settings` for command `save_settings`: invalid length 9, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto reply = invoke("save_settings", c.args);
    ASSERT_FALSE(reply) << c.args;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(read_bytes(file()), before);
}

// Band gains are kept as the nearest 32-bit floats; one beyond their range
// becomes the largest (an infinity would be written as null and the file
// would no longer read).
TEST_F(SettingsStore, BandGainsBeyondTheFloatRangeAreSavedAsTheNearestFloat) {
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"eq_bands":[1e39,-1e39,0.1,3.4028235677973366e38,1e-50],"eq_on":true}})"));
  constexpr float MAX = std::numeric_limits<float>::max();
  EXPECT_EQ(stored().eq_bands, (std::vector<float>{MAX, -MAX, 0.1f, MAX, 0.0f}));
  EXPECT_TRUE(stored().eq_on);
  EXPECT_EQ(load_settings_file(app).eq_bands, stored().eq_bands) << "the file reads back";
}

TEST_F(SettingsStore, QuitStoresThePositionUnlessItIsTheOrigin) {
  app.position = WindowPosition{0, 0};
  EXPECT_THROW(invoke("quit", "{}"), ExitCalled);
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(file()));

  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s = full_record(); }));
  app.position = WindowPosition{0, 5};
  app.exit_code = -1;
  EXPECT_THROW(invoke("quit", "{}"), ExitCalled);
  EXPECT_EQ(app.exit_code, 0);
  Settings expected = full_record();
  expected.win_x = 0;
  expected.win_y = 5;
  EXPECT_EQ(stored(), expected);

  app.position.reset();  // no main window: nothing saved, still ends
  EXPECT_THROW(invoke("quit", "{}"), ExitCalled);
  EXPECT_EQ(stored(), expected);
}

// The settings write can hang (the file on a share that stopped answering,
// or another copy of the program holding the lock): quit ends all the same,
// and the position still lands once the write can go on.
TEST_F(SettingsStore, QuitEndsWhileTheSettingsWriteCannotGoOn) {
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s = full_record(); }));
  auto held = platform::FileLock::acquire(file().string() + ".lock");
  ASSERT_TRUE(held) << held.error();
  std::optional<platform::FileLock> lock(std::move(*held));
  app.position = WindowPosition{40, 70};

  std::promise<int> ended;
  std::future<int> exit_code = ended.get_future();
  std::thread quitting([&] {
    try {
      (void)invoke("quit", "{}");
      ended.set_value(-2);
    } catch (const ExitCalled& e) {
      ended.set_value(e.code);
    }
  });
  // A bound on a hang only: the program is meant to end within two seconds.
  const bool in_time = exit_code.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  lock.reset();
  quitting.join();
  EXPECT_TRUE(in_time) << "quit waited for the settings write";
  EXPECT_EQ(exit_code.get(), 0);

  // The write left behind finishes once the lock is free.
  Settings expected = full_record();
  expected.win_x = 40;
  expected.win_y = 70;
  for (int i = 0; i < 1000 && stored() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stored(), expected);
}

TEST_F(SettingsStore, DamagedFileIsKeptAsideBeforeDefaultsAreWritten) {
  const std::string damaged = "{\"app_token\":\"precious\",\"listen_secs\":99,";
  write_bytes(file(), damaged);
  EXPECT_EQ(load_settings_file(app), Settings{});
  EXPECT_EQ(read_bytes(file()), damaged);  // reading alone leaves it be

  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"win_x":1}})"));
  auto aside = file();
  aside += ".bad";
  EXPECT_EQ(read_bytes(aside), damaged);
  Settings expected;
  expected.win_x = 1;
  EXPECT_EQ(stored(), expected);
}

// Whatever stands in the file's place and cannot be read is moved aside, each
// under a name of its own, and the save still lands.
TEST_F(SettingsStore, UnreadableFilesAreKeptAsideEachUnderItsOwnName) {
  namespace fs = std::filesystem;
  const fs::path dir = file().parent_path();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"damaged text", [](const fs::path& p) { write_bytes(p, "{\"listen_secs\":99,"); }},
      {"a second damaged text", [](const fs::path& p) { write_bytes(p, "{\"listen_secs\":77,"); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a huge file",
       [](const fs::path& p) {
         std::ofstream(p).close();
         fs::resize_file(p, std::uintmax_t{1} << 30);
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    ++round;
    c.make(file());
    ::testing::internal::CaptureStderr();
    auto save = std::async(std::launch::async, [&] {
      Settings position;
      position.win_x = round;
      Settings loaded = load_settings_file(app);
      return std::make_pair(loaded, write_settings_merged(app, position));
    });
    if (save.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ::testing::internal::GetCapturedStderr();
      int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader end
      if (writer >= 0) ::close(writer);
      FAIL() << c.what << ": the read waits";
    }
    auto [loaded, saved] = save.get();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, Settings{}) << c.what;
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(stored().win_x, round) << c.what;
    const std::string aside = round == 1 ? "settings.json.bad" : "settings.json.bad." + std::to_string(round - 1);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / aside))) << c.what;
    EXPECT_NE(said.find("kept as " + (dir / aside).string()), std::string::npos) << c.what << ": " << said;
    fs::remove(file());
  }
  EXPECT_EQ(read_bytes(dir / "settings.json.bad"), "{\"listen_secs\":99,");
  EXPECT_EQ(read_bytes(dir / "settings.json.bad.1"), "{\"listen_secs\":77,");
  EXPECT_TRUE(fs::is_directory(dir / "settings.json.bad.2" / "inside"));
  EXPECT_TRUE(fs::is_symlink(dir / "settings.json.bad.4"));
}

// A file its owner cannot open (mode 000) is not written over either. Run as
// another user when the tests run as root, who could open it anyway.
TEST_F(SettingsStore, FileThatCannotBeOpenedIsKeptAside) {
  const std::string precious = R"({"listen_secs":4242,"win_x":9})";
  write_bytes(file(), precious);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      for (const auto& e : std::filesystem::recursive_directory_iterator(home.path()))
        if (::lchown(e.path().c_str(), nobody, nobody) != 0) ::_exit(3);
      if (::lchown(home.path().c_str(), nobody, nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        ::_exit(3);
    }
    if (::chmod(file().c_str(), 0) != 0) ::_exit(3);
    Settings position;
    position.win_y = 1;
    ::_exit(write_settings_merged(app, position) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not set the case up";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto aside = file();
  aside += ".bad";
  EXPECT_EQ(read_bytes(aside), precious);
  Settings expected;
  expected.win_y = 1;
  EXPECT_EQ(stored(), expected);
}

// A save the reader could not take back is refused and the file kept as it
// was: the next save finds every setting in place and moves nothing aside.
TEST_F(SettingsStore, ASaveTooLargeToReadBackIsRefused) {
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s = full_record(); }));
  ASSERT_TRUE(store_app_token(app, "tok-1"));
  const std::string before = read_bytes(file());
  Settings huge;
  huge.session = SessionState{};
  huge.session->paths.assign(17000, "/music/" + std::string(4000, 'x') + ".mp3");  // about 68 MB written out
  auto saved = write_settings_merged(app, huge);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("the settings come to ")) << saved.error();
  EXPECT_TRUE(saved.error().ends_with(" MB, more than the 64 MB a settings file may hold; nothing was saved"))
      << saved.error();
  EXPECT_EQ(read_bytes(file()), before);

  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"win_x":7}})"));
  auto aside = file();
  aside += ".bad";
  EXPECT_FALSE(std::filesystem::exists(aside));
  Settings expected = full_record();
  expected.app_token = "tok-1";
  expected.win_x = 7;
  EXPECT_EQ(load_settings_file(app), expected);
}

TEST_F(SettingsStore, TokenIsNeverWrittenInClear) {
  const std::string token = "TOKEN-7f3a9c-secret";
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s = full_record(); }));
  ASSERT_TRUE(store_app_token(app, token));
  const std::string bytes = read_bytes(file());
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(load_settings_file(app).app_token, token);
  EXPECT_EQ(dump_compact((*invoke("load_settings", "{}"))["app_token"]), "true");

  // Cleared: null in the file, everything else kept.
  ASSERT_TRUE(store_app_token(app, std::nullopt));
  Settings expected = full_record();
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(load_settings_file(app), expected);
}

// With no keyring to take it, the token of an old file stays in the file as it
// was: a save must not turn a stored token into one of this run only.
// (tests/platform/secret_store_test.cpp sees it move into a real keyring.)
TEST_F(SettingsStore, ClearTokenOfAnOldFileStaysWhileNoKeyringTakesIt) {
  write_bytes(file(), R"({"eq_on":true,"app_token":"old-clear-token","listen_secs":5})");
  EXPECT_EQ(load_settings_file(app).app_token, "old-clear-token");
  EXPECT_EQ(dump_compact((*invoke("load_settings", "{}"))["app_token"]), "true");
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{}})"));
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s.listen_secs = 5; }));
  ASSERT_TRUE(token_vault::settle(std::chrono::seconds(60)));
  EXPECT_EQ(stored().app_token, "old-clear-token");
  token_vault::forget_process_memory();  // as after a restart
  Settings now = load_settings_file(app);
  EXPECT_EQ(now.app_token, "old-clear-token");
  EXPECT_EQ(now.listen_secs, 5u);
  EXPECT_TRUE(now.eq_on);
}

// No Secret Service answers at all (no session bus): a new token is kept for
// this run only. A service that answers and refuses keeps it in the file
// (tests/transport/keyring_prompt_test.sh).
TEST_F(SettingsStore, WithoutSecretServiceTheTokenLastsForThisRunOnly) {
  ASSERT_TRUE(store_app_token(app, "run-only-token"));
  EXPECT_EQ(load_settings_file(app).app_token, "run-only-token");
  EXPECT_EQ(dump_compact((*invoke("load_settings", "{}"))["app_token"]), "true");
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"win_x":2}})"));
  EXPECT_EQ(stored().app_token, std::nullopt) << "the file names no item that no keyring holds";
  token_vault::forget_process_memory();  // as after a restart
  EXPECT_EQ(load_settings_file(app).app_token, std::nullopt);
  EXPECT_EQ(dump_compact((*invoke("load_settings", "{}"))["app_token"]), "false");

  // A disconnect ends this run's token too.
  ASSERT_TRUE(store_app_token(app, "run-only-token"));
  ASSERT_TRUE(store_app_token(app, std::nullopt));
  EXPECT_EQ(load_settings_file(app).app_token, std::nullopt);

  // A marker of an earlier run, which cannot be resolved for want of a
  // service, is kept, not dropped.
  const std::string marker = std::string(token_vault::MARKER_PREFIX) + "earlier-run";
  write_bytes(file(), R"({"app_token":")" + marker + R"("})");
  ASSERT_TRUE(invoke("save_settings", R"({"settings":{"win_x":3}})"));
  EXPECT_EQ(read_bytes(file()).find(marker) != std::string::npos, true);
}

TEST_F(SettingsStore, ConcurrentWritersLoseNothing) {
  constexpr int ROUNDS = 1000;
  std::atomic<bool> done = false;
  std::atomic<int> unreadable = 0;
  std::thread reader([&] {
    while (!done) {
      std::string bytes = read_bytes(file());
      if (!bytes.empty() && !settings_from_json_text(bytes)) ++unreadable;
    }
  });
  std::thread saver([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      Settings s;
      s.session = SessionState{std::nullopt, 0, {"/x.mp3"}, i, 0.0};
      ASSERT_TRUE(write_settings_merged(app, s));
    }
  });
  std::thread tokens([&] {
    for (int i = 0; i < ROUNDS; ++i) ASSERT_TRUE(store_app_token(app, "token-" + std::to_string(i)));
  });
  saver.join();
  tokens.join();
  done = true;
  reader.join();
  EXPECT_EQ(unreadable, 0);
  Settings last = load_settings_file(app);
  EXPECT_EQ(last.app_token, "token-" + std::to_string(ROUNDS - 1));
  ASSERT_TRUE(last.session);
  EXPECT_EQ(last.session->index, ROUNDS - 1);
  // No temporary files left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace spindrel

namespace spindrel {
namespace {

// The application-data folder's share unmounted (lazily) while the program
// runs: a save fails and writes nothing into the bare mount point.
class SettingsOnAShare : public testing::PrivateMounts {};

TEST_F(SettingsOnAShare, ASaveFailsWhenTheFoldersMountIsGone) {
  if (!in_private_mounts()) return;
  testing::TempHome home;
  testing::FakeApp app;
  const std::filesystem::path data = *app.app_data_dir();
  std::filesystem::create_directories(data);
  auto share = testing::SmallDisk::mount(data, 8u << 20);
  ASSERT_TRUE(share.has_value()) << share.error();
  Settings position;
  position.win_x = 10;
  position.win_y = 20;
  ASSERT_TRUE(write_settings_merged(app, position));
  ASSERT_TRUE(std::filesystem::exists(data / "settings.json"));

  ASSERT_EQ(::umount2(data.c_str(), MNT_DETACH), 0);
  position.win_x = 30;
  auto saved = write_settings_merged(app, position);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("no longer on the file system"), std::string::npos) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
}

}  // namespace
}  // namespace spindrel
