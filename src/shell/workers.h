#pragma once
// Every command's worker, grouped by the file that defines it.
#include "shell/command.h"

namespace spindrel::commands {

// shell/engine_commands.cpp: engine senders and state readers
Reply play(Call&);
Reply pause(Call&);
Reply stop(Call&);
Reply next_track(Call&);
Reply prev_track(Call&);
Reply play_index(Call&);
Reply seek(Call&);
Reply set_volume(Call&);
Reply set_shuffle(Call&);
Reply set_repeat(Call&);
Reply set_tape_mode(Call&);
Reply flip_side(Call&);
Reply rescan_meta(Call&);
Reply play_radio(Call&);
Reply load_queue(Call&);
Reply set_eq(Call&);
Reply status(Call&);
TextReply status_text(Call&);
Reply viz(Call&);

// shell/queue_commands.cpp: commands that build engine messages from files
Reply enqueue(Call&);
Reply toggle_record(Call&);
Reply insert_cassette(Call&);
Reply scan_audio_dir(Call&);

// shell/tag_commands.cpp: tags, pictures and cover downloads
Reply read_tags(Call&);
Reply write_tags(Call&);
Reply image_data_uri(Call&);
Reply fetch_cover_data(Call&);

// shell/inline_commands.cpp: small commands of the shell itself
Reply open_url(Call&);
Reply debug_log(Call&);
Reply reset_input_region(Call&);
Reply ytgrab_enabled(Call&);

// shell/panel_commands.cpp
Reply toggle_panel(Call&);
Reply open_panel(Call&);

// model/settings_commands.cpp
Reply load_settings(Call&);
Reply save_settings(Call&);
Reply quit(Call&);

// nowplaying/commands.cpp
Reply now_playing_config(Call&);
Reply set_now_playing_config(Call&);
Reply open_obs_dir(Call&);

// library/commands.cpp
Reply restore_session(Call&);
Reply list_cassettes(Call&);
Reply read_cassette(Call&);
Reply create_cassette(Call&);
Reply save_cassette(Call&);
Reply load_cassette(Call&);
Reply add_to_cassette(Call&);
Reply fill_cassette(Call&);
Reply remove_track(Call&);
Reply move_track(Call&);
Reply move_track_side(Call&);
Reply resync_cassette(Call&);
Reply update_cassette(Call&);
Reply delete_cassette(Call&);
Reply export_cassette(Call&);
Reply import_cassette(Call&);
Reply export_library(Call&);
Reply import_library(Call&);

// online/commands.cpp
Reply connect_account(Call&);
Reply account_status(Call&);
Reply my_covers(Call&);
Reply disconnect_account(Call&);
Reply report_stats(Call&);
Reply check_update(Call&);
Reply download_update(Call&);
Reply update_progress(Call&);
Reply update_platform(Call&);
Reply update_installable(Call&);
Reply app_version(Call&);
Reply restart_app(Call&);
Reply yt_grab(Call&);
Reply search_covers(Call&);
Reply radio_countries(Call&);
Reply radio_languages(Call&);
Reply radio_stations(Call&);

// The reply of a command whose worker is still to come.
Reply not_available_yet(Call&);

}  // namespace spindrel::commands
