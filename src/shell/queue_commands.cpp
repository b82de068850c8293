// Commands that build engine messages from files and cassettes.
#include "shell/workers.h"

namespace spindrel::commands {

Reply enqueue(Call& c) { return not_available_yet(c); }
Reply toggle_record(Call& c) { return not_available_yet(c); }
Reply insert_cassette(Call& c) { return not_available_yet(c); }
Reply scan_audio_dir(Call& c) { return not_available_yet(c); }

}  // namespace spindrel::commands
