#pragma once
// Hands stored cassettes to the audio engine as PlayerCmd messages. Each
// function reads the cassette file anew; a failure sends nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spindrel {
class AppHandle;
struct AppState;
}

namespace spindrel::library {

// LoadCassette, then SetCassette with the stored name and length.
std::expected<void, std::string> load_cassette(const AppHandle& app, const AppState& state, std::string_view name,
                                               std::size_t start, std::optional<std::uint8_t> side);

// Stores the playing queue as side A of a cassette, then labels the player.
std::expected<void, std::string> save_queue_as_cassette(const AppHandle& app, const AppState& state,
                                                        std::string_view name, const std::vector<std::string>& paths,
                                                        std::uint32_t length_min);

std::expected<void, std::string> insert_cassette(const AppHandle& app, const AppState& state, std::string_view name);
std::expected<void, std::string> resync_cassette(const AppHandle& app, const AppState& state, std::string_view name);

// After a tape was renamed: when it is the one the player names, the player
// takes the new name (its length stays as mounted until the tape is loaded
// again), so later edits of that tape still reach the engine.
void follow_renamed_cassette(const AppState& state, std::string_view old_name, const std::string& new_name);

// The file of the cassette the player names, for the engine's recording cut;
// none without a cassette or a cassettes folder.
std::optional<std::filesystem::path> loaded_cassette_file(const AppHandle& app, const AppState& state);

// Re-mounts the saved session paused: the stored cassette when its file reads,
// else the saved paths as a loose queue. Never fails.
void restore_session_cassette(const AppHandle& app, const std::vector<std::string>& paths, std::int64_t index,
                              double pos, const std::optional<std::string>& cassette, std::uint32_t cassette_len,
                              const AppState& state);

}  // namespace spindrel::library
