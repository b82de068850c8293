// Cassette library commands.
#include "shell/workers.h"

namespace spindrel::commands {

Reply restore_session(Call& c) { return not_available_yet(c); }
Reply list_cassettes(Call& c) { return not_available_yet(c); }
Reply read_cassette(Call& c) { return not_available_yet(c); }
Reply create_cassette(Call& c) { return not_available_yet(c); }
Reply save_cassette(Call& c) { return not_available_yet(c); }
Reply load_cassette(Call& c) { return not_available_yet(c); }
Reply add_to_cassette(Call& c) { return not_available_yet(c); }
Reply fill_cassette(Call& c) { return not_available_yet(c); }
Reply remove_track(Call& c) { return not_available_yet(c); }
Reply move_track(Call& c) { return not_available_yet(c); }
Reply move_track_side(Call& c) { return not_available_yet(c); }
Reply resync_cassette(Call& c) { return not_available_yet(c); }
Reply update_cassette(Call& c) { return not_available_yet(c); }
Reply delete_cassette(Call& c) { return not_available_yet(c); }
Reply export_cassette(Call& c) { return not_available_yet(c); }
Reply import_cassette(Call& c) { return not_available_yet(c); }
Reply export_library(Call& c) { return not_available_yet(c); }
Reply import_library(Call& c) { return not_available_yet(c); }

}  // namespace spindrel::commands
