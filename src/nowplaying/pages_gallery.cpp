#include "nowplaying/pages.h"
namespace spindrel {
std::string_view gallery_page() { return "gallery"; }
}
