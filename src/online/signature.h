#pragma once
// Ed25519 signature check of a downloaded installer.
#include <expected>
#include <string>
#include <string_view>

namespace spindrel::online {

// `public_key` is base64 of the raw 32-byte key (or of its DER
// SubjectPublicKeyInfo); `signature` the raw 64 bytes or their base64 text.
// Fails with a text saying why the data cannot be trusted.
std::expected<void, std::string> verify_ed25519(std::string_view public_key, std::string_view data,
                                                std::string_view signature);

}  // namespace spindrel::online
