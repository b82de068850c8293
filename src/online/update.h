#pragma once
// Update check, installer download with progress, and restarting the program.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/replies.h"

namespace spindrel::online {

inline constexpr const char* APP_VERSION = "0.10.3";

// Far above any installer of the program.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = std::uint64_t{1} << 30;

// Where updates come from and the key their installers are signed with.
struct UpdateSite {
  std::string base;        // the web service's own address, no trailing slash
  std::string public_key;  // Ed25519, base64; empty: no installer can be trusted
  std::uint64_t max_installer = MAX_INSTALLER_BYTES;  // a larger download is stopped and refused
};

// The build's update site (never the SPINDREL_WEB_BASE override).
UpdateSite default_update_site();

// Whether installers from this site can be checked, so offered at all: a
// build without the publisher's key refuses every download.
bool update_installable(const UpdateSite& site);

// The feed's text, unparsed; "curl: {}", "update feed unreachable" or a UTF-8 error.
std::expected<std::string, std::string> fetch_update_feed(const UpdateSite& site);

// True when `url` lies under the site's origin (base + "/").
bool update_url_allowed(const UpdateSite& site, std::string_view url);

// The text after the URL's last "/", or "spindrel-update" when that is no
// plain file name.
std::string installer_file_name(std::string_view url);

// The last valid Content-Length of curl's "-sIL" output, 0 without one.
std::uint64_t content_length_from_headers(std::string_view headers);

// Downloads the installer into the Downloads folder and checks its signature
// ("<url>.sig"); the path of the verified file, ready to be opened. A
// download past the site's bound is stopped and refused with
// installer_too_large_text.
std::expected<std::filesystem::path, std::string> download_installer(const UpdateSite& site,
                                                                     const std::string& url);

// "the installer is larger than 1 GiB; it was not downloaded", for the bound given.
std::string installer_too_large_text(std::uint64_t bound);

// The running download's progress; none when no download is recorded.
std::optional<UpdateProgress> read_update_progress();

// The program's own executable, else the installed path.
std::filesystem::path own_executable();

// Starts `program` without arguments and without waiting; "relaunch: {}" on failure.
std::expected<void, std::string> relaunch(const std::filesystem::path& program);

}  // namespace spindrel::online
