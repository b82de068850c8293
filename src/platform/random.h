#pragma once
// Unguessable values (login states, the pages' bridge keys) from the system's
// cryptographic random source.
#include <cstddef>
#include <string>

namespace spindrel::platform {

// `bytes` random bytes as lower-case hexadecimal; throws std::runtime_error
// when the random source fails.
std::string random_hex(std::size_t bytes);

}  // namespace spindrel::platform
