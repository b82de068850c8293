// Online service commands.
#include "shell/workers.h"

namespace spindrel::commands {

Reply connect_account(Call& c) { return not_available_yet(c); }
Reply account_status(Call& c) { return not_available_yet(c); }
Reply my_covers(Call& c) { return not_available_yet(c); }
Reply disconnect_account(Call& c) { return not_available_yet(c); }
Reply report_stats(Call& c) { return not_available_yet(c); }
Reply check_update(Call& c) { return not_available_yet(c); }
Reply download_update(Call& c) { return not_available_yet(c); }
Reply update_progress(Call& c) { return not_available_yet(c); }
Reply restart_app(Call& c) { return not_available_yet(c); }
Reply search_covers(Call& c) { return not_available_yet(c); }
Reply radio_countries(Call& c) { return not_available_yet(c); }
Reply radio_languages(Call& c) { return not_available_yet(c); }
Reply radio_stations(Call& c) { return not_available_yet(c); }

Reply app_version(Call&) { return "0.10.3"; }
Reply update_platform(Call&) { return "linux"; }
Reply yt_grab(Call&) { return fail("YT grab is not available in this build"); }

}  // namespace spindrel::commands
