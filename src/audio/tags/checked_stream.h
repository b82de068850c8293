#pragma once
// The tag library's view of a file we write: every read and write goes
// through here and is checked, because the library's own file stream ignores
// failed writes (a full disk) and its save then still reports success.
#include <taglib/tiostream.h>

#include <optional>
#include <string>

namespace spindrel::tags {

class CheckedStream : public TagLib::IOStream {
 public:
  // The descriptor stays the caller's; `name` is only reported.
  CheckedStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // The first read or write that failed, as the system's error number.
  std::optional<int> failure() const { return failure_; }

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return false; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override;
  void truncate(long length) override;

 private:
  bool write_at(long offset, const char* data, std::size_t size);
  std::size_t read_at(long offset, char* data, std::size_t size);
  // Moves [from, end of file) by `by` bytes (either way); the file's end is
  // not adjusted.
  bool move_tail(long from, long by);
  void fail(int error_number);

  int fd_;
  std::string name_;
  long position_ = 0;
  std::optional<int> failure_;
};

}  // namespace spindrel::tags
