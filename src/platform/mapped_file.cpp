#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/files.h"

namespace spindrel::platform {

namespace {

// Between two drops the pass reads a few megabytes at most.
constexpr auto DROP_EVERY = std::chrono::milliseconds(5);

}  // namespace

std::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error_text(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return MappedFile(nullptr, 0);  // nothing to map
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
  if (data == MAP_FAILED) return std::unexpected(os_error_text(errno));
  ::madvise(data, size, MADV_SEQUENTIAL);
  return MappedFile(data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

struct MappedFile::ReleaseBehind::State {
  std::mutex mutex;
  std::condition_variable stop_cv;
  bool stop = false;
  std::thread dropper;
};

// The mapping is read-only and private, so a dropped page holds nothing of
// ours: the next read maps the same page-cache page again.
MappedFile::ReleaseBehind::ReleaseBehind(const MappedFile& file) : state_(std::make_unique<State>()) {
  if (!file.data_) return;
  state_->dropper = std::thread([state = state_.get(), data = file.data_, size = file.size_] {
    std::unique_lock lock(state->mutex);
    while (!state->stop_cv.wait_for(lock, DROP_EVERY, [&] { return state->stop; }))
      ::madvise(data, size, MADV_DONTNEED);
  });
}

MappedFile::ReleaseBehind::~ReleaseBehind() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->stop_cv.notify_one();
  if (state_->dropper.joinable()) state_->dropper.join();
}

}  // namespace spindrel::platform
