#include "audio/engine/engine.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "audio/decode/load_track.h"
#include "audio/engine/shuffle.h"
#include "audio/metadata.h"
#include "audio/probe_cache.h"
#include "platform/process.h"

namespace spindrel {

EngineDeps engine_deps(const EngineHandles& h) {
  EngineDeps d;
  d.player_status = h.player_status;
  d.tap = EqTap{h.eq_params, h.eq_gen, h.viz_ring};
  d.now = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  d.probe = [](const std::filesystem::path& p) { return probe_cache().track(p); };
  d.provisional = [](const std::filesystem::path& p) {
    return probe_cache().last_known(p.native()).value_or(name_only_track(p));
  };
  d.settle_length = [](const std::string& path, double secs) { probe_cache().settle_length(path, secs); };
  d.played_length = [](const std::string& path) { return probe_cache().played_length(path); };
  d.stamp = recording_stamp;
  return d;
}

std::string recording_stamp() {
  platform::ProcessSpec spec;
  spec.argv = {"date", "+%Y-%m-%d %H.%M.%S"};
  spec.timeout = std::chrono::seconds(5);
  if (auto run = platform::run_process(spec); run && !run->timed_out &&
                                              g_utf8_validate(run->out.data(), static_cast<gssize>(run->out.size()), nullptr)) {
    auto first = run->out.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string::npos) {
      auto last = run->out.find_last_not_of(" \t\r\n\v\f");
      return run->out.substr(first, last - first + 1);
    }
  }
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? std::string() : std::to_string(secs.count());
}

Engine::Engine(AudioOutput& output, EngineDeps deps)
    : output_(output), deps_(std::move(deps)), prober_(std::make_shared<SideProber>(deps_.probe)) {
  s_.last_tick = deps_.now();
  // The visualiser shows what is heard, which is behind what the output took.
  std::lock_guard lock(deps_.tap.viz_ring->mutex);
  deps_.tap.viz_ring->unheard = [&output] { return output.unheard_secs(); };
}

Engine::~Engine() {
  {
    std::lock_guard lock(deps_.tap.viz_ring->mutex);
    deps_.tap.viz_ring->unheard = nullptr;
  }
  // Released in this order: a radio source ends its stream, and the sides go last.
  s_.shuffle_stack.clear();
  s_.recorder_slot.reset();
  s_.radio_ring.reset();
  release_sink();
  s_.other_side.clear();
  s_.current_side.clear();
  prober_->stop();
}

void Engine::handle(PlayerCmd message) {
  // Only the take's own arrival may take it up; anything else the user does
  // in between decides what the deck holds.
  if (!std::holds_alternative<cmd::Enqueue>(message) && !std::holds_alternative<cmd::SetVolume>(message))
    s_.awaited_take.reset();
  std::visit([this](auto& m) { on(m); }, message);
}

// --- shared routines ----------------------------------------------------------

// Nothing here opens a file: the records the sides already hold, else what
// `provisional` knows.
std::vector<TrackInfo> Engine::provisional_tracks(const Paths& paths) const {
  std::unordered_map<std::string_view, const TrackInfo*> held;
  for (const auto* side : {&s_.current_side, &s_.other_side})
    for (const TrackInfo& t : *side) held.emplace(t.path, &t);
  std::vector<TrackInfo> tracks;
  tracks.reserve(paths.size());
  for (const auto& p : paths) {
    auto known = held.empty() ? held.end() : held.find(p.native());
    if (known != held.end()) tracks.push_back(*known->second);
    else if (deps_.provisional) tracks.push_back(deps_.provisional(p));
    else tracks.push_back(name_only_track(p));
  }
  return tracks;
}

void Engine::probe_later(bool side_b, std::size_t first, Paths paths, std::size_t start) {
  prober_->submit(side_b, first, std::move(paths), start);
}

Engine::NewSides Engine::replace_sides(const Paths& side_a, const Paths& side_b, bool b_first, std::size_t start) {
  prober_->cancel();
  probe_later(b_first, 0, b_first ? side_b : side_a, start);
  probe_later(!b_first, 0, b_first ? side_a : side_b);
  // Long enough for an album, far shorter than a tick: a short list shows
  // its records at once instead of its file names for a moment.
  constexpr std::chrono::milliseconds HEAD_START{50};
  prober_->wait_for(HEAD_START);
  NewSides sides{provisional_tracks(side_a), provisional_tracks(side_b)};
  for (SideProber::Probed& p : prober_->take()) {
    auto& side = p.side_b ? sides.b : sides.a;
    if (p.index < side.size() && side[p.index].path == p.track.path) side[p.index] = std::move(p.track);
  }
  return sides;
}

bool Engine::take_probed() {
  std::vector<SideProber::Probed> probed = prober_->take();
  const bool all_in = !prober_->busy();
  // The title the deck shows, when it came from the record now replaced.
  std::optional<std::pair<std::string, std::string>> retitle;
  for (SideProber::Probed& p : probed) {
    auto& side = p.side_b == s_.on_side_b ? s_.current_side : s_.other_side;
    // The side may have changed since: a record goes only where its path still stands.
    if (p.index >= side.size() || side[p.index].path != p.track.path || side[p.index] == p.track) continue;
    if (&side == &s_.current_side) {
      queue_stale_ = true;
      if (p.index == s_.current_index) retitle.emplace(side[p.index].title, p.track.title);
    }
    side[p.index] = std::move(p.track);
  }
  if (retitle && s_.current_sink) {
    // Only while that track plays: after an edit of the side the index may
    // name another track than the one still sounding.
    with_status([&](PlayerStatus& st) {
      if (!st.is_radio && st.index == static_cast<std::int64_t>(s_.current_index) && st.title == retitle->first)
        st.title = retitle->second;
    });
  }
  // Published once, when every record is in: a publish of a long side costs
  // the engine thread as much as a load's own.
  if (queue_stale_ && all_in) {
    set_queue(*deps_.player_status, s_.current_side, nullptr);
    queue_stale_ = false;
  }
  return !probed.empty();
}

void Engine::settle_probes_briefly() {
  prober_->wait_for(deps_.probe_settle_wait);
  take_probed();
}

void Engine::settle_probes() {
  prober_->wait();
  take_probed();
}

void Engine::publish_queue(const std::vector<TrackInfo>& side, std::size_t index) {
  if (&side == &s_.current_side) queue_stale_ = false;
  set_queue(*deps_.player_status, side, [&](PlayerStatus& st) {
    if (!side.empty()) st.index = static_cast<std::int64_t>(std::min(index, side.size() - 1));
  });
}

void Engine::load(std::size_t index, bool paused) {
  ++s_.loads;
  load_track(output_, s_.current_side, index, s_.sink_volume, s_.current_sink, s_.pending_load,
             *deps_.player_status, deps_.tap, paused, deps_.load_head_start);
  s_.sink_path.reset();
  if (s_.current_sink && index < s_.current_side.size()) {
    s_.sink_path = s_.current_side[index].path;
    // A track heard to its end before: its length is known, where the
    // decoder may only have estimated one.
    if (auto known = deps_.played_length ? deps_.played_length(*s_.sink_path) : std::nullopt)
      with_status([&](PlayerStatus& st) { st.duration = *known; });
  }
  // The sink was replaced: a radio stream it held has gone with its take.
  if (index < s_.current_side.size()) end_take();
}

std::expected<double, std::string> Engine::seek_current(double secs) {
  if (s_.pending_load) {
    s_.pending_load->seek = secs;
    return secs;
  }
  if (!s_.current_sink) return std::unexpected(std::string("nothing to seek"));
  return s_.current_sink->try_seek(secs);
}

bool Engine::sink_holds() { return s_.current_sink && (s_.pending_load || s_.current_sink->len() > 0); }

void Engine::play(std::size_t j) {
  s_.auto_advance = true;
  load(j, false);
  s_.current_index = j;
}

void Engine::release_sink() {
  s_.pending_load.reset();
  s_.sink_path.reset();
  if (!s_.current_sink) return;
  s_.current_sink->stop();
  s_.current_sink.reset();
  end_take();
}

// Only a radio sink feeds the slot, so whatever it holds belongs to the stream
// just released. Finished here rather than by the stream's reader thread, so
// that the next take cannot meet this one still in the slot.
void Engine::end_take() {
  if (!s_.recorder_slot) return;
  std::lock_guard slot(s_.recorder_slot->mutex);
  if (!s_.recorder_slot->recorder) return;
  auto error = finish_wav(std::move(s_.recorder_slot->recorder));
  with_status([&](PlayerStatus& st) {
    st.recording = false;
    if (error) st.error = std::move(error);
  });
}

void Engine::clear_visualiser() {
  std::lock_guard lock(deps_.tap.viz_ring->mutex);
  deps_.tap.viz_ring->samples.clear();
}

void Engine::blank_status(bool empty_queue) {
  auto blank = [](PlayerStatus& st) {
    st.playing = false;
    st.index = -1;
    st.title.reset();
    st.position = 0;
    st.duration = 0;
  };
  if (empty_queue) set_queue(*deps_.player_status, {}, blank);
  else with_status(blank);
}

void Engine::rebuild_shuffle(std::size_t j) {
  if (with_status([](PlayerStatus& st) { return st.shuffle; }))
    shuffle_order(s_.shuffle_stack, s_.current_side.size(), j);
}

std::size_t Engine::clamp(std::size_t x) const {
  return s_.current_side.empty() ? 0 : std::min(x, s_.current_side.size() - 1);
}

void Engine::choose_sides(std::vector<TrackInfo> a, std::vector<TrackInfo> b, bool on_b) {
  s_.current_side = on_b ? std::move(b) : std::move(a);
  s_.other_side = on_b ? std::move(a) : std::move(b);
  s_.on_side_b = on_b;
}

// --- loading and editing the queue ----------------------------------------

void Engine::on(cmd::LoadQueue& m) {
  s_.current_side = std::move(replace_sides(m.paths, {}, false, m.start).a);
  s_.current_index = clamp(m.start);
  s_.other_side.clear();
  publish_queue(s_.current_side, s_.current_index);
  rebuild_shuffle(s_.current_index);
  with_status([](PlayerStatus& st) {
    st.cassette.reset();
    st.cassette_len = 0;
  });
  if (!s_.current_side.empty()) {
    s_.auto_advance = true;
    load(s_.current_index, false);
  }
  s_.tape_length_min = 0;
  s_.on_side_b = false;
  s_.other_side_index = 0;
}

void Engine::on(cmd::Enqueue& m) {
  auto added = provisional_tracks(m.paths);
  probe_later(s_.on_side_b, s_.current_side.size(), std::move(m.paths));
  s_.current_side.insert(s_.current_side.end(), std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
  publish_queue(s_.current_side, s_.current_index);
  if (s_.awaited_take && take_up_awaited_take()) return;
  if (!s_.current_sink && !s_.current_side.empty()) {
    s_.auto_advance = true;
    load(s_.current_index, false);
  }
}

// The place a Stop of the stream went back to is the take's: loaded paused at
// its start, as if the take had been on the side before the Stop.
bool Engine::take_up_awaited_take() {
  const std::string take = std::move(*s_.awaited_take);
  s_.awaited_take.reset();
  auto it = std::find_if(s_.current_side.begin(), s_.current_side.end(),
                         [&](const TrackInfo& t) { return t.path == take; });
  if (it == s_.current_side.end()) return false;
  const auto j = static_cast<std::size_t>(it - s_.current_side.begin());
  load(j, true);
  s_.current_index = j;
  publish_queue(s_.current_side, j);
  rebuild_shuffle(j);
  s_.auto_advance = false;
  return true;
}

// The records come in at later ticks; the queue is published then.
void Engine::on(cmd::RescanMeta&) {
  Paths paths;
  paths.reserve(s_.current_side.size());
  for (const TrackInfo& t : s_.current_side) paths.emplace_back(t.path);
  probe_later(s_.on_side_b, 0, std::move(paths), s_.current_index);
}

// --- transport ------------------------------------------------------------

void Engine::on(cmd::PlayIndex& m) {
  if (m.index >= s_.current_side.size()) return;
  rebuild_shuffle(m.index);
  play(m.index);
}

void Engine::on(cmd::Next&) {
  auto [shuffle, repeat] = with_status([](PlayerStatus& st) { return std::pair(st.shuffle, st.repeat); });
  const std::size_t n = s_.current_side.size();
  const std::size_t i = s_.current_index;
  std::optional<std::size_t> j;
  if (n == 0) {
  } else if (!shuffle || n == 1) {
    if (i + 1 < n) j = i + 1;
    else if (repeat) j = 0;
  } else {
    while (!s_.shuffle_stack.empty() && !j) {
      std::size_t k = s_.shuffle_stack.back();
      s_.shuffle_stack.pop_back();
      if (k < n && k != i) j = k;
    }
    if (!j && repeat) {
      shuffle_order(s_.shuffle_stack, n, i);
      if (!s_.shuffle_stack.empty()) {
        std::size_t k = s_.shuffle_stack.back();
        s_.shuffle_stack.pop_back();
        if (k < n) j = k;
      }
    }
  }
  if (j) return play(*j);
  release_sink();
  with_status([](PlayerStatus& st) { st.playing = false; });
  s_.auto_advance = false;
}

void Engine::on(cmd::Prev&) {
  if (s_.current_index > 0) play(s_.current_index - 1);
}

void Engine::on(cmd::Play&) {
  const std::size_t n = s_.current_side.size();
  if (s_.current_sink && (sink_holds() || n == 0)) {
    s_.current_sink->play();
    with_status([](PlayerStatus& st) { st.playing = true; });
    s_.auto_advance = true;
    return;
  }
  if (n > 0) {
    s_.auto_advance = true;
    load(s_.current_index, false);
  }
}

void Engine::on(cmd::Pause&) {
  if (!s_.current_sink) return;
  s_.current_sink->pause();
  with_status([](PlayerStatus& st) { st.playing = false; });
  s_.auto_advance = false;
}

void Engine::on(cmd::Stop&) {
  bool radio = with_status([](PlayerStatus& st) { return st.is_radio; });
  if (!radio) {
    if (s_.current_sink) {
      s_.current_sink->pause();
      (void)seek_current(0);
    }
    with_status([](PlayerStatus& st) {
      st.playing = false;
      st.position = 0;
    });
    s_.auto_advance = false;
    return;
  }
  release_sink();
  clear_visualiser();
  s_.radio_ring.reset();
  with_status([](PlayerStatus& st) {
    st.playing = false;
    st.is_radio = false;
    st.radio_buffer = 0;
    st.recording = false;
  });
  // A take not yet on the side (the front end adds it once it sees the take
  // end, which this Stop just did) is waited for at the place after the side.
  if (s_.stream_take && std::none_of(s_.current_side.begin(), s_.current_side.end(),
                                     [&](const TrackInfo& t) { return t.path == *s_.stream_take; }))
    s_.awaited_take = s_.stream_take;
  s_.stream_take.reset();
  if (s_.current_side.empty()) {
    with_status([](PlayerStatus& st) {
      st.title.reset();
      st.position = 0;
      st.duration = 0;
    });
    s_.auto_advance = false;
    return;
  }
  double p = 0;
  if (s_.resume_point) {
    s_.current_index = s_.resume_point->index;
    p = s_.resume_point->position;
  }
  std::size_t j = clamp(s_.current_index);
  load(j, true);
  if (p > 0 && s_.current_sink) (void)seek_current(p);
  publish_queue(s_.current_side, j);
  with_status([p](PlayerStatus& st) { st.position = p; });
  s_.auto_advance = false;
  s_.resume_point.reset();
  s_.current_index = j;
}

void Engine::on(cmd::Seek& m) {
  if (!s_.current_sink) return;
  // A target no track's time can hold (2^64 s and beyond) is no place on the
  // track: ignored, so the track, its place and the transport stay as they are.
  constexpr double BEYOND_ANY_TRACK = 18446744073709551616.0;
  if (m.secs >= BEYOND_ANY_TRACK) return;
  double target = std::isnan(m.secs) ? 0 : std::max(m.secs, 0.0);
  // Past the end lands on the end, which the decoder knows better than the
  // duration shown (an estimate for many MP3s): the track runs out as it
  // would have, and the position never reads more than the audio holds.
  auto landed = seek_current(target);
  if (landed) with_status([&](PlayerStatus& st) { st.position = *landed; });
}

void Engine::on(cmd::SetVolume& m) {
  float v = m.value >= 0.0f ? std::min(m.value, 1.0f) : 0.0f;
  s_.sink_volume = v;
  if (s_.current_sink) s_.current_sink->set_volume(v);
  with_status([v](PlayerStatus& st) { st.volume = v; });
}

// --- play modes and the tape's name ----------------------------------------

void Engine::on(cmd::SetShuffle& m) {
  with_status([&](PlayerStatus& st) { st.shuffle = m.value; });
  s_.shuffle_stack.clear();
  if (m.value && !s_.current_side.empty())
    shuffle_order(s_.shuffle_stack, s_.current_side.size(), s_.current_index);
}

void Engine::on(cmd::SetRepeat& m) {
  with_status([&](PlayerStatus& st) {
    st.repeat = m.mode == 1;
    st.repeat_one = m.mode == 2;
  });
}

void Engine::on(cmd::SetTapeMode& m) {
  with_status([&](PlayerStatus& st) { st.tape_realistic = m.realistic; });
}

void Engine::on(cmd::SetCassette& m) {
  with_status([&](PlayerStatus& st) {
    st.cassette = m.name;
    st.cassette_len = m.length_min;
  });
}

// --- radio and recording ----------------------------------------------------

void Engine::on(cmd::PlayRadio& m) {
  with_status([&](PlayerStatus& st) {
    if (!st.is_radio && !s_.current_side.empty()) s_.resume_point = ResumePoint{s_.current_index, st.position};
  });
  release_sink();
  clear_visualiser();
  s_.radio_ring.reset();
  s_.radio_outcome.reset();
  s_.radio_finished.reset();
  s_.stream_take.reset();
  // A take the reader finishes (tape full, stream ended) lowers the flag;
  // the reader holds the recorder slot, then takes the status.
  auto status = deps_.player_status;
  auto take_end = [status](const std::optional<std::string>& error) {
    std::lock_guard lock(status->mutex);
    status->status.recording = false;
    if (error) status->status.error = *error;
  };
  // Nothing plays after a failed start: the deck must not claim to, and
  // nothing may advance to the parked side.
  auto fail = [&](std::string text) {
    with_status([&](PlayerStatus& st) {
      st.error = std::move(text);
      st.playing = false;
    });
    s_.auto_advance = false;
  };
  auto stream = start_radio_stream(m.url, s_.recorder_slot, take_end, deps_.radio_limits);
  if (!stream) return fail(is_stream_url(m.url) ? "ffmpeg unavailable: " + stream.error() : stream.error());
  auto sink = output_.create_sink();
  if (!sink) return fail("create sink: " + sink.error());  // dropping the stream stops its child
  (*sink)->set_volume(s_.sink_volume);
  s_.radio_ring = (*stream)->ring;
  s_.radio_outcome = (*stream)->outcome;
  s_.radio_finished = (*stream)->finished;
  s_.radio_id = (*stream)->id;
  (*sink)->append(new_radio_source(std::move(*stream), deps_.tap));
  s_.current_sink = std::move(*sink);
  s_.sink_path.reset();
  with_status([&](PlayerStatus& st) {
    st.playing = true;
    st.is_radio = true;
    st.recording = false;
    st.title = m.name;
    st.position = 0;
    st.duration = 0;
    st.index = -1;
    st.radio_buffer = 0;
    st.error.reset();
  });
  s_.auto_advance = true;
}

std::optional<Engine::Cut> Engine::plan_cut() const {
  if (!s_.resume_point) return std::nullopt;
  const std::size_t n = s_.current_side.size();
  const std::size_t r = s_.resume_point->index;
  const double p = s_.resume_point->position;
  if (r >= n) return std::nullopt;
  // The stream came at the very end of the side: nothing is left to drop.
  if (r == n - 1 && p >= s_.current_side[r].duration - 0.5) return std::nullopt;
  // So little of the interrupted track was heard that it leaves the side too.
  constexpr double HEARD = 0.75;
  if (p <= HEARD) return Cut{r, std::nullopt};
  if (is_recording_path(s_.current_side[r].path)) return Cut{r + 1, r};
  return Cut{r + 1, std::nullopt};
}

void Engine::apply_cut(const Cut& cut, const std::optional<std::filesystem::path>& cassette_file) {
  if (cut.trim) {
    TrackInfo& take = s_.current_side[*cut.trim];
    if (trim_wav(take.path, s_.resume_point->position)) take = deps_.probe(std::filesystem::path(take.path));
  }
  std::vector<std::string> kept, dropped;
  for (std::size_t k = 0; k < s_.current_side.size(); ++k)
    (k < cut.keep ? kept : dropped).push_back(s_.current_side[k].path);
  if (cut.keep < s_.current_side.size()) s_.current_side.resize(cut.keep);
  const std::size_t n = s_.current_side.size();
  s_.resume_point = ResumePoint{n, 0};
  s_.current_index = n == 0 ? 0 : n - 1;
  publish_queue(s_.current_side, s_.current_index);
  // Cut on the tape as its file holds it now: another copy of the program
  // may have edited it since this side was read.
  if (cassette_file) cut_cassette_side(*cassette_file, s_.on_side_b ? CassetteSide::B : CassetteSide::A, kept, dropped);
}

std::optional<std::uint32_t> Engine::take_cap(double side_secs, std::uint32_t length_min) const {
  if (length_min == 0) return std::nullopt;  // an endless tape
  const double left = length_min * 60.0 - side_secs;
  if (!(left >= 2.0)) return 0;
  constexpr double BYTES_PER_SEC = 44100.0 * 2 * 2;
  const double bytes = std::min(left * BYTES_PER_SEC, double(std::numeric_limits<std::uint32_t>::max()));
  const auto cap = static_cast<std::uint32_t>(bytes);
  return cap - cap % 4;  // whole frames
}

void Engine::on(cmd::ToggleRecord& m) {
  const bool radio = with_status([](PlayerStatus& st) { return st.is_radio; });
  // A take's start measures the side by its durations. Waited for before the
  // slot is taken, so the stream's reader goes on meanwhile.
  if (radio) settle_probes_briefly();
  // Held until the take has started or the start has failed: the stream's
  // reader waits meanwhile, and no other take can slip in.
  std::unique_lock slot(s_.recorder_slot->mutex);
  auto& recorder = s_.recorder_slot->recorder;
  if (!radio || recorder) {
    std::optional<std::string> path, error;
    if (recorder) {
      path = recorder->path;
      error = finish_wav(std::move(recorder));
    }
    slot.unlock();
    with_status([&](PlayerStatus& st) {
      st.recording = false;
      if (radio && path) st.rec_path = *path;
      if (error) st.error = std::move(error);
    });
    return;
  }

  auto fail = [&](std::string text) {
    slot.unlock();
    with_status([&](PlayerStatus& st) { st.error = std::move(text); });
  };
  // The stream has played its last, or never started: nothing more would
  // reach a take. A station's own failure stays what the deck shows.
  if (s_.radio_finished && s_.radio_finished->load()) {
    const bool failed = with_status([](PlayerStatus& st) { return st.error.has_value(); });
    if (failed) {
      slot.unlock();
      return;
    }
    const bool heard = s_.radio_outcome && s_.radio_outcome->got_audio.load();
    return fail(heard ? "Nothing to record: the stream has ended" : "Nothing to record: the station is not playing");
  }
  auto [name, cassette, length_min] = with_status([](PlayerStatus& st) {
    return std::tuple(st.title.value_or("Radio"), st.cassette, st.cassette_len);
  });
  if (!cassette) return fail("Insert a cassette to record");

  // Every check that can fail runs before the side is cut, so a take that
  // cannot start costs the tape nothing.
  auto side_secs = [this](std::size_t count, std::optional<std::size_t> trimmed) {
    double sum = 0;
    for (std::size_t k = 0; k < count && k < s_.current_side.size(); ++k) {
      double d = s_.current_side[k].duration;
      sum += trimmed == k ? std::min(d, s_.resume_point->position) : d;
    }
    return sum;
  };
  const auto cut = plan_cut();
  const double planned = cut ? side_secs(cut->keep, cut->trim) : side_secs(s_.current_side.size(), std::nullopt);
  auto cap = take_cap(planned, length_min);
  if (cap == 0u) return fail("Tape is full");

  auto dir = recordings_dir();
  if (!dir) return fail(dir.error());
  const std::string stem = recording_safe_name(name) + " " + recording_safe_name(deps_.stamp());
  // Made off this thread: a recordings folder that does not answer fails the
  // take after a moment instead of holding the engine.
  auto take = create_take_waiting(*dir, stem, cap, deps_.take_create_wait);
  if (!take) return fail(take.error());

  if (cut) {
    apply_cut(*cut, m.cassette_file);
    // A trim that failed leaves the earlier take whole, so measure again.
    if (cap) (*take)->max_bytes = take_cap(side_secs(s_.current_side.size(), std::nullopt), length_min);
  }
  (*take)->stream_id = s_.radio_id;
  const std::string path = (*take)->path;
  s_.stream_take = path;
  auto status = deps_.player_status;
  recorder = TakeSpool::start(std::move(*take), deps_.take_finish_wait, [status](const std::string& error) {
    std::lock_guard lock(status->mutex);
    status->status.error = error;
  });
  // Raised before the reader can see the take, so a take that fills at once
  // cannot have its flag lowered first and then raised for good.
  with_status([&](PlayerStatus& st) {
    st.recording = true;
    st.rec_path = path;
    st.error.reset();
  });
}

// --- tapes ------------------------------------------------------------------

void Engine::on(cmd::InsertCassette& m) {
  NewSides sides = replace_sides(m.side_a, m.side_b, false, 0);
  s_.current_side = std::move(sides.a);
  s_.other_side = std::move(sides.b);
  s_.tape_length_min = m.length_min;
  bool radio = with_status([](PlayerStatus& st) { return st.is_radio; });
  if (radio) {
    publish_queue(s_.current_side, 0);
    with_status([&](PlayerStatus& st) {
      st.cassette = m.name;
      st.cassette_len = m.length_min;
      st.index = -1;
    });
    s_.resume_point = ResumePoint{0, 0};
  } else {
    release_sink();
    clear_visualiser();
    publish_queue(s_.current_side, 0);
    if (!s_.current_side.empty()) load(0, true);
    else blank_status(false);
    with_status([&](PlayerStatus& st) {
      st.cassette = m.name;
      st.cassette_len = m.length_min;
    });
    s_.auto_advance = false;
  }
  s_.on_side_b = false;
  s_.other_side_index = 0;
  s_.current_index = 0;
}

void Engine::on(cmd::LoadCassette& m) {
  s_.tape_length_min = m.length_min;
  NewSides sides = replace_sides(m.side_a, m.side_b, m.on_b, m.start);
  choose_sides(std::move(sides.a), std::move(sides.b), m.on_b);
  s_.current_index = clamp(m.start);
  publish_queue(s_.current_side, s_.current_index);
  rebuild_shuffle(s_.current_index);
  if (!s_.current_side.empty()) {
    s_.auto_advance = true;
    load(s_.current_index, false);
  } else {
    release_sink();
    blank_status(false);
    s_.auto_advance = false;
  }
  s_.other_side_index = 0;
}

void Engine::on(cmd::RestoreCassette& m) {
  s_.tape_length_min = m.length_min;
  NewSides sides = replace_sides(m.side_a, m.side_b, m.on_b, m.index);
  choose_sides(std::move(sides.a), std::move(sides.b), m.on_b);
  s_.current_index = clamp(m.index);
  publish_queue(s_.current_side, s_.current_index);
  if (!s_.current_side.empty()) {
    load(s_.current_index, true);
    if (m.pos > 0 && s_.current_sink) (void)seek_current(m.pos);
    with_status([&](PlayerStatus& st) { st.position = m.pos; });
    s_.auto_advance = false;
    rebuild_shuffle(s_.current_index);
  }
  s_.other_side_index = 0;
}

void Engine::on(cmd::RestoreQueue& m) {
  s_.current_side = std::move(replace_sides(m.paths, {}, false, m.index).a);
  s_.current_index = clamp(m.index);
  s_.other_side.clear();
  publish_queue(s_.current_side, s_.current_index);
  if (!s_.current_side.empty()) {
    load(s_.current_index, true);
    if (m.pos > 0 && s_.current_sink) (void)seek_current(m.pos);
    with_status([&](PlayerStatus& st) { st.position = m.pos; });
    s_.auto_advance = false;
  }
  s_.tape_length_min = 0;
  s_.on_side_b = false;
  s_.other_side_index = 0;
}

void Engine::on(cmd::ResyncCassette& m) {
  NewSides sides = replace_sides(m.side_a, m.side_b, s_.on_side_b, s_.current_index);
  choose_sides(std::move(sides.a), std::move(sides.b), s_.on_side_b);
  std::size_t j = 0;
  if (!s_.current_side.empty()) {
    j = clamp(s_.current_index);
    if (!s_.current_sink) load(j, true);
    publish_queue(s_.current_side, j);
    rebuild_shuffle(j);
  } else {
    release_sink();
    blank_status(true);
    s_.auto_advance = false;
  }
  s_.current_index = j;
}

namespace {

double total_duration(const std::vector<TrackInfo>& side, std::size_t count) {
  double sum = 0;
  for (std::size_t k = 0; k < count && k < side.size(); ++k) sum += side[k].duration;
  return sum;
}

}  // namespace

void Engine::on(cmd::FlipSide& m) {
  // The mirrored place is found by the sides' durations.
  if (m.mirror) settle_probes_briefly();
  const double p = with_status([](PlayerStatus& st) { return st.position; });
  const std::size_t i = s_.current_index;
  std::swap(s_.current_side, s_.other_side);
  s_.on_side_b = !s_.on_side_b;
  const std::vector<TrackInfo>& old_side = s_.other_side;
  const std::vector<TrackInfo>& new_side = s_.current_side;
  const std::size_t n = new_side.size();

  std::size_t j = s_.other_side_index;
  if (m.mirror) {
    if (n == 0) {
      j = 0;
    } else {
      double e = total_duration(old_side, std::min(i, old_side.size())) + std::max(p, 0.0);
      double c = s_.tape_length_min * 0.5 * 60.0;
      double t;
      if (c > 0) {
        t = std::max(c - e, 0.0);
      } else {
        double t_old = total_duration(old_side, old_side.size());
        double f = t_old > 0 ? std::clamp(e / t_old, 0.0, 1.0) : 0.0;
        t = total_duration(new_side, n) * (1.0 - f);
      }
      j = n - 1;
      double running = 0;
      for (std::size_t k = 0; k < n; ++k) {
        running += new_side[k].duration;
        if (running > t) {
          j = k;
          break;
        }
      }
    }
  }

  s_.shuffle_stack.clear();
  if (n > 0 && with_status([](PlayerStatus& st) { return st.shuffle; })) shuffle_order(s_.shuffle_stack, n, j);

  if (n > 0) {
    j = clamp(j);
    load(j, !s_.auto_advance);
    publish_queue(s_.current_side, j);
  } else {
    release_sink();
    clear_visualiser();
    blank_status(true);
    s_.auto_advance = false;
  }
  s_.other_side_index = i;
  s_.current_index = j;
}

// --- the tick ----------------------------------------------------------------

bool Engine::tick() {
  const bool probed = take_probed();
  auto now = deps_.now();
  auto elapsed = std::max(now - s_.last_tick, std::chrono::nanoseconds{0});
  s_.last_tick = now;
  double dt = std::chrono::duration<double>(elapsed).count();
  bool ended = false;
  with_status([&](PlayerStatus& st) {
    if (!st.playing) return;
    s_.listen_accum += dt;
    constexpr double MAX = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    st.listen_secs = s_.listen_accum <= 0 ? 0
                     : s_.listen_accum >= MAX ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(s_.listen_accum);
  });

  const bool opened = finish_load(s_.current_sink, s_.pending_load, *deps_.player_status, deps_.tap);
  if (s_.current_sink) {
    // A track still opening counts as running; its place is where it will start.
    const bool opening = s_.pending_load.has_value();
    const bool running = opening || s_.current_sink->len() > 0;
    const double pos = opening ? s_.pending_load->seek.value_or(0.0) : running ? s_.current_sink->position() : 0;
    with_status([&](PlayerStatus& st) {
      if (running) st.position = pos;
      // A duration estimated from the first frames (most MP3s without an
      // index, joined files) can be shorter than the audio: once play goes
      // past it, the duration is what has been played.
      if (running && !st.is_radio && st.duration > 0 && pos > st.duration) st.duration = pos;
      if (s_.radio_ring && st.is_radio) {
        st.radio_buffer = std::min(static_cast<float>(s_.radio_ring->samples.size()) / PCM_RING_MAX, 1.0f);
      }
    });
    if (!running && s_.auto_advance) {
      if (radio_failed_to_start()) {
        stop_at_end();
      } else {
        settle_length();
        end_of_track();
      }
      ended = true;
    }
  }

  with_status([&](PlayerStatus& st) {
    st.side = s_.on_side_b ? 1 : 0;
    st.len_a = s_.on_side_b ? s_.other_side.size() : s_.current_side.size();
    st.len_b = s_.on_side_b ? s_.current_side.size() : s_.other_side.size();
  });
  return ended || probed || opened;
}

bool Engine::at_rest() {
  // Records still being probed come in at ticks.
  if (queue_stale_ || prober_->pending() || s_.pending_load) return false;
  if (!s_.current_sink) return true;
  return !s_.auto_advance && !with_status([](PlayerStatus& st) { return st.playing; });
}

bool Engine::radio_failed_to_start() {
  if (!s_.radio_outcome || !with_status([](PlayerStatus& st) { return st.is_radio; })) return false;
  std::optional<std::string> error;
  {
    std::lock_guard lock(s_.radio_outcome->mutex);
    error = s_.radio_outcome->error;
  }
  if (error) with_status([&](PlayerStatus& st) { st.error = *error; });
  return !s_.radio_outcome->got_audio.load();
}

void Engine::stop_at_end() {
  with_status([](PlayerStatus& st) { st.playing = false; });
  s_.auto_advance = false;
}

void Engine::settle_length() {
  if (!s_.sink_path) return;
  // Where the sink's source ran out: the end of the audio, also after seeks.
  const double played = s_.current_sink->position();
  if (!(played > 0) || !std::isfinite(played)) return;
  with_status([&](PlayerStatus& st) {
    if (st.is_radio) return;
    st.position = played;
    st.duration = played;
  });
  if (deps_.settle_length) deps_.settle_length(*s_.sink_path, played);
  // Differences below what a list shows are left alone, so a track whose
  // length was right costs no new queue.
  constexpr double SHOWN = 0.05;
  bool queue_changed = false;
  for (auto* side : {&s_.current_side, &s_.other_side})
    for (TrackInfo& t : *side)
      if (t.path == *s_.sink_path && std::abs(t.duration - played) > SHOWN) {
        t.duration = played;
        queue_changed |= side == &s_.current_side;
      }
  if (queue_changed) publish_queue(s_.current_side, s_.current_index);
}

void Engine::end_of_track() {
  const std::size_t n = s_.current_side.size();
  const std::size_t i = s_.current_index;
  auto [shuffle, repeat, repeat_one] =
      with_status([](PlayerStatus& st) { return std::tuple(st.shuffle, st.repeat, st.repeat_one); });

  if (n > 0) {
    if (repeat_one) return play(i);
    if (!shuffle || n == 1) {
      if (i + 1 < n || repeat) return play(i + 1 < n ? i + 1 : 0);
    } else {
      while (!s_.shuffle_stack.empty()) {
        std::size_t k = s_.shuffle_stack.back();
        s_.shuffle_stack.pop_back();
        if (k < n && k != i) return play(k);
      }
      if (repeat) {
        shuffle_order(s_.shuffle_stack, n, i);
        if (!s_.shuffle_stack.empty()) {
          std::size_t k = s_.shuffle_stack.back();
          s_.shuffle_stack.pop_back();
          if (k < n) return play(k);
        }
        return stop_at_end();
      }
    }
  }

  // Nothing next: at the end of side A the tape turns over to side B.
  if (repeat || s_.on_side_b || s_.other_side.empty()) return stop_at_end();
  std::swap(s_.current_side, s_.other_side);
  s_.other_side_index = i;
  s_.current_index = 0;
  s_.shuffle_stack.clear();
  if (shuffle) shuffle_order(s_.shuffle_stack, s_.current_side.size(), 0);
  load(0, false);
  s_.on_side_b = true;
  publish_queue(s_.current_side, 0);
  s_.auto_advance = true;
}

}  // namespace spindrel
