#pragma once
// The two browser-source pages, built into the program and served as they are.
#include <string_view>

namespace spindrel {

std::string_view overlay_page();
std::string_view gallery_page();

}  // namespace spindrel
