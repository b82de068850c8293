/*
 * Supplies the default folder answer, which a shell may override.
 */
#include "platform/app_handle.h"

#include "platform/folders.h"

namespace spindrel {

std::expected<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  return platform::app_data_dir();
}

}  // namespace spindrel
