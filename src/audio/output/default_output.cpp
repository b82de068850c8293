#include <cstdlib>

#include "audio/output/audio_output.h"

namespace spindrel {

std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output() {
  // A driver named for SDL is a choice made outside (no sound card, a capture
  // to a file): it is kept.
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (!driver || !*driver) {
    if (auto pulse = open_pulse_output()) return pulse;
  }
  return open_sdl_output();
}

}  // namespace spindrel
