/*
 * Checks an Ed25519 signature over a block of bytes with OpenSSL. verify_ed25519 rules out a blank
 * key, loads the key, brings the signature to 64 raw bytes and only then runs the check. The
 * separate error texts show which step ended it.
 */
#include "online/signature.h"

#include <glib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

#include "online/text.h"

namespace spindrel::online {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The alphabet is checked first because GLib's decoder skips unknown characters instead of
// failing. Line breaks are let through, so wrapped text decodes.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string copy(trim_white_space(text));
  if (copy.empty()) return std::nullopt;
  for (char c : copy) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=' || c == '\n' || c == '\r';
    if (!ok) return std::nullopt;
  }
  gsize size = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(copy.c_str(), &size), g_free);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.get()), size);
}

PKey load_public_key(std::string_view text) {
  PKey none(nullptr, EVP_PKEY_free);
  auto raw = base64_decode(text);
  if (!raw) return none;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  // The length picks the format: an Ed25519 key in DER form takes 44 bytes, so 32 means the raw
  // key.
  if (raw->size() == 32) return PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, 32), EVP_PKEY_free);
  PKey key(d2i_PUBKEY(nullptr, &bytes, static_cast<long>(raw->size())), EVP_PKEY_free);
  // DER can hold other kinds of key, such as RSA, so the type must be tested.
  if (key && EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519) return key;
  return none;
}

}  // namespace

std::expected<void, std::string> verify_ed25519(std::string_view public_key, std::string_view data,
                                                std::string_view signature) {
  if (trim_white_space(public_key).empty())
    return std::unexpected(std::string("this build has no key to verify updates; the installer was not opened"));
  PKey key = load_public_key(public_key);
  if (!key) return std::unexpected(std::string("the update key of this build is not an Ed25519 key"));

  std::string sig(signature);
  // Base64 of 64 bytes is 88 characters with padding, so it is not mistaken for a raw signature.
  if (sig.size() != 64) {
    auto decoded = base64_decode(signature);
    if (!decoded || decoded->size() != 64) return std::unexpected(std::string("installer signature is malformed"));
    sig = std::move(*decoded);
  }

  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL rejects a named
  // one.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return std::unexpected(std::string("installer signature cannot be checked"));
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Only 1 means a match; errors may be negative, so a plain truth test would accept them.
  if (ok != 1) return std::unexpected(std::string("installer signature is not valid"));
  return {};
}

}  // namespace spindrel::online
