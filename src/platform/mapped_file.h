#pragma once
// A file mapped read-only, for one pass over more data than should be copied
// into memory (a downloaded installer checked against its signature).
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace spindrel::platform {

class MappedFile {
 public:
  // Opens a regular file and maps it whole; fails with the system's text.
  static std::expected<MappedFile, std::string> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();

  // Runs `pass` over the file's bytes, which it reads once from start to end.
  // The pages it has read are handed back as it goes, so the process never
  // holds more than a few megabytes of the file at a time, however large.
  template <typename Pass>
  auto read_once(Pass&& pass) const {
    ReleaseBehind releasing(*this);
    return pass(bytes());
  }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

  // While it lives, a thread of its own keeps dropping the mapping's pages;
  // they come back from the page cache on the next read.
  class ReleaseBehind {
   public:
    explicit ReleaseBehind(const MappedFile& file);
    ~ReleaseBehind();
    ReleaseBehind(const ReleaseBehind&) = delete;
    ReleaseBehind& operator=(const ReleaseBehind&) = delete;

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace spindrel::platform
