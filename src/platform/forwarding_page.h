#pragma once
// A local page that sends the browser on to an address. Handing the browser
// this page's path instead of the address keeps the address off the browser's
// command line, which every local user can read; the page itself lives in a
// folder of this user's alone ($XDG_RUNTIME_DIR) and goes with the object.
#include <expected>
#include <filesystem>
#include <string>

namespace spindrel::platform {

class ForwardingPage {
 public:
  static std::expected<ForwardingPage, std::string> create(const std::string& address);

  ForwardingPage(ForwardingPage&& other) noexcept;
  ForwardingPage& operator=(ForwardingPage&& other) noexcept;
  ~ForwardingPage();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ForwardingPage(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

// The page's text: an immediate refresh to `address`, and a link for a browser
// that does not follow it.
std::string forwarding_page_html(const std::string& address);

}  // namespace spindrel::platform
