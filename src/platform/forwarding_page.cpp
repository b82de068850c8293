/*
 * Writes a small redirecting HTML page into a fresh private folder and deletes both when the
 * owning object goes. Creation picks a base folder, makes a uniquely named folder in it, then
 * writes the escaped page there. The object's path is the only record of what to delete, and an
 * empty path means it owns nothing. The object must therefore outlive the browser's reading of the
 * page.
 */
#include "platform/forwarding_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/html_text.h"

namespace spindrel::platform {

namespace {

// The user's runtime folder, private by its definition; without one the cache
// folder, which holds only the user's own files.
std::filesystem::path private_base() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && *runtime == '/' && std::filesystem::is_directory(runtime, ec)) return runtime;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return cache;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".cache";
}

// Gives an empty string on success, else the error text. A write may take only part of the text,
// so the rest is sent in further rounds.
std::string write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error_text(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string forwarding_page_html(const std::string& address) {
  // Escaped once for both attributes: "?a=1&b=2" becomes "?a=1&amp;b=2", and a quote cannot end
  // the attribute early.
  const std::string target = escape_html(address);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\"><title>Spindrel Player</title></head>"
         "<body style=\"font-family:system-ui;background:#0a0a0c;color:#e8e2d6;text-align:center;padding:64px\">"
         "<p><a style=\"color:#ffab2e\" href=\"" + target + "\">Spindrel Player</a></p></body></html>";
}

std::expected<ForwardingPage, std::string> ForwardingPage::create(const std::string& address) {
  const std::filesystem::path base = private_base();
  std::error_code ec;
  // The error is not looked at here: if the base is still missing, mkdtemp fails and reports it.
  std::filesystem::create_directories(base, ec);
  // mkdtemp makes the folder 0700; the page is 0600 whatever the umask.
  std::string folder = (base / "spindrel-login-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return std::unexpected(os_error_text(errno));
  // Takes ownership before the file exists, so each failure return below also removes the folder.
  ForwardingPage page(std::filesystem::path(folder) / "login.html");
  OwnedFd fd(::open(page.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(os_error_text(errno));
  if (auto failed = write_all(fd.get(), forwarding_page_html(address)); !failed.empty())
    return std::unexpected(failed);
  return page;
}

// The source is cleared explicitly, since a moved-from path need not be empty and its destructor
// would delete the page.
ForwardingPage::ForwardingPage(ForwardingPage&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ForwardingPage& ForwardingPage::operator=(ForwardingPage&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

ForwardingPage::~ForwardingPage() { remove(); }

void ForwardingPage::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  // The page goes first, because this call removes a folder only when it is empty.
  std::filesystem::remove(path_.parent_path(), ec);
  path_.clear();
}

}  // namespace spindrel::platform
