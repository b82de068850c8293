// The settings file shared by two programs on one home folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "model/settings_store.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;

// Initialised before main runs, so the address is in place before the first test, and a forked
// child inherits it. The last argument of setenv replaces an address that is already set.
const bool no_session_bus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/spindrel-test-bus", 1);
  return true;
}();

// Saves of its own window coordinate and a shared counter, each checked.
bool hammer(const AppHandle& app, bool first, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // A fresh record each round carries only this process's coordinate, so the merge has to keep
    // the one the other process stored.
    Settings s;
    (first ? s.win_x : s.win_y) = i;
    if (!write_settings_merged(app, s)) return false;
    // The counter is raised from the stored value inside the update. If both processes could read
    // the same number before writing, one increment would be lost.
    if (!update_settings_file(app, [](Settings& stored) { stored.listen_secs = stored.listen_secs.value_or(0) + 1; }))
      return false;
  }
  return true;
}

TEST(SettingsAcrossProcesses, NoAcknowledgedSaveIsLost) {
  constexpr int ROUNDS = 150;
  testing::TempHome home;
  testing::FakeApp app;
  // The home folder and app are set up before the fork, so both processes work on the same
  // settings file.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and the test framework's reporting in the child, which leaves cleanup
  // and results to the parent. The exit code tells whether each of its saves was acknowledged.
  if (child == 0) ::_exit(hammer(app, false, ROUNDS) ? 0 : 1);
  // A failure here does not end the test, so the child is still waited for.
  EXPECT_TRUE(hammer(app, true, ROUNDS));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Settings stored = load_settings_file(app);
  // Rounds count from 0, so the last coordinate is 149, and the counter must reach 300, one for
  // each round of both processes.
  EXPECT_EQ(stored.win_x, ROUNDS - 1);
  EXPECT_EQ(stored.win_y, ROUNDS - 1);
  EXPECT_EQ(stored.listen_secs, 2u * ROUNDS);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(settings_path(app)->parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});  // no lock or temporary file stays
}

TEST(SettingsAcrossProcesses, TemporaryFilesOfAKilledWriteAreGoneAfterStart) {
  testing::TempHome home;
  testing::FakeApp app;
  const fs::path dir = settings_path(app)->parent_path();
  // Only the writer's own temporary name goes; the user's copies stay.
  const std::vector<std::string> kept = {".settings.json.tmp-k2P0a",  ".settings.json.tmp-k2P0a!",
                                         ".settings.json.tmp-k2P0aa~", "other.json.Xa81Qz",
                                         "settings.json.2024ab",       "settings.json.BACKUP",
                                         "settings.json.Backup",       "settings.json.OLD123",
                                         "settings.json.Xa81Qz",       "settings.json.backup",
                                         "settings.json.bad",          "settings.json.bad.1"};
  for (const std::string& name : kept) std::ofstream(dir / name) << "{";
  // Six letters or digits follow tmp- here. The similar names that stay have five characters, a
  // punctuation mark or a seventh character.
  std::ofstream(dir / ".settings.json.tmp-k2P0aa") << "{";
  Settings first = load_settings_file(app);
  // None of the files is named settings.json, so loading gives the defaults and reads nothing from
  // the copies.
  EXPECT_EQ(first, Settings{});
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted by byte value. New entries in kept
  // must follow that order too, with capitals before small letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
}

}  // namespace
}  // namespace spindrel
