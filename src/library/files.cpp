/*
 * Reads a file within the given size limit and rejects bytes that are not UTF-8; a failed read
 * passes through unchanged.
 */
#include "library/files.h"

#include "library/names.h"
#include "platform/files.h"

namespace spindrel::library {

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto content = platform::read_file(path, limit);
  if (content && !is_valid_utf8(*content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return content;
}

}  // namespace spindrel::library
