/*
 * Gives access to a table of zlib-compressed files defined in another source file. Lookups return
 * pointers into that table, and asset_bytes inflates afresh on each call, keeping no cache.
 */
#include "shell/assets.h"

#include <zlib.h>

#include <stdexcept>

namespace spindrel::assets_data {
extern const spindrel::Asset table[];
// The array is declared without a bound, so its length has to come separately.
extern const std::size_t table_size;
}  // namespace spindrel::assets_data

namespace spindrel {

std::span<const Asset> all_assets() {
  return {assets_data::table, assets_data::table_size};
}

// Linear search for an exact, case-sensitive match; the paths in the table start with "/".
const Asset* find_asset(std::string_view path) {
  for (const Asset& a : all_assets())
    if (a.path == path) return &a;
  return nullptr;
}

std::string asset_bytes(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room in `out` and comes back as the number of bytes written, so a stream that
  // ends early is caught by the comparison with asset.size.
  uLongf size = asset.size;
  if (asset.size == 0) return out;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, asset.compressed.data(),
                 asset.compressed.size()) != Z_OK ||
      size != asset.size)
    throw std::runtime_error("damaged embedded asset " + std::string(asset.path));
  return out;
}

}  // namespace spindrel
