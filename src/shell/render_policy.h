#pragma once
// Whether the web view should composite through OpenGL on this machine.
// Where the only GL is Mesa's software rasteriser (no GPU: Xvfb, most virtual
// machines), compositing renders every layer on the CPU, which costs several
// times the CPU and memory of WebKit's non-composited path for the same
// picture; real hardware GL keeps WebKit's own choice.
#include <optional>
#include <string_view>

namespace spindrel {

enum class Compositing {
  WebKitDefault,  // hardware GL: leave WebKit's hardware-acceleration policy as it is
  Off,            // software or no GL: never composite through GL
};

// From the GL renderer string (GL_RENDERER), or none when no GL context could
// be made at all.
Compositing compositing_for_renderer(std::optional<std::string_view> renderer);

}  // namespace spindrel
