/*
 * Gives the tag library a cursor-based view of a descriptor the caller owns, and remembers the
 * first system error. Reads and writes end in read_at and write_at, which repeat partial transfers
 * until the request is met; insert and removeBlock shift the file's tail with move_tail and adjust
 * its size around that. Once failure_ is set, write_at and truncate do nothing, while reads still
 * run. The editing methods return no result, so whoever saves must look at failure() afterwards.
 */
#include "audio/tags/checked_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace spindrel::tags {

namespace {
constexpr std::size_t CHUNK = std::size_t{1} << 20;
}

void CheckedStream::fail(int error_number) {
  if (!failure_) failure_ = error_number;
}

std::size_t CheckedStream::read_at(long offset, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // The explicit offset leaves the descriptor's own file position alone, so position_ is the one
    // cursor that counts here.
    ssize_t n = ::pread(fd_, data + done, size - done, offset + static_cast<long>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(errno);
      break;
    }
    // Zero means end of file, not an error: the caller sees a count below size and failure_ stays
    // unset.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool CheckedStream::write_at(long offset, const char* data, std::size_t size) {
  // After one failure nothing more is written: the file is given up anyway.
  if (failure_) return false;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, data + done, size - done, offset + static_cast<long>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

TagLib::ByteVector CheckedStream::readBlock(unsigned long length) {
  const long size = this->length();
  if (length == 0 || position_ >= size) return {};
  // A damaged size field may ask for far more than the file holds.
  const auto wanted = static_cast<std::size_t>(std::min<unsigned long>(length, static_cast<unsigned long>(size - position_)));
  TagLib::ByteVector block(static_cast<unsigned>(wanted), '\0');
  std::size_t got = read_at(position_, block.data(), wanted);
  // The read can end early, so the block is cut to what arrived and position_ advances by the same
  // count.
  block.resize(static_cast<unsigned>(got));
  position_ += static_cast<long>(got);
  return block;
}

void CheckedStream::writeBlock(const TagLib::ByteVector& data) {
  if (write_at(position_, data.data(), data.size())) position_ += static_cast<long>(data.size());
}

bool CheckedStream::move_tail(long from, long by) {
  const long end = length();
  if (from >= end || by == 0) return true;
  std::vector<char> buffer(CHUNK);
  if (by > 0) {
    // Moving up: from the end down, so nothing is overwritten before it is read.
    for (long chunk_end = end; chunk_end > from;) {
      // With from 100 and end 2,500,000 the chunks start at 1,451,424, then 402,848, then 100,
      // where max() shortens the last one.
      const long chunk_start = std::max(from, chunk_end - static_cast<long>(CHUNK));
      const auto size = static_cast<std::size_t>(chunk_end - chunk_start);
      if (read_at(chunk_start, buffer.data(), size) != size) return false;
      if (!write_at(chunk_start + by, buffer.data(), size)) return false;
      chunk_end = chunk_start;
    }
  } else {
    // Moving down goes in ascending order: each write lands below its chunk, on bytes already
    // copied or being dropped.
    for (long chunk_start = from; chunk_start < end;) {
      const auto size = static_cast<std::size_t>(std::min<long>(static_cast<long>(CHUNK), end - chunk_start));
      if (read_at(chunk_start, buffer.data(), size) != size) return false;
      if (!write_at(chunk_start + by, buffer.data(), size)) return false;
      chunk_start += static_cast<long>(size);
    }
  }
  return true;
}

void CheckedStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  const long at = static_cast<long>(start);
  // Replacing 10 bytes at 0 by 4 gives -6: the tail at 10 moves to 4. Replacing them by 16 gives 6
  // and moves it to 16.
  const long grow = static_cast<long>(data.size()) - static_cast<long>(replace);
  if (grow < 0) {
    if (!move_tail(at + static_cast<long>(replace), grow)) return;
    // Must follow the move: cutting first would lose tail bytes that had not been copied yet.
    truncate(length() + grow);
  } else if (grow > 0) {
    if (!move_tail(at + static_cast<long>(replace), grow)) return;
  }
  write_at(at, data.data(), data.size());
  position_ = at + static_cast<long>(data.size());
}

void CheckedStream::removeBlock(unsigned long start, unsigned long length) {
  if (length == 0) return;
  const long at = static_cast<long>(start);
  const long end = this->length();
  if (at >= end) return;
  const long removed = std::min<long>(static_cast<long>(length), end - at);
  if (!move_tail(at + removed, -removed)) return;
  truncate(end - removed);
}

void CheckedStream::seek(long offset, Position p) {
  switch (p) {
    case Beginning: position_ = offset; break;
    case Current: position_ += offset; break;
    case End: position_ = length() + offset; break;
  }
  // A position before the start becomes 0; one past the end is kept, and readBlock then returns an
  // empty block.
  position_ = std::max(position_, 0L);
}

long CheckedStream::length() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    fail(errno);
    return 0;
  }
  return static_cast<long>(st.st_size);
}

void CheckedStream::truncate(long length) {
  if (failure_) return;
  while (::ftruncate(fd_, length) != 0) {
    if (errno == EINTR) continue;
    fail(errno);
    return;
  }
}

}  // namespace spindrel::tags
