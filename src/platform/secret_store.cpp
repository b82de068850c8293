#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "platform/folders.h"

namespace spindrel::platform {

namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "dir.azavovizizavav.adi.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

std::string error_text(GError* error) {
  return error && error->message ? std::string(error->message) : std::string("Secret Service error");
}

}  // namespace

std::expected<void, std::string> secret_store(const std::string& item, const std::string& secret,
                                              const std::string& label) {
  GError* raw = nullptr;
  gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                           nullptr, &raw, "application", APP_IDENTIFIER, "item", item.c_str(),
                                           nullptr);
  ErrorPtr error(raw);
  if (!ok || error) return std::unexpected(error_text(error.get()));
  return {};
}

std::expected<std::optional<std::string>, std::string> secret_lookup(const std::string& item) {
  GError* raw = nullptr;
  PasswordPtr value(secret_password_lookup_sync(token_schema(), nullptr, &raw, "application", APP_IDENTIFIER, "item",
                                                item.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(error_text(error.get()));
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(std::string(value.get()));
}

std::expected<void, std::string> secret_clear(const std::string& item) {
  GError* raw = nullptr;
  secret_password_clear_sync(token_schema(), nullptr, &raw, "application", APP_IDENTIFIER, "item", item.c_str(),
                             nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(error_text(error.get()));
  return {};
}

}  // namespace spindrel::platform
