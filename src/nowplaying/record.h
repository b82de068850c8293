#pragma once
// The now-playing record that the text files, the HTTP API and the event
// stream publish, and the picture form the HTTP server serves.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/pictures.h"
#include "model/json_reader.h"

namespace spindrel {

struct NowPlaying {
  bool playing = false;
  std::string title;
  std::string artist;
  std::string album;
  std::string album_artist;
  std::optional<std::uint32_t> track_number;
  std::optional<std::uint32_t> year;
  std::uint64_t duration_ms = 0;
  std::uint64_t position_ms = 0;
  std::optional<std::string> cover_url;
  std::optional<std::string> background_url;
  std::string file_path;
  std::string updated_at;

  bool operator==(const NowPlaying&) const = default;
};

struct EmbeddedImage {
  std::string bytes;
  std::string mime;
  std::uint64_t hash = 0;
};

// Written only; the reader comes with the spec.
const json_read::RecordSpec<NowPlaying>& record_spec(std::type_identity<NowPlaying>);

// Compact JSON with the camelCase keys in their fixed order.
std::string now_playing_json(const NowPlaying& record);

// Control characters, spaces and C1 controls collapse to single spaces;
// leading and trailing ones are dropped.
std::string clean_output_text(std::string_view text);

EmbeddedImage image_from_picture(const Picture& picture);

std::uint64_t fnv1a64(std::string_view bytes);
// 16 lower-case hexadecimal digits.
std::string hash_hex(std::uint64_t hash);

// max(seconds, 0) * 1000 truncated; NaN gives 0, overflow saturates.
std::uint64_t seconds_to_ms(double seconds);

// A year text read as an unsigned 32-bit number ("+1999" and " 1999 " too).
std::optional<std::uint32_t> parse_year(std::string_view text);

// YYYY-MM-DDTHH:MM:SSZ of the given time (whole seconds, 0 before 1970).
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// Removes the Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// "host", or "[host]" for an IPv6 address, as a URL's authority wants it.
std::string url_host(std::string_view host);

// The address the server listens on and the published addresses name: the
// configured host, or the default one when it is empty.
std::string serving_host(std::string_view configured);

}  // namespace spindrel
