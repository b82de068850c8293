/*
 * Fetches the update feed, downloads installers and starts a program anew. download_installer
 * works in a fixed order: address and key checks, size probe, signature, installer into a
 * temporary file, verification, and last the rename to its final name. While curl writes, a
 * mutex-guarded record tells read_update_progress which file is growing; the download that started
 * last owns that record.
 */
#include "online/update.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>

#include "online/curl.h"
#include "online/signature.h"
#include "online/text.h"
#include "online/web_client.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mapped_file.h"

namespace spindrel::online {

namespace {

using namespace std::chrono_literals;

// Redirects may only lead to https addresses.
constexpr const char* HTTPS_REDIRECTS[] = {"--proto-redir", "=https"};

// The exit status curl uses when a file exceeds --max-filesize.
constexpr int CURL_FILESIZE_EXCEEDED = 63;

// A set `path` means a transfer is being shown; every access to the fields holds `mutex`.
struct DownloadProgress {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
  std::uint64_t total = 0;
  std::uint64_t owner = 0;  // which download set the record
  std::uint64_t next_owner = 0;
};

// Used by pool threads that may still run at exit: never destroyed.
DownloadProgress& progress() {
  static auto* record = new DownloadProgress;
  return *record;
}

// The whole text must be a number: " +42 " gives 42, while "12a", "++5" and a value past 64 bits
// give nothing. The plus sign is removed by hand because from_chars does not accept one.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

UpdateSite default_update_site() { return {default_web_base(), SPINDREL_UPDATE_PUBLIC_KEY}; }

std::expected<std::string, std::string> fetch_update_feed(const UpdateSite& site) {
  auto run = run_curl({{"-fsL", HTTPS_REDIRECTS[0], HTTPS_REDIRECTS[1], "--max-time", "60", site.base + "/dl/latest.json"},
                       std::nullopt,
                       60s});
  // "curl: " says curl could not be started; a reply too large is the service's doing.
  if (!run && run.error() == REPLY_TOO_LARGE_TEXT) return std::unexpected(run.error());
  if (!run) return std::unexpected("curl: " + run.error());
  // With -f curl exits non-zero on an HTTP error status, so an error page is not returned as the
  // feed.
  if (!run->success()) return std::unexpected(std::string("update feed unreachable"));
  if (auto bad = utf8_error(run->out)) return std::unexpected(*bad);
  return std::move(run->out);
}

// Uses the same blank test as verify_ed25519, so a key refused there as missing is refused here
// before the download.
bool update_installable(const UpdateSite& site) { return !trim_white_space(site.public_key).empty(); }

// The added slash matters: without it, a longer host name that merely begins with the base's text
// would match too.
bool update_url_allowed(const UpdateSite& site, std::string_view url) {
  return url.starts_with(site.base + "/");
}

// Takes what follows the last slash, so the name cannot lead out of the download folder;
// "dl/app.bin" gives "app.bin" and "dl/" the fallback. Without a slash, npos + 1 wraps to 0 and
// the whole text is used.
std::string installer_file_name(std::string_view url) {
  std::string_view name = url.substr(url.rfind('/') + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return "spindrel-update";
  return std::string(name);
}

// The probe follows redirects, so headers of several responses may arrive in one text. The last
// readable length wins: 0 from a redirect and then 5000 from the file give 5000. The carriage
// return at a line's end is trimmed by parse_u64.
std::uint64_t content_length_from_headers(std::string_view headers) {
  std::uint64_t length = 0;
  while (!headers.empty()) {
    std::size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 1);
    if (line.size() < 15 || !starts_with_ascii_ci(line, "content-length:")) continue;
    std::string_view value = line.substr(15);
    value = value.substr(0, value.find(':'));
    if (auto number = parse_u64(value)) length = *number;
  }
  return length;
}

std::expected<std::filesystem::path, std::string> download_installer(const UpdateSite& site,
                                                                     const std::string& url) {
  if (!update_url_allowed(site, url)) return std::unexpected(std::string("invalid update url"));
  auto home = platform::home_dir();
  if (!home) return std::unexpected(std::string("no home"));
  // Refused before anything is fetched: an installer that cannot be checked is never opened.
  if (!update_installable(site))
    return std::unexpected(std::string("this build has no key to verify updates; the installer was not downloaded"));

  std::filesystem::path dir = *home / "Downloads";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string name = installer_file_name(url);
  std::filesystem::path target = dir / name;

  std::uint64_t total = 0;
  auto probe = run_curl({{"-sIL", HTTPS_REDIRECTS[0], HTTPS_REDIRECTS[1], "--max-time", "30", url}, std::nullopt, 30s});
  // The size only serves the progress display, so a failed probe leaves the total at 0 and the
  // download goes on.
  if (probe && !utf8_error(probe->out)) total = content_length_from_headers(probe->out);

  // Fetched before the installer, so a missing signature ends the attempt without the large
  // transfer.
  auto signature = run_curl({{"-fsL", HTTPS_REDIRECTS[0], HTTPS_REDIRECTS[1], "--max-time", "60", url + ".sig"},
                             std::nullopt,
                             60s});
  if (!signature) return std::unexpected("curl: " + signature.error());
  if (!signature->success() || signature->out.empty())
    return std::unexpected(std::string("the installer's signature could not be downloaded; the installer was not opened"));

  // A file of our own beside the target, so a second download never writes
  // into or deletes this one's file; it goes unless renamed into place.
  auto part_file = platform::TempFile::beside(target, "-");
  if (!part_file) return std::unexpected(platform::os_error_text(part_file.error()));
  const std::filesystem::path* part = &part_file->path();

  std::uint64_t me;
  {
    DownloadProgress& p = progress();
    std::lock_guard lock(p.mutex);
    // Numbers start at 1, so the initial owner of 0 belongs to no download.
    me = ++p.next_owner;
    p.owner = me;
    p.path = *part;
    p.total = total;
  }
  // curl refuses a larger declared size at once, and the system stops its
  // writes at the bound whatever the server sends.
  auto run = run_curl({.args = {"-fL", HTTPS_REDIRECTS[0], HTTPS_REDIRECTS[1], "--max-filesize",
                                std::to_string(site.max_installer), "--max-time", "3600", "-o", part->string(), url},
                       .stdin_data = std::nullopt,
                       .limit = 3600s,
                       .max_file_size = site.max_installer});
  {
    DownloadProgress& p = progress();
    std::lock_guard lock(p.mutex);
    // If download 2 started while download 1 was running, the owner is 2 and the end of download 1
    // leaves the record alone. Clearing it before verification and the rename also means progress
    // reads as absent during those steps.
    if (p.owner == me) p.path.reset(), p.total = 0;
  }

  if (!run) return std::unexpected("curl: " + run.error());
  if (!run->success()) {
    std::error_code size_ec;
    // Two signs of the same bound: curl's own status for a size it refuses, and a file that has
    // grown to the limit when the system stopped the writes and curl ended with another status.
    if (run->exit_status == CURL_FILESIZE_EXCEEDED || std::filesystem::file_size(*part, size_ec) >= site.max_installer)
      return std::unexpected(installer_too_large_text(site.max_installer));
    return std::unexpected("download failed");
  }

  // Checked through a mapping rather than a copy in memory: an installer
  // may be hundreds of megabytes.
  auto data = platform::MappedFile::open(*part);
  if (!data) return std::unexpected("download failed");
  auto verified = data->read_once([&](std::string_view bytes) {
    return verify_ed25519(site.public_key, bytes, signature->out);
  });
  if (!verified) return std::unexpected(verified.error() + "; the installer was not opened");

  // Reached only with a verified file; up to here the target name is untouched, so an earlier
  // failure leaves an existing file of that name as it was.
  if (auto replaceable = platform::check_replaceable(target); !replaceable)
    return std::unexpected(replaceable.error());
  if (auto placed = part_file->rename_over(target); !placed)
    return std::unexpected(platform::os_error_text(placed.error()));
  return target;
}

// Whole multiples of a GiB are shown in GiB, others in MiB rounded down: 2147483648 gives "2 GiB"
// and 1610612736 gives "1536 MiB".
std::string installer_too_large_text(std::uint64_t bound) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20, GIB = std::uint64_t{1} << 30;
  const std::string size = bound % GIB == 0 ? std::to_string(bound / GIB) + " GiB" : std::to_string(bound / MIB) + " MiB";
  return "the installer is larger than " + size + "; it was not downloaded";
}

// The bytes received so far are the temporary file's size on disk; if that cannot be read, they
// count as 0 and the total is still returned.
std::optional<UpdateProgress> read_update_progress() {
  DownloadProgress& p = progress();
  std::lock_guard lock(p.mutex);
  if (!p.path) return std::nullopt;
  std::error_code ec;
  auto size = std::filesystem::file_size(*p.path, ec);
  return UpdateProgress{ec ? 0 : static_cast<std::uint64_t>(size), p.total};
}

// On Linux the link's text gains " (deleted)" once the running program's file has been removed or
// replaced. That path does not exist, so the fixed install path is used.
std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && std::filesystem::exists(path, ec)) return path;
  return "/usr/bin/spindrel-player";
}

// The program is started directly with no shell, so spaces in its path need no quoting.
std::expected<void, std::string> relaunch(const std::filesystem::path& program) {
  std::string text = program.string();
  const char* argv[] = {text.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
  if (!child) {
    // Copied into a string before g_clear_error frees the original message.
    std::string message = error ? error->message : "cannot start " + text;
    g_clear_error(&error);
    return std::unexpected("relaunch: " + message);
  }
  // Drops only the handle; the started process keeps running.
  g_object_unref(child);
  return {};
}

}  // namespace spindrel::online
