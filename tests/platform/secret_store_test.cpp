#include "platform/secret_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "model/settings_store.h"
#include "model/token_vault.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

// A private session bus with gnome-keyring's Secret Service on it, for the
// whole suite: the bus connection of a process cannot be moved to another bus.
class KeyringSession {
 public:
  static std::unique_ptr<KeyringSession> start(std::string& why) {
    auto session = std::unique_ptr<KeyringSession>(new KeyringSession);
    if (!session->launch(why)) return nullptr;
    return session;
  }

  ~KeyringSession() {
    if (!process_) return;
    // Closing its standard input ends the session and with it the bus and the keyring.
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  bool launch(std::string& why) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "spindrel-keyring-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      why = "mkdtemp failed";
      return false;
    }
    home_ = tmpl;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      g_subprocess_launcher_setenv(launcher, name, home_.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(launcher, "DBUS_SESSION_BUS_ADDRESS");
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
    const char* script =
        "printf spindrel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 1; "
        "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null";
    const char* argv[] = {"dbus-run-session", "--", "sh", "-c", script, nullptr};
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    if (!process_) {
      why = error ? error->message : "dbus-run-session did not start";
      if (error) g_error_free(error);
      return false;
    }
    auto line = std::async(std::launch::async, [stream = g_subprocess_get_stdout_pipe(process_)] {
      GDataInputStream* data = g_data_input_stream_new(stream);
      g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(data), FALSE);
      char* text = g_data_input_stream_read_line_utf8(data, nullptr, nullptr, nullptr);
      g_object_unref(data);
      std::string out = text ? text : "";
      g_free(text);
      return out;
    });
    if (line.wait_for(std::chrono::seconds(20)) != std::future_status::ready) g_subprocess_force_exit(process_);
    address_ = line.get();
    if (address_.empty()) {
      why = "gnome-keyring-daemon did not start";
      return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
  }

  GSubprocess* process_ = nullptr;
  std::filesystem::path home_;
  std::string address_;
};

class RealSecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = KeyringSession::start(why_).release(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    if (!session_) GTEST_SKIP() << "no Secret Service for this test: " << why_;
    token_vault::forget_process_memory();
  }

  static std::string bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The item's secret, "<none>", or the failure, in one comparable text.
  static std::string looked_up(const std::string& item) {
    auto r = platform::secret_lookup(item);
    if (!r) return "<error: " + r.error() + ">";
    return r->value_or("<none>");
  }
  static std::string item_of(const std::string& marker) {
    return marker.substr(token_vault::MARKER_PREFIX.size());
  }

  static inline KeyringSession* session_ = nullptr;
  static inline std::string why_;
  testing::TempHome home;
  testing::FakeApp app;
};

TEST_F(RealSecretService, StoresLooksUpAndClearsItems) {
  ASSERT_TRUE(platform::secret_store("item-a", "s3cret", "test"));
  EXPECT_EQ(looked_up("item-a"), "s3cret");
  ASSERT_TRUE(platform::secret_store("item-a", "changed", "test"));
  EXPECT_EQ(looked_up("item-a"), "changed");
  EXPECT_EQ(looked_up("never-stored"), "<none>");
  ASSERT_TRUE(platform::secret_clear("item-a"));
  EXPECT_EQ(looked_up("item-a"), "<none>");
  EXPECT_TRUE(platform::secret_clear("item-a"));
}

TEST_F(RealSecretService, SettingsTokenLivesInTheKeyringOnly) {
  const std::string token = "acct-token-8d1f0b2e";
  ASSERT_TRUE(store_app_token(app, token));
  const auto path = *settings_path(app);
  const std::string file = bytes(path);
  EXPECT_EQ(file.find(token), std::string::npos) << file;
  auto marker = settings_from_json_text(file)->app_token;
  ASSERT_TRUE(marker && token_vault::is_marker(*marker)) << file;
  EXPECT_EQ(looked_up(item_of(*marker)), token);

  token_vault::forget_process_memory();  // a new run reads it back from the keyring
  EXPECT_EQ(load_settings_file(app).app_token, token);

  ASSERT_TRUE(store_app_token(app, std::nullopt));
  EXPECT_FALSE(settings_from_json_text(bytes(path))->app_token);
  EXPECT_EQ(looked_up(item_of(*marker)), "<none>");
  token_vault::forget_process_memory();
  EXPECT_EQ(load_settings_file(app).app_token, std::nullopt);
}

TEST_F(RealSecretService, ClearTokenOfAnOldFileMovesIntoTheKeyring) {
  const auto path = *settings_path(app);
  std::ofstream(path) << R"({"app_token":"legacy-clear-token","listen_secs":12})";
  Settings position;
  position.win_x = 4;
  ASSERT_TRUE(write_settings_merged(app, position));
  EXPECT_EQ(bytes(path).find("legacy-clear-token"), std::string::npos);
  token_vault::forget_process_memory();
  Settings now = load_settings_file(app);
  EXPECT_EQ(now.app_token, "legacy-clear-token");
  EXPECT_EQ(now.listen_secs, 12u);
  EXPECT_EQ(now.win_x, 4);
}

TEST_F(RealSecretService, MarkerWithoutItemReadsAsNoToken) {
  const auto path = *settings_path(app);
  std::ofstream(path) << R"({"app_token":")" << token_vault::MARKER_PREFIX << R"(gone"})";
  EXPECT_EQ(load_settings_file(app).app_token, std::nullopt);
}

}  // namespace
}  // namespace spindrel
