#include "audio/tags/cover_download.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/tags/data_uri.h"

namespace spindrel {

namespace {

// curl stops itself after 15 s; this only guards against a curl that hangs.
constexpr auto curl_watchdog = std::chrono::seconds(30);

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Runs curl and keeps at most limit + 1 bytes of its output; a child that
// sends more is ended. Fails only when curl cannot be started.
std::expected<std::string, std::string> run_curl_capped(const std::vector<std::string>& args, std::size_t limit) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GPtr<GSubprocessLauncher> launcher(
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  g_subprocess_launcher_set_stdin_file_path(launcher.get(), "/dev/null");
  GError* error = nullptr;
  GPtr<GSubprocess> child(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
  if (!child) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(text);
  }

  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished_cv.wait_for(lock, curl_watchdog, [&] { return finished; })) g_subprocess_force_exit(child.get());
  });

  std::string out;
  GInputStream* stream = g_subprocess_get_stdout_pipe(child.get());
  char buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      g_subprocess_force_exit(child.get());
      break;
    }
  }
  g_subprocess_wait(child.get(), nullptr, nullptr);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  finished_cv.notify_one();
  watchdog.join();
  return out;
}

}  // namespace

std::vector<std::string> cover_curl_arguments(const std::string& url) {
  // "-q" first: the user's ~/.curlrc must not change where or how this goes.
  return {"curl", "-q", "-sL", "--max-time", "15", "--max-filesize", std::to_string(max_cover_download_bytes),
          "-g", "--proto-redir", "=https", url};
}

std::expected<std::string, std::string> cover_data_uri_from_download(std::string_view bytes) {
  if (bytes.size() < 100) return std::unexpected(std::string("empty image"));
  std::string_view mime;
  if (bytes.starts_with("\xFF\xD8")) mime = "image/jpeg";
  else if (bytes.starts_with("\x89PNG")) mime = "image/png";
  else return std::unexpected(std::string("unsupported image format"));
  return make_data_uri(mime, bytes);
}

std::expected<std::string, std::string> fetch_cover_data_uri(const std::string& url) {
  if (!url.starts_with("https://")) return std::unexpected(std::string("bad url"));
  auto out = run_curl_capped(cover_curl_arguments(url), max_cover_download_bytes);
  if (!out) return std::unexpected("curl unavailable: " + out.error());
  // Past the limit the download counts as refused, as curl itself refuses an
  // announced size over it.
  if (out->size() > max_cover_download_bytes) return std::unexpected(std::string("empty image"));
  return cover_data_uri_from_download(*out);
}

}  // namespace spindrel
