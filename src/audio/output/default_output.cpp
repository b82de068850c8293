#include <alsa/asoundlib.h>

#include <cstdlib>
#include <mutex>

#include "audio/output/audio_output.h"

namespace spindrel {

namespace {

// libasound writes a line to standard error for every device and setting it
// fails to find while SDL probes it; the one line that matters is ours.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(ignore_alsa_error); });
  // A driver named for SDL is a choice made outside (no sound card, a capture
  // to a file): it is kept.
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (driver && *driver) {
    auto sdl = open_sdl_output();
    if (!sdl) return std::unexpected("no audio output: " + sdl.error());
    return sdl;
  }
  if (auto pulse = open_pulse_output()) return pulse;
  if (auto sdl = open_sdl_output()) return sdl;
  return std::unexpected(std::string(NO_SOUND_OUTPUT_TEXT));
}

}  // namespace spindrel
