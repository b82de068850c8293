#pragma once
// The writer thread: about four times a second while something plays, and
// whenever the engine says the player changed, it looks at the player and,
// when what is playing changed, rebuilds the record, publishes it to the
// HTTP server and the event-stream clients and updates the output files.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "nowplaying/config.h"
#include "nowplaying/output_files.h"
#include "nowplaying/shared.h"
#include "nowplaying/track_tags.h"

namespace spindrel {

struct WriterState {
  struct Key {
    bool playing = false;
    bool radio = false;
    std::string path;
    std::string title;
    bool operator==(const Key&) const = default;
  };

  std::filesystem::path out_dir;
  // A folder the user chose: a "cover.jpg" found there is only removed when
  // this writer put it there.
  bool user_folder = false;

  Key last;
  bool force = true;
  std::string picture_path;
  std::string album_artist;
  std::optional<std::uint32_t> track_number;
  ImagePtr cover;
  ImagePtr background;
  WriteCache cache;
};

// One pass after the sleep: `tags_written` is the flag taken for this pass.
void now_playing_pass(WriterState& state, NowPlayingShared& shared, const Config& cfg, bool tags_written,
                      const TagReader& read_tags);

struct WriterOptions {
  std::chrono::milliseconds interval{250};
  TagReader read_tags = read_track_tags;
};

// The thread body: passes until `stop` is requested (never, in the program).
void now_playing_file_writer(WriterState state, std::shared_ptr<NowPlayingShared> shared, WriterOptions options,
                             std::stop_token stop);

}  // namespace spindrel
