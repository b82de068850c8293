#include "nowplaying/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "nowplaying/record.h"

namespace spindrel {

namespace {

bool write_all(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

void write_file_atomic(WriteCache& cache, const std::filesystem::path& path, std::string_view bytes) {
  std::uint64_t hash = fnv1a64(bytes);
  auto key = path.string();
  if (auto it = cache.find(key); it != cache.end() && it->second == hash) return;
  auto tmp = path;
  tmp.replace_extension("tmp");
  if (!write_all(tmp, bytes)) return;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return;
  }
  cache[key] = hash;
}

}  // namespace spindrel
