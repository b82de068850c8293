#pragma once
// Downloading a cover image found by the cover search, through curl.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace spindrel {

inline constexpr std::size_t max_cover_download_bytes = 8'000'000;

// curl's arguments: silent, follows redirects but only to https, no URL
// globbing, 15 s in all, 8,000,000 bytes at most.
std::vector<std::string> cover_curl_arguments(const std::string& url);

// What the downloaded bytes become: a JPEG or PNG data URI, "empty image"
// for fewer than 100 bytes, or "unsupported image format".
std::expected<std::string, std::string> cover_data_uri_from_download(std::string_view bytes);

// "bad url" unless the URL is https; "curl unavailable: ..." when curl cannot
// be started. A download that fails, is refused or grows past the limit
// (even without an announced size) yields no bytes.
std::expected<std::string, std::string> fetch_cover_data_uri(const std::string& url);

}  // namespace spindrel
