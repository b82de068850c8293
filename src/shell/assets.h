#pragma once
// The front-end files compiled into the program (generated at build time from
// ui/). Each is stored deflated; `asset_bytes` inflates one on request.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace spindrel {

struct Asset {
  std::string_view path;  // "/index.html", "/js/app.js", ...
  std::string_view mime;
  std::span<const unsigned char> compressed;
  std::size_t size;  // inflated size
};

std::span<const Asset> all_assets();
// nullptr for a path that is not in the table.
const Asset* find_asset(std::string_view path);
std::string asset_bytes(const Asset& asset);

}  // namespace spindrel
