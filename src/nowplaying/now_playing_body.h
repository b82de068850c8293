#pragma once
// The body of "/api/now-playing", kept serialised between requests: the
// record changes a few times a second at most, while the two fields the
// player refreshes on every request are spliced in as plain text.
#include <string>

#include "nowplaying/record.h"
#include "nowplaying/shared.h"

namespace spindrel {

// Not thread-safe: one per serving thread.
class NowPlayingBody {
 public:
  // now_playing_json of the current record with the player's `playing` and
  // position.
  std::string build(const NowPlayingShared& shared);

 private:
  // Serialises record_ into the two pieces; false if its text is not of the
  // expected shape, and then every request serialises in full.
  bool split();

  NowPlaying record_;  // the record the pieces were made from
  bool valid_ = false;
  std::string middle_;  // from after "playing" up to the position's value
  std::string tail_;    // after the position's value
};

}  // namespace spindrel
