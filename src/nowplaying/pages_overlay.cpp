#include "nowplaying/pages.h"
namespace spindrel {
std::string_view overlay_page() { return "overlay"; }
}
