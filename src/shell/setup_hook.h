#pragma once
// Runs once when the application starts: clears what a killed earlier run
// left behind, reads the settings file and starts the now-playing outputs
// with the stored (or default) configuration.
#include <memory>

#include "audio/app_state.h"
#include "platform/app_handle.h"

namespace spindrel {

void setup_app(AppHandle& app, std::shared_ptr<SharedStatus> player_status);

}  // namespace spindrel
