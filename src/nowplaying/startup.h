#pragma once
// Starts the now-playing outputs once at start-up: the writer thread and,
// when the configuration asks for it, the HTTP listener.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/app_state.h"
#include "nowplaying/config.h"

namespace spindrel {

inline constexpr const char* NOW_PLAYING_VERSION = "0.10.3";

// The configured folder, else <app data>/obs, else "./obs".
std::filesystem::path now_playing_output_dir(const Config& cfg, const std::optional<std::filesystem::path>& app_data_dir);

// Both threads are detached and run until the process ends.
void start_now_playing(const Config& cfg, std::shared_ptr<SharedStatus> player_status,
                       const std::optional<std::filesystem::path>& app_data_dir, const std::string& version);

}  // namespace spindrel
