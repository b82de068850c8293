// The command surface: every command the front end can call, its argument
// keys and kinds in conversion order, where it runs, and its worker.
#include "shell/command.h"
#include "shell/workers.h"

namespace spindrel {

namespace {

using enum ArgKind;
using enum Runs;
namespace c = commands;

// The keys and kinds in a row are a contract with its worker: Args::get throws for a key the row
// lacks, and std::get throws when the accessor does not fit the kind. The same key can differ
// between rows: "index" is U64 in play_index but I64 in restore_session, and "side" is OptU8 in
// load_cassette but U8 in add_to_cassette. Changing a kind here therefore means changing the
// accessor in that row's worker too. An Opt kind accepts an absent or null argument, and a Record
// reaches the worker as unread JSON.
const std::vector<CommandSpec> table = {
    // playback and engine
    {"play", {}, Main, c::play},
    {"pause", {}, Main, c::pause},
    {"stop", {}, Main, c::stop},
    {"next_track", {}, Main, c::next_track},
    {"prev_track", {}, Main, c::prev_track},
    {"play_index", {{"index", U64}}, Main, c::play_index},
    {"seek", {{"secs", F64}}, Main, c::seek},
    {"set_volume", {{"value", F32}}, Main, c::set_volume},
    {"set_shuffle", {{"value", Bool}}, Main, c::set_shuffle},
    {"set_repeat", {{"mode", U8}}, Main, c::set_repeat},
    {"set_tape_mode", {{"realistic", Bool}}, Main, c::set_tape_mode},
    {"flip_side", {{"mirror", Bool}}, Main, c::flip_side},
    {"rescan_meta", {}, Main, c::rescan_meta},
    {"play_radio", {{"url", Text}, {"name", Text}}, Main, c::play_radio},
    {"load_queue", {{"paths", TextList}, {"start", U64}}, Main, c::load_queue},
    {"enqueue", {{"paths", TextList}}, Main, c::enqueue},
    {"toggle_record", {}, Main, c::toggle_record},
    {"insert_cassette", {{"name", Text}}, Main, c::insert_cassette},
    {"set_eq", {{"bands", NumberList}, {"on", Bool}}, Main, c::set_eq},
    {"status", {{"queueGen", OptU64}}, Main, c::status},
    {"viz", {}, Main, c::viz},

    // tags, images and files
    {"read_tags", {{"path", Text}}, Main, c::read_tags},
    {"write_tags", {{"data", Record}}, Main, c::write_tags},
    {"image_data_uri", {{"path", Text}}, Main, c::image_data_uri},
    {"fetch_cover_data", {{"url", Text}}, Task, c::fetch_cover_data},
    {"scan_audio_dir", {{"dir", Text}}, Main, c::scan_audio_dir},
    {"open_url", {{"url", Text}}, Main, c::open_url},
    {"debug_log", {{"msg", Text}}, Main, c::debug_log},
    {"reset_input_region", {}, Main, c::reset_input_region},
    {"ytgrab_enabled", {}, Main, c::ytgrab_enabled},
    {"yt_grab", {{"url", Text}}, Main, c::yt_grab},

    // windows
    {"toggle_panel", {{"name", Text}}, Task, c::toggle_panel},
    {"open_panel", {{"name", Text}}, Task, c::open_panel},

    // settings, saved playback and now-playing configuration
    {"load_settings", {}, Main, c::load_settings},
    {"save_settings", {{"settings", Record}}, Main, c::save_settings},
    {"restore_session", {{"paths", TextList}, {"index", I64}, {"pos", F64}, {"cassette", OptText}, {"cassetteLen", U32}}, Main, c::restore_session},
    {"quit", {}, Main, c::quit},
    {"now_playing_config", {}, Main, c::now_playing_config},
    {"set_now_playing_config", {{"cfg", Record}}, Main, c::set_now_playing_config},
    {"open_obs_dir", {}, Main, c::open_obs_dir},

    // cassette library
    {"list_cassettes", {}, Main, c::list_cassettes},
    {"read_cassette", {{"name", Text}}, Main, c::read_cassette},
    {"create_cassette", {{"name", Text}, {"lengthMin", U32}, {"color", Text}, {"design", Text}}, Main, c::create_cassette},
    {"save_cassette", {{"name", Text}, {"paths", TextList}, {"lengthMin", U32}}, Main, c::save_cassette},
    {"load_cassette", {{"name", Text}, {"start", U64}, {"side", OptU8}}, Main, c::load_cassette},
    {"add_to_cassette", {{"name", Text}, {"paths", TextList}, {"side", U8}}, Main, c::add_to_cassette},
    {"fill_cassette", {{"name", Text}, {"paths", TextList}}, Main, c::fill_cassette},
    {"remove_track", {{"name", Text}, {"index", U64}, {"side", U8}}, Main, c::remove_track},
    {"move_track", {{"name", Text}, {"from", U64}, {"to", U64}, {"side", U8}}, Main, c::move_track},
    {"move_track_side", {{"name", Text}, {"fromSide", U8}, {"from", U64}, {"toSide", U8}, {"to", U64}}, Main, c::move_track_side},
    {"resync_cassette", {{"name", Text}}, Main, c::resync_cassette},
    {"update_cassette", {{"oldName", Text}, {"name", Text}, {"lengthMin", U32}, {"color", Text}, {"design", Text}}, Main, c::update_cassette},
    {"delete_cassette", {{"name", Text}}, Main, c::delete_cassette},
    {"export_cassette", {{"name", Text}, {"dest", Text}}, Main, c::export_cassette},
    {"import_cassette", {{"src", Text}}, Main, c::import_cassette},
    {"export_library", {{"dest", Text}}, Main, c::export_library},
    {"import_library", {{"src", Text}}, Main, c::import_library},

    // online services
    {"connect_account", {}, Task, c::connect_account},
    {"account_status", {{"ask", OptText}}, Task, c::account_status},
    {"my_covers", {}, Task, c::my_covers},
    {"disconnect_account", {}, Main, c::disconnect_account},
    {"report_stats", {}, Task, c::report_stats},
    {"check_update", {}, Task, c::check_update},
    {"download_update", {{"url", Text}}, Task, c::download_update},
    {"update_progress", {}, Main, c::update_progress},
    {"update_platform", {}, Main, c::update_platform},
    {"update_installable", {}, Main, c::update_installable},
    {"app_version", {}, Main, c::app_version},
    {"restart_app", {}, Main, c::restart_app},
    {"search_covers", {{"query", Text}}, Task, c::search_covers},
    {"radio_countries", {}, Task, c::radio_countries},
    {"radio_languages", {}, Task, c::radio_languages},
    {"radio_stations", {{"country", Text}, {"language", Text}, {"search", Text}}, Task, c::radio_stations},
};

// The status poll comes from every window four times a second: its text is
// kept ready by the engine, so no JSON value is built for it.
const std::pair<std::string_view, TextWorker> text_workers[] = {
    {"status", c::status_text},
};

}  // namespace

// The span points into the vector above, which is const and lives until the program ends, so
// callers may keep it and references to its rows. The vector is filled during static
// initialization, so an initializer of a static object in another source file must not rely on it
// being ready.
std::span<const CommandSpec> command_table() { return table; }

// Finds the text worker by the row's name and not by its worker pointer. The name in text_workers
// must therefore equal the one in the command table: if "status" were renamed in only one of them,
// this would return nullptr for the command with no error. The row keeps its ordinary worker,
// c::status, next to c::status_text, so a change to the reply has to be made for both forms.
TextWorker text_worker(const CommandSpec& spec) {
  // The names are string views and compare by content, so `spec` may be a copy of a row and not
  // the row itself.
  for (const auto& [name, worker] : text_workers)
    if (name == spec.name) return worker;
  // A normal result and not a failure: the commands without an entry above have only the worker in
  // their row, which replies with a JSON value.
  return nullptr;
}

}  // namespace spindrel
