/*
 * Defines the player's commands as plain structs that own their strings and path lists, so a
 * message borrows nothing from its sender. PlayerCmd joins them in one std::variant whose index
 * follows the alternative list: LoadQueue is 0, Enqueue 1, ResyncCassette 22. A new command needs
 * a struct and a place in that list; anywhere but the end, it renumbers those after it.
 */
#pragma once
// One message to the engine thread, one variant per engine operation.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace spindrel {

using Paths = std::vector<std::filesystem::path>;

namespace cmd {
// Being the first alternative, this is what a default-constructed PlayerCmd holds: no paths, start
// 0.
struct LoadQueue { Paths paths; std::size_t start = 0; };
struct Enqueue { Paths paths; };
struct PlayIndex { std::size_t index = 0; };
struct Next {};
struct Prev {};
struct Play {};
struct Pause {};
struct Stop {};
struct SetVolume { float value = 0; };
struct Seek { double secs = 0; };
struct RescanMeta {};
struct SetCassette { std::optional<std::string> name; std::uint32_t length_min = 0; };
struct SetTapeMode { bool realistic = false; };
struct SetShuffle { bool value = false; };
struct SetRepeat { std::uint8_t mode = 0; };
struct PlayRadio { std::string url; std::string name; };
struct ToggleRecord { std::optional<std::filesystem::path> cassette_file; };
struct InsertCassette { Paths side_a; Paths side_b; std::optional<std::string> name; std::uint32_t length_min = 0; };
// Positional initialisers differ from LoadCassette: the fourth value is pos here but length_min
// there.
struct RestoreCassette { Paths side_a; Paths side_b; std::size_t index = 0; double pos = 0; std::uint32_t length_min = 0; bool on_b = false; };
struct RestoreQueue { Paths paths; std::size_t index = 0; double pos = 0; };
struct LoadCassette { Paths side_a; Paths side_b; std::size_t start = 0; std::uint32_t length_min = 0; bool on_b = false; };
struct FlipSide { bool mirror = false; };
struct ResyncCassette { Paths side_a; Paths side_b; };
}  // namespace cmd

// The variants' order is their tag number.
using PlayerCmd = std::variant<
    cmd::LoadQueue, cmd::Enqueue, cmd::PlayIndex, cmd::Next, cmd::Prev, cmd::Play, cmd::Pause,
    cmd::Stop, cmd::SetVolume, cmd::Seek, cmd::RescanMeta, cmd::SetCassette, cmd::SetTapeMode,
    cmd::SetShuffle, cmd::SetRepeat, cmd::PlayRadio, cmd::ToggleRecord, cmd::InsertCassette,
    cmd::RestoreCassette, cmd::RestoreQueue, cmd::LoadCassette, cmd::FlipSide, cmd::ResyncCassette>;

}  // namespace spindrel
