#include "audio/tags/cover_download.h"

#include <chrono>

#include "audio/tags/data_uri.h"
#include "platform/process.h"

namespace spindrel {

namespace {

// curl stops itself after 15 s; this only guards against a curl that hangs.
constexpr auto curl_watchdog = std::chrono::seconds(30);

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
  platform::ProcessSpec spec{cover_curl_arguments(url)};
  spec.timeout = curl_watchdog;
  spec.max_output = max_cover_download_bytes;
  auto run = platform::run_process(spec);
  if (!run) return std::unexpected("curl unavailable: " + run.error());
  // Past the limit the download counts as refused, as curl itself refuses an
  // announced size over it.
  if (run->output_over_limit) return std::unexpected(std::string("empty image"));
  return cover_data_uri_from_download(run->out);
}

}  // namespace spindrel
