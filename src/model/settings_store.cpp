#include "model/settings_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "model/token_vault.h"

namespace spindrel {

namespace {

// Held around every read-modify-write cycle of the file; never destroyed, as
// pool threads may still be writing when the process ends.
std::mutex& cycle_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::string os_error_text(int code) { return std::strerror(code) + std::string(" (os error ") + std::to_string(code) + ")"; }

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Written beside the file and renamed over it, so readers see the old or the
// new file and never half of one. mkstemp makes it readable by the user only.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text) {
  std::string tmpl = path.string() + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail_with = [&](int code) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(os_error_text(code));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail_with(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(os_error_text(code));
  }
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(os_error_text(code));
  }
  return {};
}

struct Stored {
  Settings settings;
  std::optional<std::string> marker;       // the protected token as the file holds it
  std::optional<std::string> kept_marker;  // a marker that could not be resolved now
};

// The file's record with the token resolved. With `for_write`, a file that
// does not read is renamed aside first, so the defaults about to be written
// do not silently destroy the token, listening time and now-playing setup.
Stored read_stored(const std::filesystem::path& path, bool for_write) {
  Stored out;
  auto text = read_whole_file(path);
  if (!text) return out;
  auto settings = settings_from_json_text(*text);
  if (!settings) {
    if (for_write) {
      auto aside = path;
      aside += ".bad";
      if (std::rename(path.c_str(), aside.c_str()) == 0)
        std::fprintf(stderr, "[settings] %s does not read (%s); kept as %s\n", path.c_str(), settings.error().c_str(),
                     aside.c_str());
    }
    return out;
  }
  out.settings = std::move(*settings);
  if (out.settings.app_token && token_vault::is_marker(*out.settings.app_token)) {
    out.marker = out.settings.app_token;
    auto resolved = token_vault::resolve(*out.marker);
    out.settings.app_token = resolved.token;
    if (resolved.service_unavailable) out.kept_marker = out.marker;
  }
  return out;
}

std::string file_text(const Settings& s, const std::optional<std::string>& kept_marker) {
  Json token = nullptr;
  if (s.app_token) token = token_vault::protect(*s.app_token);
  else if (kept_marker) token = *kept_marker;
  return dump_pretty(settings_json(s, std::move(token)));
}

void merge_into(Settings& stored, const Settings& incoming) {
  if (!incoming.eq_bands.empty()) {
    stored.eq_bands = incoming.eq_bands;
    stored.eq_on = incoming.eq_on;
  }
  if (incoming.win_x) stored.win_x = incoming.win_x;
  if (incoming.win_y) stored.win_y = incoming.win_y;
  if (incoming.session) stored.session = incoming.session;
}

}  // namespace

std::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return *dir / "settings.json";
}

Settings load_settings_file(const AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return Settings{};
  return read_stored(*path, false).settings;
}

std::expected<std::string, std::string> settings_to_json(const Settings& settings) {
  return file_text(settings, std::nullopt);
}

std::expected<void, std::string> write_settings_merged(const AppHandle& app, const Settings& incoming) {
  std::lock_guard guard(cycle_lock());
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  Stored stored = read_stored(*path, true);
  merge_into(stored.settings, incoming);
  return replace_file(*path, file_text(stored.settings, stored.kept_marker));
}

std::expected<void, std::string> store_app_token(const AppHandle& app, std::optional<std::string> token) {
  std::lock_guard guard(cycle_lock());
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  Stored stored = read_stored(*path, true);
  stored.settings.app_token = std::move(token);
  const std::string text = file_text(stored.settings, std::nullopt);
  if (auto written = replace_file(*path, text); !written) return written;
  // The old item is dropped only once the file no longer names it.
  if (stored.marker && text.find(*stored.marker) == std::string::npos) token_vault::discard(*stored.marker);
  return {};
}

std::expected<void, std::string> update_settings_file(const AppHandle& app,
                                                      const std::function<void(Settings&)>& change) {
  std::lock_guard guard(cycle_lock());
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  Stored stored = read_stored(*path, true);
  const bool had_token = stored.settings.app_token.has_value();
  change(stored.settings);
  const bool token_untouched = !had_token && !stored.settings.app_token;
  return replace_file(*path, file_text(stored.settings, token_untouched ? stored.kept_marker : std::nullopt));
}

}  // namespace spindrel
