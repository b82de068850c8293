#include "library/tar_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace spindrel::library {

namespace {

constexpr std::size_t BLOCK = 512;
constexpr std::uint64_t DISK_BLOCK = 4096;
// Extended headers and long names are small; a huge one is not a package.
constexpr std::uint64_t MAX_META_BYTES = 1 << 20;

using Block = std::array<unsigned char, BLOCK>;
using Refused = std::unexpected<TarRefusal>;

Refused not_tar() { return Refused(TarRefusal{TarRefusal::Kind::NotTar, {}}); }

// Reads one open file from its start; owns the descriptor.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Only a regular file reads the same a second time, when tar unpacks it.
  bool is_regular_file() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  std::uint64_t left() const { return size_ - offset_; }
  bool read(void* into, std::size_t n) {
    auto* p = static_cast<unsigned char*>(into);
    while (n > 0) {
      ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset_));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset_ += static_cast<std::uint64_t>(got);
    }
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    offset_ += n;
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

std::uint64_t round_up(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

// An octal field (spaces or NULs around the digits) or GNU's base-256 form.
std::optional<std::uint64_t> number_field(const unsigned char* field, std::size_t length) {
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return std::nullopt;  // negative, or too large for us anyway
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < length; ++i) {
      if (value >> 56) return std::nullopt;
      value = value << 8 | field[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i, digits = true) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + (field[i] - '0');
  }
  for (; i < length; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  if (!digits) return std::nullopt;
  return value;
}

bool checksum_ok(const Block& b) {
  auto stored = number_field(b.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t plain = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) {
    unsigned char c = (i >= 148 && i < 156) ? ' ' : b[i];
    plain += c;
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == plain || static_cast<std::int64_t>(*stored) == signed_sum;
}

bool is_zero(const Block& b) {
  for (unsigned char c : b)
    if (c) return false;
  return true;
}

bool has_magic(const Block& b) {
  return std::memcmp(b.data() + 257, "ustar\0", 6) == 0 || std::memcmp(b.data() + 257, "ustar  \0", 8) == 0;
}

// The old format's headers have no magic: that part of the block is padding,
// which tar leaves zero.
bool is_old_format(const Block& b) {
  for (std::size_t i = 257; i < 265; ++i)
    if (b[i]) return false;
  return true;
}

bool is_compressed(const Block& b, std::size_t got) {
  static constexpr std::string_view magics[] = {
      {"\x1F\x8B", 2}, {"\x1F\x9D", 2}, {"BZh", 3}, {"\xFD" "7zXZ\0", 6}, {"\x5D\0\0", 3},
      {"\x28\xB5\x2F\xFD", 4}, {"LZIP", 4}, {"\x89LZO", 4},
  };
  for (std::string_view m : magics)
    if (got >= m.size() && std::memcmp(b.data(), m.data(), m.size()) == 0) return true;
  return false;
}

std::string field_text(const unsigned char* field, std::size_t length) {
  const auto* p = reinterpret_cast<const char*>(field);
  return std::string(p, strnlen(p, length));
}

struct Pending {
  std::optional<std::uint64_t> size;
  std::optional<std::string> name;
  bool sparse = false;
  std::optional<std::string> sparse_name;  // the member's own name, in the newest sparse form
};

// "length key=value\n" records of a pax header.
bool read_pax(std::string_view data, Pending& pending, bool global) {
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 20) return false;
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return false;
    std::string_view record = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key.starts_with("GNU.sparse.")) pending.sparse = true;
    if (key == "size") {
      if (global || value.empty() || value.size() > 19) return false;
      std::uint64_t size = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      pending.size = size;
    }
    if (key == "path" && !global) pending.name = std::string(value);
    if (key == "GNU.sparse.name" && !global) pending.sparse_name = std::string(value);
  }
  return true;
}

}  // namespace

std::expected<TarListing, TarRefusal> list_plain_tar(const std::filesystem::path& archive) {
  // Non-blocking so that a FIFO cannot hold the import up.
  Reader in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.is_regular_file()) return not_tar();

  TarListing listing;
  Pending pending;
  for (bool first = true;; first = false) {
    Block b{};
    if (in.left() == 0) break;  // no end marker: tar takes the end of the file as one
    std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(in.left(), BLOCK));
    if (!in.read(b.data(), got)) return not_tar();
    // tar only unpacks a compressed stream when its start is no tar header.
    if (first && !(got == BLOCK && (has_magic(b) || is_old_format(b)) && checksum_ok(b)))
      return Refused(TarRefusal{is_compressed(b, got) ? TarRefusal::Kind::Compressed : TarRefusal::Kind::NotTar, {}});
    if (got < BLOCK) return not_tar();
    if (is_zero(b)) break;
    if (!checksum_ok(b)) return not_tar();  // tar would skip ahead and unpack what follows

    const char type = static_cast<char>(b[156]);
    auto size = number_field(b.data() + 124, 12);
    if (!size) return not_tar();
    std::string name = pending.name.value_or(field_text(b.data(), 100));
    if (!pending.name && std::memcmp(b.data() + 257, "ustar\0", 6) == 0 && b[345])
      name = field_text(b.data() + 345, 155) + "/" + name;

    switch (type) {
      case 'x':
      case 'g':
      case 'L':
      case 'K': {
        if (*size > MAX_META_BYTES) return not_tar();
        std::string data(static_cast<std::size_t>(*size), '\0');
        if (!in.read(data.data(), data.size()) || !in.skip(round_up(*size, BLOCK) - *size)) return not_tar();
        if (type == 'L') pending.name = data.substr(0, data.find('\0'));
        if ((type == 'x' || type == 'g') && !read_pax(data, pending, type == 'g')) return not_tar();
        continue;
      }
      case 'S': return Refused(TarRefusal{TarRefusal::Kind::Sparse, name});
      default: break;
    }
    if (pending.sparse) return Refused(TarRefusal{TarRefusal::Kind::Sparse, pending.sparse_name.value_or(name)});
    switch (type) {
      case '0':
      case '\0':
      case '7':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6': break;
      default: return not_tar();  // volume labels, multi-volume parts, dump folders: never in a package
    }
    const std::uint64_t data = pending.size.value_or(*size);
    const bool regular = (type == '0' || type == '\0' || type == '7') && !name.ends_with('/');
    // Only regular members carry data; tar might read anything else's as headers.
    if (!regular && data != 0) return not_tar();
    if (data > in.left() || !in.skip(round_up(data, BLOCK))) return not_tar();
    listing.members++;
    if (regular) listing.files++;
    listing.unpacked_bytes += round_up(data, DISK_BLOCK) + DISK_BLOCK;
    pending = Pending{};
  }
  return listing;
}

}  // namespace spindrel::library
