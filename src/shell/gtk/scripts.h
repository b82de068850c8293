#pragma once
// The scripts the shell injects into every page at document start, in this
// order: the internals (the window's label and the private transport), a
// panel window's label, then the script interface window.__SPINDREL__ with
// the drag regions and the alert/confirm override.
#include <string>
#include <string_view>

namespace spindrel::gtk {

// The name of the script-message handler the transport posts to.
inline constexpr const char* MESSAGE_HANDLER = "spindrel";

// The window's label, and the key every message of the top frame begins with:
// the handler answers nothing else (a frame inside the page cannot know it).
std::string internals_script(std::string_view label, std::string_view key);
std::string_view bridge_script();

}  // namespace spindrel::gtk
