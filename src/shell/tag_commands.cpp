// Tags, pictures and cover downloads.
#include "shell/workers.h"

namespace spindrel::commands {

Reply read_tags(Call& c) { return not_available_yet(c); }
Reply write_tags(Call& c) { return not_available_yet(c); }
Reply image_data_uri(Call& c) { return not_available_yet(c); }
Reply fetch_cover_data(Call& c) { return not_available_yet(c); }

}  // namespace spindrel::commands
