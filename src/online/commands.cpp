// Online service commands.
#include <thread>

#include "model/replies.h"
#include "model/settings_store.h"
#include "online/account.h"
#include "online/cover_search.h"
#include "online/radio_directory.h"
#include "online/stats.h"
#include "online/update.h"
#include "online/web_client.h"
#include "platform/opener.h"
#include "platform/app_handle.h"
#include "shell/workers.h"

namespace spindrel::commands {

namespace {

// An empty list is a success and becomes an empty array; only an error in `list` gives a failed
// reply.
template <typename T>
Reply list_reply(std::expected<std::vector<T>, std::string> list, Json (*one)(const T&)) {
  if (!list) return fail(list.error());
  return json_list(*list, one);
}

}  // namespace

// Blocks until the login ends: with a token, with an error, after the waiting time, or because a
// newer login took its place.
Reply connect_account(Call& c) {
  auto account = online::browser_login(online::login_setup(c.app, online::web_base_url()));
  if (!account) return fail(account.error());
  return account_info_json(*account);
}

// `ask`: "never" as a page loads (no keyring prompt), "unlock" when the user
// asks to unlock the keyring; without it, the user looks at the account and
// the keyring may prompt once more after a cancelled prompt.
Reply account_status(Call& c) {
  using token_vault::Asker;
  const std::optional<std::string>& ask = c.args.opt_text("ask");
  // Comparing an unset optional with a text gives false, so a missing argument and an unknown word
  // both end up as Account.
  const Asker who = ask == "never" ? Asker::Look : ask == "unlock" ? Asker::Login : Asker::Account;
  auto account = online::read_account_status(c.app, online::web_base_url(), who);
  if (!account) return fail(account.error());
  // The outer value tells whether the look worked, the inner one whether there is an account. Null
  // therefore means not connected, while a locked keyring has already left as an error above.
  if (!*account) return Json(nullptr);
  return account_info_json(**account);
}

// The parsed reply is moved out without conversion, so the page receives the service's own fields.
Reply my_covers(Call& c) {
  auto designs = online::fetch_my_designs(c.app, online::web_base_url());
  if (!designs) return fail(designs.error());
  return std::move(*designs);
}

// Disconnecting means storing no token; if the store refuses, the page gets the error instead of
// null.
Reply disconnect_account(Call& c) {
  if (auto cleared = store_app_token(c.app, std::nullopt); !cleared) return fail(cleared.error());
  return Json(nullptr);
}

Reply report_stats(Call& c) {
  auto figures = online::report_stats(c.app, c.state, online::web_base_url());
  if (!figures) return fail(figures.error());
  return online::stats_json(*figures);
}

Reply check_update(Call&) {
  auto feed = online::fetch_update_feed(online::default_update_site());
  if (!feed) return fail(feed.error());
  return Json(*feed);
}

// Returns only when the download fails, and the program then keeps running. After a finished
// download it opens the installer and exits.
Reply download_update(Call& c) {
  auto installer = online::download_installer(online::default_update_site(), c.args.text("url"));
  if (!installer) return fail(installer.error());
  // Whether the installer started is not examined: the program hands over to it.
  (void)platform::open_with_shell(installer->string());
  // Gives the opened installer a moment to start before this process goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  c.app.exit(0);
  return Json(nullptr);  // not reached: exit does not return
}

// Null tells the page that there is no progress to show, which is not an error.
Reply update_progress(Call&) {
  auto progress = online::read_update_progress();
  if (!progress) return Json(nullptr);
  return update_progress_json(*progress);
}

// The new process is started before this one exits, so a failed start leaves the user with a
// running program and an error text. Both run side by side for a moment.
Reply restart_app(Call& c) {
  if (auto started = online::relaunch(online::own_executable()); !started) return fail(started.error());
  c.app.exit(0);
  return Json(nullptr);  // not reached: exit does not return
}

// Has no error reply: the search gives a plain list, so an unreachable service and a query without
// hits both come out as an empty array.
Reply search_covers(Call& c) {
  return json_list(online::search_covers(online::cover_search_endpoint(), c.args.text("query")), cover_hit_json);
}

Reply radio_countries(Call&) {
  return list_reply(online::fetch_radio_countries(online::radio_directory_base()), radio_category_json);
}

Reply radio_languages(Call&) {
  return list_reply(online::fetch_radio_languages(online::radio_directory_base()), radio_category_json);
}

// Errors of the directory do reach the page here, through list_reply, unlike those of the cover
// search.
Reply radio_stations(Call& c) {
  return list_reply(online::fetch_radio_stations(online::radio_directory_base(), c.args.text("country"),
                                                 c.args.text("language"), c.args.text("search")),
                    radio_station_json);
}

Reply app_version(Call&) { return online::APP_VERSION; }
Reply update_platform(Call&) { return "linux"; }
Reply update_installable(Call&) { return online::update_installable(online::default_update_site()); }
// Always fails, with a text the page can show.
Reply yt_grab(Call&) { return fail("YT grab is not available in this build"); }

}  // namespace spindrel::commands
