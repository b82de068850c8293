#include "audio/tags/mp4_items.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace spindrel::tags {

namespace {

// Item lists are small; a larger one is not read whole.
constexpr std::uint64_t MAX_ITEM_LIST = std::uint64_t{512} << 20;

struct Box {
  std::string type;
  std::uint64_t content = 0;  // where the content starts
  std::uint64_t end = 0;
};

class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  bool read(std::uint64_t at, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

std::uint64_t be(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The boxes laid one after another in [from, to) of a buffer, which they
// must fill exactly.
std::optional<std::vector<Box>> boxes_in(const std::string& data, std::uint64_t from, std::uint64_t to) {
  std::vector<Box> out;
  for (std::uint64_t at = from; at < to;) {
    if (to - at < 8) return std::nullopt;
    std::uint64_t size = be(data, at, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (to - at < 16) return std::nullopt;
      size = be(data, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < header || size > to - at) return std::nullopt;
    out.push_back({data.substr(at + 4, 4), at + header, at + size});
    at += size;
  }
  return out;
}

// The boxes of the file in [from, to), up to the first one whose size does
// not fit, as far as the library reads them too.
std::vector<Box> file_boxes(Reader& file, std::uint64_t from, std::uint64_t to) {
  std::vector<Box> out;
  std::string header;
  for (std::uint64_t at = from; at < to;) {
    if (to - at < 8 || !file.read(at, 8, header)) break;
    std::uint64_t size = be(header, 0, 4), length = 8;
    if (size == 1) {
      std::string large;
      if (to - at < 16 || !file.read(at + 8, 8, large)) break;
      size = be(large, 0, 8);
      length = 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < length || size > to - at) break;
    out.push_back({header.substr(4, 4), at + length, at + size});
    at += size;
  }
  return out;
}

const Box* find(const std::vector<Box>& boxes, const char* type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

bool is_integer_type(std::uint32_t type) { return type == 0 || type == 21; }

std::optional<std::int64_t> as_integer(const std::pair<std::uint32_t, std::string>& value) {
  const std::size_t n = value.second.size();
  if (!is_integer_type(value.first) || !(n == 1 || n == 2 || n == 3 || n == 4 || n == 8)) return std::nullopt;
  std::uint64_t v = be(value.second, 0, static_cast<int>(n));
  // Sign-extend from the stored width.
  if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~std::uint64_t{0} << (8 * n);
  return static_cast<std::int64_t>(v);
}

std::string without_trailing_zeros(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

bool same_value(const std::string& key, const std::pair<std::uint32_t, std::string>& a,
                const std::pair<std::uint32_t, std::string>& b) {
  if (a == b) return true;
  // "Implicit" leaves the type to the atom's name; the library writes some
  // text items so that were stored as UTF-8.
  if (a.second == b.second && (a.first == 0 || b.first == 0)) return true;
  // Track and disc numbers: pairs of 16-bit numbers, with or without two trailing bytes.
  if ((key == "trkn" || key == "disk") && is_integer_type(a.first) && is_integer_type(b.first))
    return without_trailing_zeros(a.second) == without_trailing_zeros(b.second);
  auto x = as_integer(a), y = as_integer(b);
  return x && y && *x == *y;
}

bool same_item(const Mp4StoredItem& a, const Mp4StoredItem& b) {
  if (a.key != b.key || a.values.size() != b.values.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    if (!same_value(a.key, a.values[i], b.values[i])) return false;
  return true;
}

}  // namespace

std::optional<std::vector<Mp4StoredItem>> read_mp4_items(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  Reader file(fd);
  // Down to the item list; a file without one has no items.
  const std::vector<Box> top = file_boxes(file, 0, static_cast<std::uint64_t>(st.st_size));
  const Box* moov = find(top, "moov");
  if (!moov) return std::vector<Mp4StoredItem>{};
  const std::vector<Box> in_moov = file_boxes(file, moov->content, moov->end);
  const Box* udta = find(in_moov, "udta");
  if (!udta) return std::vector<Mp4StoredItem>{};
  const std::vector<Box> in_udta = file_boxes(file, udta->content, udta->end);
  const Box* meta = find(in_udta, "meta");
  if (!meta) return std::vector<Mp4StoredItem>{};
  // "meta" carries a version and flags before its boxes, as the library expects.
  const std::vector<Box> in_meta = file_boxes(file, meta->content + 4, meta->end);
  const Box* ilst = find(in_meta, "ilst");
  if (!ilst) return std::vector<Mp4StoredItem>{};
  if (ilst->end - ilst->content > MAX_ITEM_LIST) return std::nullopt;

  std::string list;
  if (!file.read(ilst->content, static_cast<std::size_t>(ilst->end - ilst->content), list)) return std::nullopt;
  auto atoms = boxes_in(list, 0, list.size());
  if (!atoms) return std::nullopt;
  std::vector<Mp4StoredItem> items;
  for (const Box& atom : *atoms) {
    auto parts = boxes_in(list, atom.content, atom.end);
    if (!parts) return std::nullopt;
    Mp4StoredItem item{atom.type, {}};
    std::string mean, name;
    for (const Box& part : *parts) {
      const std::uint64_t length = part.end - part.content;
      if (length < 4) return std::nullopt;
      if (part.type == "mean") mean = list.substr(part.content + 4, length - 4);
      else if (part.type == "name") name = list.substr(part.content + 4, length - 4);
      else if (part.type == "data") {
        if (length < 8) return std::nullopt;
        // Version and type, then a locale that nothing reads.
        item.values.emplace_back(static_cast<std::uint32_t>(be(list, part.content, 4) & 0xFFFFFF),
                                 list.substr(part.content + 8, length - 8));
      }
    }
    if (atom.type == "----") item.key = "----:" + mean + ":" + name;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::string> lost_mp4_items(const std::vector<Mp4StoredItem>& before,
                                        const std::vector<Mp4StoredItem>& after, const std::set<std::string>& changed) {
  std::vector<bool> matched(after.size(), false);
  std::vector<std::string> lost;
  for (const auto& item : before) {
    if (changed.count(item.key)) continue;
    bool found = false;
    for (std::size_t i = 0; i < after.size() && !found; ++i) {
      if (matched[i] || !same_item(item, after[i])) continue;
      matched[i] = true;
      found = true;
    }
    if (!found && std::find(lost.begin(), lost.end(), item.key) == lost.end()) lost.push_back(item.key);
  }
  return lost;
}

}  // namespace spindrel::tags
