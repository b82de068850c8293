// Now-playing configuration commands.
#include "shell/workers.h"

namespace spindrel::commands {

Reply now_playing_config(Call& c) { return not_available_yet(c); }
Reply set_now_playing_config(Call& c) { return not_available_yet(c); }
Reply open_obs_dir(Call& c) { return not_available_yet(c); }

}  // namespace spindrel::commands
