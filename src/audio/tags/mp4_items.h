#pragma once
// An MP4 file's item list (moov/udta/meta/ilst) as stored, read without the
// tag library: its model of some items is narrower than what files hold (a
// four-byte "stik", an "hdvd" of 2, a freeform item holding text and binary
// values), and its save then writes back something else.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace spindrel::tags {

struct Mp4StoredItem {
  // The atom's name ("\xA9nam", "trkn"), or "----:MEAN:NAME" for a freeform item.
  std::string key;
  // Each data atom's type and payload.
  std::vector<std::pair<std::uint32_t, std::string>> values;
};

// The items of the file open at fd, an empty list for a file without an item
// list, or nothing where the item list's atoms cannot be laid out.
std::optional<std::vector<Mp4StoredItem>> read_mp4_items(int fd);

// The keys of items in `before` that `after` does not hold with the same
// values, leaving out the keys in `changed`. Integers compare by value
// whatever their width, as the library writes each at a width of its own,
// and an "implicit" type matches any type of the same bytes.
std::vector<std::string> lost_mp4_items(const std::vector<Mp4StoredItem>& before,
                                        const std::vector<Mp4StoredItem>& after, const std::set<std::string>& changed);

}  // namespace spindrel::tags
