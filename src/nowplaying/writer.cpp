/*
 * Turns the player's status into a now-playing record and into text and picture files. The loop at
 * the bottom sleeps on the status signal, takes the configuration and the tag-written flag, and
 * runs one pass. A pass copies the status under its lock and stops when its key equals the last
 * one and nothing forces it. Otherwise it rereads the tags if the path changed, builds the record,
 * publishes and broadcasts it, and writes the files. WriterState holds what must survive between
 * passes; the loop owns its copy.
 */
#include "nowplaying/writer.h"

#include <mutex>
#include <optional>

#include "audio/tags/tags_written.h"

namespace spindrel {

namespace {

namespace fs = std::filesystem;

// The file name without its last extension; "" when the path names no file.
std::string file_stem_text(const std::string& path) {
  // "/music/a.b.flac" gives "a.b". A trailing slash leaves an empty file name, so the loop steps
  // up to the parent first; the comparison with the parent ends it at "/", which is its own
  // parent.
  fs::path p(path);
  while (!p.empty() && p.filename().empty() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  auto name = p.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return name.stem().string();
}

// The hash in the query gives a new picture a new address although the route stays the same, so a
// client that caches by address loads it again. `image` must not be null.
std::string image_url(const Config& cfg, const char* route, const ImagePtr& image) {
  return "http://" + url_host(serving_host(cfg.http.host)) + ":" + std::to_string(cfg.http.port) + route +
         "?v=" + hash_hex(image->hash);
}

ImagePtr to_image(const std::optional<Picture>& picture) {
  if (!picture) return nullptr;
  return std::make_shared<const EmbeddedImage>(image_from_picture(*picture));
}

// Without a file to read, `tags` stays empty and the assignments below wipe the previous track's
// values. Each shared lock is held just for a pointer assignment, after the slow file read is
// done.
void read_pictures(WriterState& st, NowPlayingShared& shared, bool radio, const TagReader& read_tags) {
  TrackTags tags;
  if (!radio && !st.picture_path.empty()) tags = read_tags(st.picture_path);
  st.album_artist = tags.album_artist;
  st.track_number = tags.track_number;
  st.cover = to_image(tags.cover);
  st.background = to_image(tags.background);
  {
    std::unique_lock guard(shared.cover_lock);
    shared.cover_image = st.cover;
  }
  {
    std::unique_lock guard(shared.background_lock);
    shared.background_image = st.background;
  }
}

// A radio record carries only the title besides the playing state and times; with neither radio
// nor a track even the title stays empty.
NowPlaying build_record(const WriterState& st, const Config& cfg, const std::optional<TrackInfo>& track,
                        bool playing, double position, bool radio, const std::optional<std::string>& title) {
  NowPlaying r;
  r.playing = playing;
  r.position_ms = seconds_to_ms(position);
  r.updated_at = utc_timestamp(std::chrono::system_clock::now());
  if (radio) {
    r.title = clean_output_text(title.value_or(""));
  } else if (track) {
    r.title = clean_output_text(track->title);
    // The test is on the cleaned title, so one that cleaning empties also falls back to the file
    // name.
    if (r.title.empty()) r.title = clean_output_text(file_stem_text(track->path));
    r.artist = clean_output_text(track->artist.value_or(""));
    r.album = clean_output_text(track->album);
    r.album_artist = clean_output_text(st.album_artist);
    r.track_number = st.track_number;
    r.year = parse_year(track->year);
    r.duration_ms = seconds_to_ms(track->duration);
    if (st.cover) r.cover_url = image_url(cfg, "/api/cover", st.cover);
    if (st.background) r.background_url = image_url(cfg, "/api/background", st.background);
    r.file_path = track->path;
  }
  return r;
}

// An entry in the cache is the proof that this writer wrote the file. Erasing it together with the
// file keeps the cache from listing a cover that is gone. In the program's own folder a leftover
// cover goes even without an entry.
void remove_cover(WriterState& st, const fs::path& path) {
  bool wrote_it = st.cache.erase(path.string()) > 0;
  std::error_code ec;
  if (wrote_it || (!st.user_folder && fs::exists(path, ec))) fs::remove(path, ec);
}

// Artist "A" and title "B" give the line "A — B"; without an artist the line is the title alone.
// When paused, "clear" and "custom" also remove the cover, as it is only written while playing.
void write_outputs(WriterState& st, const Config& cfg, const NowPlaying& r) {
  std::string song, artist, album, line;
  if (r.playing) {
    song = r.title;
    artist = r.artist;
    album = r.album;
    line = r.artist.empty() ? r.title : r.artist + " \u2014 " + r.title;
  } else if (cfg.on_pause == "clear") {
    // all four empty
  } else if (cfg.on_pause == "custom") {
    song = line = clean_output_text(cfg.pause_text);
  } else {
    return;  // "keep": the files go on showing the last track
  }
  // An empty folder text means the working directory, which exists.
  std::error_code ec;
  if (!st.out_dir.empty()) fs::create_directories(st.out_dir, ec);
  if (ec) return;
  const auto& f = cfg.files;
  if (f.song) write_file_atomic(st.cache, st.out_dir / "song.txt", song);
  if (f.artist) write_file_atomic(st.cache, st.out_dir / "artist.txt", artist);
  if (f.album) write_file_atomic(st.cache, st.out_dir / "album.txt", album);
  if (f.line) write_file_atomic(st.cache, st.out_dir / "now_playing.txt", line);
  if (f.cover) {
    auto cover_path = st.out_dir / "cover.jpg";
    if (r.playing && st.cover) write_file_atomic(st.cache, cover_path, st.cover->bytes);
    else remove_cover(st, cover_path);
  }
}

}  // namespace

void now_playing_pass(WriterState& st, NowPlayingShared& shared, const Config& cfg, bool tags_written,
                      const TagReader& read_tags) {
  if (tags_written) {
    // An emptied picture path differs from that of the current track, so its tags are read again
    // although the track is the same. `force` is needed as well, because an empty key would equal
    // that of a stopped player without a track.
    st.last = {};
    st.picture_path.clear();
    st.force = true;
  }

  std::optional<TrackInfo> track;
  bool playing, radio;
  double position;
  std::optional<std::string> title;
  {
    // All values are copied in one go so that they belong together, and the mutex is free again
    // before the tags are read and the files written.
    std::lock_guard guard(shared.player_status->mutex);
    const auto& s = shared.player_status->status;
    if (s.index >= 0 && static_cast<std::uint64_t>(s.index) < s.queue.size())
      track = clone_track_info(s.queue[static_cast<std::size_t>(s.index)]);
    playing = s.playing;
    position = s.position;
    radio = s.is_radio;
    title = s.title;
  }

  // The position is not part of the key, so a seek alone publishes nothing. The title is, so that
  // a radio's next song counts as a change.
  WriterState::Key key{playing, radio, track ? track->path : std::string(), title.value_or("")};
  if (key == st.last && !st.force) return;

  // Pausing and resuming keep the path, so the file is not read again for them.
  if (key.path != st.picture_path) {
    st.picture_path = key.path;
    read_pictures(st, shared, radio, read_tags);
  }

  NowPlaying record = build_record(st, cfg, track, playing, position, radio, title);
  {
    std::unique_lock guard(shared.current_lock);
    shared.current = record;
  }
  broadcast_to_sse_clients(shared, now_playing_json(record));
  if (cfg.files.enabled) write_outputs(st, cfg, record);

  st.last = std::move(key);
  st.force = false;
}

void now_playing_file_writer(WriterState state, std::shared_ptr<NowPlayingShared> shared, WriterOptions options,
                             std::stop_token stop) {
  SharedStatus& status = *shared->player_status;
  std::uint64_t seen = 0;
  bool first = true;
  while (true) {
    {
      // While something plays the writer looks every interval; otherwise it
      // sleeps until the engine or a tag write says something changed.
      std::unique_lock guard(status.signal_mutex);
      // Comparing counters means a change that arrives during a pass is not lost: the next wait
      // sees a differing number and returns at once.
      auto changed = [&] { return status.changes != seen; };
      // The first round uses the timed wait so that a record is published even if the player never
      // signals.
      if (first || state.last.playing) status.signal.wait_for(guard, stop, options.interval, changed);
      else status.signal.wait(guard, stop, changed);
      if (stop.stop_requested()) return;
      seen = status.changes;
    }
    first = false;
    Config cfg = running_now_playing_config();
    // The exchange reads and clears the flag in one step; a tag written during the pass sets it
    // again for the next one.
    bool tags_written = TAGS_WRITTEN.exchange(false, std::memory_order_acq_rel);
    now_playing_pass(state, *shared, cfg, tags_written, options.read_tags);
  }
}

}  // namespace spindrel
