/*
 * Draws random bytes in one OpenSSL call, then writes each as two digits, high half first: 0xA7
 * becomes a7.
 */
#include "platform/random.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace spindrel::platform {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // Any result but 1 means raw was not filled.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random source");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char b : raw) {
    text += HEX[b >> 4];
    text += HEX[b & 0x0F];
  }
  return text;
}

}  // namespace spindrel::platform
