#pragma once
// A private application-data folder, a headless application handle and a
// recording engine channel for the cassette library's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/app_state.h"
#include "shell/dispatcher.h"
#include "support/test_support.h"

namespace spindrel::library::test {

namespace fs = std::filesystem;

// An application handle whose data folder cannot be named.
class NoDataFolderApp : public testing::FakeApp {
 public:
  std::expected<fs::path, std::string> app_data_dir() const override {
    return std::unexpected(std::string("unknown path"));
  }
};

struct LibraryTest : ::testing::Test {
  testing::TempHome home;
  testing::FakeApp app;
  std::pair<AppState, EngineHandles> engine = make_app_state();
  const AppState& state = engine.first;

  fs::path cassettes() const { return home.path() / ".local/share/dir.azavovizizavav.adi/cassettes"; }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Stores a cassette file in the engine's rewritten form (keys sorted), so a
  // later rewrite by the library is visible in the file's text.
  void store(const std::string& slug, const Json& record) const {
    write(cassettes() / (slug + ".json"), nlohmann::json(record).dump(2));
  }
  bool rewritten(const std::string& slug, const Json& record) const {
    return read(cassettes() / (slug + ".json")) != nlohmann::json(record).dump(2);
  }

  // Every message the workers sent, in order.
  std::vector<PlayerCmd> sent() {
    std::vector<PlayerCmd> messages;
    while (auto message = engine.second.rx.try_recv()) messages.push_back(std::move(*message));
    return messages;
  }

  // Arguments as the front end sends them: JSON text.
  Reply call(std::string_view name, std::string_view args) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return fail(command_not_found(name));
    return run_command(*spec, Json::parse(args), app, state);
  }
};

inline std::vector<std::string> texts(const Paths& paths) { return {paths.begin(), paths.end()}; }

}  // namespace spindrel::library::test
