#pragma once
// Tests that need a file system of their own (a nearly full disk, a folder
// that takes no new files) run again as a child in a private mount namespace,
// where their mounts are seen by no one else and vanish with the child.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace spindrel::testing {

// Use as the test's fixture and start the body with
//     if (!in_private_mounts()) return;
// Outside, SetUp runs the same test as a child in a private mount namespace
// (unshare -m; as root) and takes over its failures or its skip; inside,
// in_private_mounts() is true and the body runs.
class PrivateMounts : public ::testing::Test {
 protected:
  void SetUp() override;
  bool in_private_mounts() const { return inside_; }

 private:
  bool inside_ = false;
};

// A tmpfs of `bytes` mounted on `folder` (created) until the object goes.
class SmallDisk {
 public:
  static std::expected<SmallDisk, std::string> mount(const std::filesystem::path& folder, std::uint64_t bytes);
  SmallDisk(SmallDisk&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
  SmallDisk& operator=(SmallDisk&&) = delete;
  ~SmallDisk();

  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t free_bytes() const;
  // Fills the disk with a file of its own (".filler" in its top folder) so
  // that exactly `bytes` stay free (a whole number of pages).
  std::expected<void, std::string> leave_free(std::uint64_t bytes);

 private:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// Makes `folder` take no new files (a read-only bind mount of itself) while
// `file` in it stays writable (a writable bind mount of the file over itself).
std::expected<void, std::string> freeze_folder_but(const std::filesystem::path& folder,
                                                   const std::filesystem::path& file);

}  // namespace spindrel::testing
