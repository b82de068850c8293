#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "online/account.h"
#include "online/login.h"
#include "online/web_client.h"
#include "online_fixtures.h"
#include "support/other_user.h"
#include "support/test_support.h"

namespace spindrel::online {
namespace {

using namespace spindrel::testing;
using namespace std::chrono_literals;

TEST(CallbackRequest, OnlyAGetOfCbCarriesTheFirstTokenVerbatim) {
  struct Case {
    std::string request;
    bool is_callback;
    std::string state;
    std::optional<std::string> token;
  };
  auto get = [](const std::string& target) { return get_request(target); };
  for (const Case& c : std::vector<Case>{
           {get("/cb/s1?token=abc"), true, "s1", "abc"},
           {get("/cb/s1?x=1&token=a%2Fb+c&token=second"), true, "s1", "a%2Fb+c"},
           {get("/cb/s1?token&token=later"), true, "s1", "later"},
           {get("/cb/s1?token="), true, "s1", ""},
           {get("/cb/s1?a=1?token=hidden"), true, "s1", std::nullopt},
           {get("/cb/s1?Token=abc"), true, "s1", std::nullopt},
           {get("/cb/s1"), true, "s1", std::nullopt},
           {get("/cb?token=abc"), false, "", std::nullopt},  // no state
           {get("/cb/?token=abc"), false, "", std::nullopt},
           {get("/cb/s1/x?token=abc"), false, "", std::nullopt},
           {get("/favicon.ico"), false, "", std::nullopt},
           {get("/other?token=abc"), false, "", std::nullopt},
           {"POST /cb/s1?token=abc HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", false, "", std::nullopt},
           {"GET /cb/s1?token=abc HTTP/1.1\r\nHost: x\r\n", false, "", std::nullopt},  // never finished
           {"garbage\r\n\r\n", false, "", std::nullopt},
           {"", false, "", std::nullopt},
       }) {
    CallbackRequest r = parse_callback_request(c.request);
    EXPECT_EQ(r.is_callback, c.is_callback) << c.request;
    EXPECT_EQ(r.state, c.state) << c.request;
    EXPECT_EQ(r.token, c.token) << c.request;
  }
}

TEST(LoginAddress, CarriesTheEncodedCallbackWithAFreshState) {
  EXPECT_EQ(login_address("https://svc.example", 4321, "5a"),
            "https://svc.example/app-connect?cb=http%3A%2F%2F127.0.0.1%3A4321%2Fcb%2F5a");
  std::string a = new_login_state(), b = new_login_state();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// A fake web service whose login page sends the browser to the callback with
// a token, and whose /api/me knows only the token "good".
class Login : public ::testing::Test {
 protected:
  TempHome home;
  std::vector<std::string> stored;
  std::vector<std::string> browser_replies;
  std::thread browser;
  std::function<void()> on_verify;  // runs as the service is asked to confirm a token
  FakeHttpServer service{[this](const HttpRequest& r) {
    if (r.target == "/api/me") {
      if (on_verify) on_verify();
      if (r.headers.count("authorization") && r.headers.at("authorization") == "Bearer good")
        return HttpResponse{200, R"({"user":{"email":"ana@example.com","name":"Ana"}})"};
      // Another user's own, genuine account.
      if (r.headers.count("authorization") && r.headers.at("authorization") == "Bearer mallory")
        return HttpResponse{200, R"({"user":{"email":"mallory@example.com","name":"Mallory"}})"};
      return HttpResponse{401, R"({"error":"unauthorized"})"};
    }
    return HttpResponse{404, ""};
  }};

  ~Login() override {
    if (browser.joinable()) browser.join();
  }

  // A browser that sends each raw request to the callback port in turn, with
  // "{cb}" standing for the callback path the service was given.
  LoginSetup setup(std::vector<std::string> requests, std::chrono::milliseconds wait = 20s) {
    LoginSetup s;
    s.base = service.base();
    s.wait = wait;
    s.store_token = [this](const std::string& token) -> std::expected<void, std::string> {
      stored.push_back(token);
      return {};
    };
    s.open_browser = [this, requests](const std::string& address) -> std::expected<void, std::string> {
      std::string cb = query_value(address, "cb");
      EXPECT_TRUE(address.starts_with(service.base() + "/app-connect?cb=http%3A%2F%2F127.0.0.1%3A")) << address;
      unsigned short port = static_cast<unsigned short>(std::stoi(cb.substr(cb.rfind(':') + 1)));
      std::string cb_path = cb.substr(cb.find('/', std::string("http://").size()));
      browser = std::thread([this, port, requests, cb_path] {
        for (std::string r : requests) {
          if (auto at = r.find("{cb}"); at != std::string::npos) r.replace(at, 4, cb_path);
          try {
            browser_replies.push_back(raw_http(port, r));
          } catch (const std::exception&) {  // the login already ended
            browser_replies.push_back("");
          }
        }
      });
      return {};
    };
    return s;
  }
};

TEST_F(Login, StoresTheTokenOnlyAfterTheServiceConfirmsIt) {
  auto account = browser_login(setup({get_request("/favicon.ico"), get_request("{cb}?token=good")}));
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(*account, (AccountInfo{"ana@example.com", "Ana", std::nullopt}));
  EXPECT_EQ(stored, std::vector<std::string>{"good"});
  browser.join();
  ASSERT_EQ(browser_replies.size(), 2u);
  EXPECT_TRUE(browser_replies[0].starts_with("HTTP/1.1 404 Not Found\r\n"));
  const std::string page = login_confirmation_page();
  EXPECT_EQ(browser_replies[1], "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_NE(page.find("<h2>Spindrel Player conectado ✓</h2>"), std::string::npos);
  EXPECT_NE(page.find("<p>Ya puedes volver al reproductor.</p>"), std::string::npos);
  EXPECT_NE(page.find("background:#0a0a0c;color:#e8e2d6;text-align:center;padding:64px"), std::string::npos);
}

TEST_F(Login, ATokenOnAnotherPathOrMethodIsIgnored) {
  auto account = browser_login(setup({get_request("/other?token=evil"),
                                      "POST {cb}?token=evil HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                                      get_request("{cb}"), get_request("{cb}?token=good")}));
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(stored, std::vector<std::string>{"good"});
}

// The browser hears the outcome once it is known: no "conectado" for a token
// the service rejects or the store does not keep.
TEST_F(Login, AnUnverifiedTokenIsNotStoredAndTheBrowserIsToldSo) {
  auto account = browser_login(setup({get_request("{cb}?token=forged")}));
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error(), "no se pudo verificar la cuenta");
  EXPECT_TRUE(stored.empty());
  browser.join();
  ASSERT_EQ(browser_replies.size(), 1u);
  const std::string page = login_failure_page("no se pudo verificar la cuenta");
  EXPECT_EQ(browser_replies[0], "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_EQ(page.find("conectado \xE2\x9C\x93"), std::string::npos);
  EXPECT_NE(page.find("<p>no se pudo verificar la cuenta</p>"), std::string::npos);
  EXPECT_NE(login_failure_page("a <b> & \"c\"").find("<p>a &lt;b&gt; &amp; &quot;c&quot;</p>"), std::string::npos);
}

TEST_F(Login, TimesOutEvenWhileAConnectionStaysSilent) {
  // The browser connects and never sends its request.
  LoginSetup s = setup({}, 600ms);
  s.open_browser = [this](const std::string& address) -> std::expected<void, std::string> {
    std::string cb = query_value(address, "cb");
    unsigned short port = static_cast<unsigned short>(std::stoi(cb.substr(cb.rfind(':') + 1)));
    browser = std::thread([port] {
      asio::io_context io;
      tcp::socket idle(io);
      idle.connect({asio::ip::address_v4::loopback(), port});
      std::this_thread::sleep_for(2s);
    });
    return {};
  };
  auto started = std::chrono::steady_clock::now();
  auto account = browser_login(s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error(), "tiempo agotado esperando la conexión");
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 4s);  // well before the silent connection's own read limit
  EXPECT_TRUE(stored.empty());
}

TEST_F(Login, BrowserAndStoreFailuresAreReplied) {
  LoginSetup s = setup({});
  s.open_browser = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no handler for https"));
  };
  EXPECT_EQ(browser_login(s).error(), "no handler for https");

  s = setup({get_request("{cb}?token=good")});
  s.store_token = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Permission denied"));
  };
  EXPECT_EQ(browser_login(s).error(), "Permission denied");
  browser.join();
  ASSERT_EQ(browser_replies.size(), 1u);
  EXPECT_TRUE(browser_replies[0].ends_with(login_failure_page("Permission denied"))) << browser_replies[0];
}

// Connections that never send a request (a browser's speculative ones, or a
// local program's) are served beside the callback, not before it: when the
// service verifies the token, none of them has been answered or closed yet.
TEST_F(Login, SilentConnectionsHoldUpNoCallback) {
  asio::io_context io;
  std::mutex silent_mutex;
  std::vector<tcp::socket> silent;
  std::atomic<int> settled_before_verification{-1};
  on_verify = [&] {
    std::lock_guard lock(silent_mutex);
    int settled = 0;
    for (auto& socket : silent) {
      char byte;
      if (::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) ++settled;  // a reply or the end
    }
    settled_before_verification = settled;
  };
  LoginSetup s = setup({get_request("{cb}?token=good")});
  auto open = s.open_browser;
  s.open_browser = [&, open](const std::string& address) {
    std::string cb = query_value(address, "cb");
    auto port = static_cast<unsigned short>(std::stoi(cb.substr(cb.rfind(':') + 1)));
    {
      std::lock_guard lock(silent_mutex);
      for (int i = 0; i < 5; ++i) silent.emplace_back(io).connect({asio::ip::address_v4::loopback(), port});
    }
    return open(address);
  };
  auto account = browser_login(s);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(settled_before_verification, 0);
}

TEST_F(Login, RefusesAPlainHttpServiceBeforeOpeningTheBrowser) {
  LoginSetup s = setup({});
  s.base = "http://svc.example";
  bool opened = false;
  s.open_browser = [&](const std::string&) -> std::expected<void, std::string> {
    opened = true;
    return {};
  };
  EXPECT_EQ(browser_login(s).error(), INSECURE_BASE_TEXT);
  EXPECT_FALSE(opened);
}

TEST_F(Login, ACallbackWithoutThisLoginsStateIsIgnored) {
  // A page that found the port plants its own (valid) token: without the
  // state, with another state, with one a character off.
  auto account = browser_login(setup({get_request("/cb?token=good"), get_request("/cb/0123?token=good"),
                                      get_request("{cb}0?token=good"), get_request("{cb}?token=good")}));
  browser.join();
  ASSERT_TRUE(account) << account.error();
  ASSERT_EQ(browser_replies.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(browser_replies[i].starts_with("HTTP/1.1 404 Not Found\r\n")) << i;
  EXPECT_TRUE(browser_replies[3].starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(Login, ANewerLoginTakesTheWaitingOnesPlace) {
  std::promise<void> first_opened;
  LoginSetup first = setup({});
  first.open_browser = [&](const std::string&) -> std::expected<void, std::string> {
    first_opened.set_value();
    return {};
  };
  auto waiting = std::async(std::launch::async, [&] { return browser_login(first); });
  first_opened.get_future().wait();

  auto account = browser_login(setup({get_request("{cb}?token=good")}));
  ASSERT_TRUE(account) << account.error();
  auto replaced = waiting.get();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), LOGIN_REPLACED_TEXT);
  EXPECT_EQ(stored, std::vector<std::string>{"good"});
}

// The port and path of the callback address a login hands the service.
struct Callback {
  unsigned short port;
  std::string path;
};
Callback callback_of(const std::string& address) {
  std::string cb = query_value(address, "cb");
  auto port = static_cast<unsigned short>(std::stoi(cb.substr(cb.rfind(':') + 1)));
  return {port, cb.substr(cb.find('/', std::string("http://").size()))};
}

// Sends one request as the other user and gives what came back.
constexpr const char* OTHER_USERS_REQUEST =
    "exec 3<>/dev/tcp/127.0.0.1/$1 || exit 9\n"
    "printf 'GET %s HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' \"$2\" >&3\n"
    "cat <&3 2>/dev/null\n";

// Another user who learnt the whole callback address (the port and state)
// answers first, with a token of their own account: the login must not
// become theirs, and their connection is closed unanswered.
TEST_F(Login, AnotherUsersCallbackIsClosedUnanswered) {
  if (auto why = other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  std::string theirs = "not sent";
  LoginSetup s = setup({});
  s.open_browser = [&](const std::string& address) -> std::expected<void, std::string> {
    Callback cb = callback_of(address);
    browser = std::thread([&, cb] {
      auto run = platform::run_process(
          as_other_user(OTHER_USERS_REQUEST, {std::to_string(cb.port), cb.path + "?token=mallory"}));
      theirs = run ? run->out : run.error();
      try {
        browser_replies.push_back(raw_http(cb.port, get_request(cb.path + "?token=good")));
      } catch (const std::exception&) {  // the login already ended
        browser_replies.push_back("");
      }
    });
    return {};
  };
  auto account = browser_login(s);
  browser.join();
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->email, "ana@example.com");
  EXPECT_EQ(stored, std::vector<std::string>{"good"});
  EXPECT_EQ(theirs, "");
  ASSERT_EQ(browser_replies.size(), 1u);
  EXPECT_TRUE(browser_replies[0].starts_with("HTTP/1.1 200 OK\r\n"));
}

// Silent connections from another user, more than the login keeps
// pending, arrive while the browser's request is on its way: the browser's
// connection stays and its token is taken.
TEST_F(Login, AFloodFromAnotherUserDropsNoCallback) {
  if (auto why = other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // A folder the other user may write, for the signals between the two: the
  // flood is started before the browser connects and opens its connections
  // at once when told, so the browser's request follows well within the time
  // the login gives a connection to speak.
  auto signals = home.path() / "signals";
  std::filesystem::create_directories(signals);
  ASSERT_EQ(::chown(home.path().c_str(), OTHER_UID, OTHER_UID), 0);
  ASSERT_EQ(::chown(signals.c_str(), OTHER_UID, OTHER_UID), 0);
  const auto armed = signals / "armed", go = signals / "go", ready = signals / "ready";
  auto wait_for_file = [](const std::filesystem::path& p) {
    for (int i = 0; i < 1200 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(50ms);
  };
  std::future<std::expected<platform::ProcessResult, std::string>> flood;
  LoginSetup s = setup({}, 60s);
  s.open_browser = [&](const std::string& address) -> std::expected<void, std::string> {
    Callback cb = callback_of(address);
    flood = std::async(std::launch::async, [&, cb] {
      return platform::run_process(as_other_user(
          ": > \"$2/armed\"; while [ ! -e \"$2/go\" ]; do sleep 0.02; done\n"
          "for i in $(seq 40); do exec {fd}<>/dev/tcp/127.0.0.1/$1 || break; done\n"
          ": > \"$2/ready\"; sleep 2",
          {std::to_string(cb.port), signals.string()}));
    });
    browser = std::thread([&, cb] {
      wait_for_file(armed);
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect({asio::ip::address_v4::loopback(), cb.port});
      std::ofstream{go};
      wait_for_file(ready);
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(get_request(cb.path + "?token=good")), ec);
      std::string reply;
      asio::read(socket, asio::dynamic_buffer(reply), ec);
      browser_replies.push_back(reply);
    });
    return {};
  };
  auto account = browser_login(s);
  browser.join();
  auto flooded = flood.get();
  ASSERT_TRUE(flooded) << flooded.error();
  EXPECT_TRUE(std::filesystem::exists(ready)) << flooded->err;
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(stored, std::vector<std::string>{"good"});
  ASSERT_EQ(browser_replies.size(), 1u);
  EXPECT_TRUE(browser_replies[0].starts_with("HTTP/1.1 200 OK\r\n"));
}

// The login address carries the callback's state, and a browser's command
// line is readable by every local user: the browser is given a page of this
// user's alone that forwards to the address, and the page goes with the login.
TEST(LoginBrowser, IsHandedAPrivatePageThatForwardsToTheAddress) {
  TempHome home;
  const auto runtime = home.path() / "run";
  std::filesystem::create_directories(runtime);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> old_runtime = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const mode_t old_umask = ::umask(0);  // the page is private however the program was started
  FakeApp app;
  const std::string address = "https://svc.example/app-connect?cb=http%3A%2F%2F127.0.0.1%3A4321%2Fcb%2Fs3cr3t&x=\"<";
  std::vector<std::string> opened;
  std::filesystem::path page;
  {
    LoginSetup s = login_setup(app, "https://svc.example", [&](const std::string& target) {
      opened.push_back(target);
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(s.open_browser(address));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].find("s3cr3t"), std::string::npos) << opened[0];
    EXPECT_EQ(opened[0].find("app-connect"), std::string::npos) << opened[0];
    page = opened[0];
    EXPECT_EQ(page.parent_path().parent_path(), runtime);
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(page).permissions(), perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(page.parent_path()).permissions(), perms::owner_all);
    std::ifstream in(page);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string escaped =
        "https://svc.example/app-connect?cb=http%3A%2F%2F127.0.0.1%3A4321%2Fcb%2Fs3cr3t&amp;x=&quot;&lt;";
    EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"" + escaped + "\""), std::string::npos) << html;
  }
  ::umask(old_umask);
  EXPECT_FALSE(std::filesystem::exists(page.parent_path()));
  if (old_runtime) setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace spindrel::online
