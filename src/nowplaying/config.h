#pragma once
// The now-playing configuration as the outputs use it: the record, its
// default and the running copy the writer reads at every pass.
#include "model/now_playing_config.h"

namespace spindrel {

Config default_now_playing_config();

// Replaces the running configuration; restarts nothing.
void store_now_playing_config(Config cfg);

// A copy of the running configuration (the default until one is stored).
Config running_now_playing_config();

}  // namespace spindrel
