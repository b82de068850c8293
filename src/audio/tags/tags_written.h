#pragma once
#include <atomic>

namespace spindrel {

// Raised by write_tags after a successful write; taken (exchanged to false)
// by the now-playing writer at the start of each pass.
inline std::atomic<bool> TAGS_WRITTEN{false};

}  // namespace spindrel
