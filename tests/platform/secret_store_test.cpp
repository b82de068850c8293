#include "platform/secret_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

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
    if (!r) return "<error: " + r.error().text + ">";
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
  ASSERT_TRUE(token_vault::settle(std::chrono::seconds(60)));  // the item is removed in the background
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
  ASSERT_TRUE(token_vault::settle(std::chrono::seconds(60)));  // the keyring is asked in the background
  EXPECT_EQ(bytes(path).find("legacy-clear-token"), std::string::npos);
  token_vault::forget_process_memory();
  Settings now = load_settings_file(app);
  EXPECT_EQ(now.app_token, "legacy-clear-token");
  EXPECT_EQ(now.listen_secs, 12u);
  EXPECT_EQ(now.win_x, 4);
}

// The process that owns the Secret Service's name, stopped for the object's
// life: every call to it then waits with no answer, as behind an open prompt.
class StoppedSecretService {
 public:
  StoppedSecretService() {
    (void)platform::secret_lookup("wake-up");  // the service may be started on demand
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    g_object_unref(bus);
    if (!reply) return;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0) pid_ = static_cast<pid_t>(pid);
  }
  ~StoppedSecretService() { resume(); }
  bool stopped() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// A keyring that does not answer (a prompt nobody answers looks the same)
// holds up no save and no reader of the command thread, and the settings lock
// stays free; the token found in clear stays in the file until the keyring has
// taken it, so nothing is lost whatever the keyring does.
TEST_F(RealSecretService, AKeyringThatGivesNoAnswerHoldsNothingUp) {
  const auto path = *settings_path(app);
  std::ofstream(path) << R"({"app_token":"clear-token-4c1d","listen_secs":7})";
  ASSERT_TRUE(store_app_token(app, "marked-token-0b9e"));  // a stored token behind a marker too
  const std::string marked = *settings_from_json_text(bytes(path))->app_token;
  std::ofstream(path) << R"({"app_token":"clear-token-4c1d","listen_secs":7})";
  token_vault::forget_process_memory();

  StoppedSecretService keyring;
  ASSERT_TRUE(keyring.stopped());
  auto commands = std::async(std::launch::async, [&] {
    Settings position;
    position.win_x = 5;
    bool saved = write_settings_merged(app, position).has_value();
    saved = saved && update_settings_file(app, [](Settings& s) { s.listen_secs = 8; }).has_value();
    return std::make_pair(saved, load_settings_file_now(app));
  });
  if (commands.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    keyring.resume();  // lets the calls end
    FAIL() << "a save waits for the keyring";
  }
  auto [saved, now] = commands.get();
  EXPECT_TRUE(saved);
  EXPECT_TRUE(now.token_stored);
  EXPECT_EQ(now.settings.app_token, "clear-token-4c1d");
  EXPECT_NE(bytes(path).find("clear-token-4c1d"), std::string::npos);

  // A reader of a protected token on the command thread does not wait either.
  std::ofstream(path) << R"({"app_token":")" << marked << R"(","listen_secs":9})";
  auto quick = std::async(std::launch::async, [&] { return load_settings_file_now(app); });
  if (quick.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    keyring.resume();
    FAIL() << "a reader waits for the keyring";
  }
  SettingsNow marked_now = quick.get();
  EXPECT_TRUE(marked_now.token_stored);
  EXPECT_EQ(marked_now.settings.listen_secs, 9u);

  // Once it answers, the clear token moves in and the marker resolves.
  std::ofstream(path) << R"({"app_token":"clear-token-4c1d","listen_secs":7})";
  ASSERT_TRUE(write_settings_merged(app, Settings{}));
  keyring.resume();
  ASSERT_TRUE(token_vault::settle(std::chrono::seconds(120)));
  EXPECT_EQ(bytes(path).find("clear-token-4c1d"), std::string::npos);
  token_vault::forget_process_memory();
  EXPECT_EQ(load_settings_file(app).app_token, "clear-token-4c1d");
}

// A call that gets no answer is given up at the time limit, with a clear text.
TEST_F(RealSecretService, ACallWithoutAnswerEndsAtTheTimeLimit) {
  const auto limit = platform::secret_time_limit();
  platform::set_secret_time_limit(std::chrono::seconds(2));
  StoppedSecretService keyring;
  ASSERT_TRUE(keyring.stopped());
  auto looked = std::async(std::launch::async, [] { return platform::secret_lookup("any-item"); });
  const bool ended = looked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  keyring.resume();
  platform::set_secret_time_limit(limit);
  ASSERT_TRUE(ended);
  auto answer = looked.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "the Secret Service gave no answer within 2 s");
  EXPECT_EQ(answer.error().kind, platform::SecretError::Kind::NoAnswer);
}

TEST_F(RealSecretService, MarkerWithoutItemReadsAsNoToken) {
  const auto path = *settings_path(app);
  std::ofstream(path) << R"({"app_token":")" << token_vault::MARKER_PREFIX << R"(gone"})";
  EXPECT_EQ(load_settings_file(app).app_token, std::nullopt);
}

}  // namespace
}  // namespace spindrel
