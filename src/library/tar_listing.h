#pragma once
// Reading the member headers of a tar archive without unpacking it, so that
// a package from someone else can be refused before anything of it lands on
// the disk. Strict on purpose: whatever this reader cannot account for is
// refused, so that tar never unpacks more than was counted here.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace spindrel::library {

struct TarListing {
  std::size_t members = 0;
  std::size_t files = 0;  // the regular members among them
  // Room the members take once unpacked, each rounded up to whole 4 KiB
  // blocks with one more block for its directory entry and inode.
  std::uint64_t unpacked_bytes = 0;
};

struct TarRefusal {
  enum class Kind {
    NotTar,      // unreadable, not a file, damaged headers, or member kinds a package never holds
    Compressed,  // a compressed stream that tar would unpack on the fly
    Sparse,      // a member whose unpacked size is not backed by data in the archive
  };
  Kind kind;
  std::string member;  // the sparse member's name
};

// The members of an uncompressed tar archive (GNU, POSIX ustar, pax, or the
// old format without magic).
std::expected<TarListing, TarRefusal> list_plain_tar(const std::filesystem::path& archive);

}  // namespace spindrel::library
