// Settings file commands.
#include "shell/workers.h"

namespace spindrel::commands {

Reply load_settings(Call& c) { return not_available_yet(c); }
Reply save_settings(Call& c) { return not_available_yet(c); }
Reply quit(Call& c) { return not_available_yet(c); }

}  // namespace spindrel::commands
