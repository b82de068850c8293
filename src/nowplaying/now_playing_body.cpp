/*
 * Serves the now-playing JSON from a serialised record cut in two, so a request only joins the
 * pieces around the player's fresh flag and position. A changed record invalidates the pieces, and
 * split() cuts them again. The two locks are taken one after the other, never nested.
 */
#include "nowplaying/now_playing_body.h"

#include <charconv>
#include <mutex>

namespace spindrel {

namespace {

constexpr std::string_view PLAYING = R"({"playing":false)";
// Inside a JSON string every quote is escaped, so this can only be the key.
constexpr std::string_view POSITION = R"(,"positionMs":0,"coverUrl":)";

}  // namespace

bool NowPlayingBody::split() {
  NowPlaying plain = record_;
  plain.playing = false;
  plain.position_ms = 0;
  std::string json = now_playing_json(plain);
  std::size_t at = json.find(POSITION);
  if (!json.starts_with(PLAYING) || at == std::string::npos) return false;
  // The colon is at index 13 of POSITION, so value is at + 14, the lone 0; tail_ starts one past
  // it.
  std::size_t value = at + POSITION.find(':') + 1;
  middle_ = json.substr(PLAYING.size(), value - PLAYING.size());
  tail_ = json.substr(value + 1);
  return true;
}

std::string NowPlayingBody::build(const NowPlayingShared& shared) {
  {
    std::shared_lock guard(shared.current_lock);
    if (!valid_ || !(shared.current == record_)) {
      record_ = shared.current;
      valid_ = false;
    }
  }
  // Runs unlocked on the private copy; after a failed split, each request tries again.
  if (!valid_) valid_ = split();
  bool playing;
  std::uint64_t position_ms;
  {
    std::lock_guard guard(shared.player_status->mutex);
    playing = shared.player_status->status.playing;
    position_ms = seconds_to_ms(shared.player_status->status.position);
  }
  if (!valid_) {
    NowPlaying copy = record_;
    copy.playing = playing;
    copy.position_ms = position_ms;
    return now_playing_json(copy);
  }
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, position_ms).ptr;
  std::string out;
  out.reserve(16 + middle_.size() + tail_.size() + 24);
  out += playing ? R"({"playing":true)" : PLAYING;
  out += middle_;
  out.append(digits, end);
  out += tail_;
  return out;
}

}  // namespace spindrel
