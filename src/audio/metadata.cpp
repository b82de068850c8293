#include "audio/metadata.h"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "audio/decode/stream_probe.h"
#include "audio/ogg_length.h"
#include "audio/tags/tag_access.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/tag_reader.h"
#include "audio/tags/text_utf8.h"
#include "platform/files.h"
#include "platform/process.h"

namespace spindrel {

namespace {

// A hung ffprobe must not hold up the engine thread or a command for long.
constexpr std::chrono::seconds FFPROBE_TIMEOUT{20};

std::string lossy(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

double ffprobe_duration(const std::filesystem::path& path) {
  platform::ProcessSpec spec;
  spec.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
               ffmpeg_input_path(path)};
  spec.timeout = FFPROBE_TIMEOUT;
  auto result = platform::run_process(spec);
  if (!result || !result->success()) return 0;
  if (!g_utf8_validate(result->out.data(), static_cast<gssize>(result->out.size()), nullptr)) return 0;
  std::string text = trim(result->out);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

}  // namespace

std::string path_text_lossy(const std::filesystem::path& path) { return lossy(path.native()); }

std::string file_stem_lossy(const std::filesystem::path& path) {
  // The last component that names something; "dir/" names "dir".
  std::string name;
  for (const auto& part : path) {
    std::string s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    name = s;
  }
  if (name.empty() || name == "..") return "Untitled";
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return lossy(name);
}

std::string ffmpeg_input_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return "file:" + (ec ? path : absolute).native();
}

namespace {

// The tag's texts and the file's audio properties, as the tag library reads them.
void read_tag_fields(const std::filesystem::path& path, TrackInfo& t) {
  auto file = tags::open_tag_file(path);
  if (!file) return;
  if (TagLib::Tag* tag = file->tag_to_read()) {
    t.title = tags::field_text(*tag, tags::TextField::Title);
    t.album = tags::field_text(*tag, tags::TextField::Album);
    t.genre = tags::field_text(*tag, tags::TextField::Genre);
    std::string artist = tags::field_text(*tag, tags::TextField::Artist);
    if (!is_blank(artist)) t.artist = std::move(artist);
    t.year = year_from_text(tags::year_source_text(*tag));
  }
  if (const auto* props = file->audio_properties()) {
    t.duration = props->lengthInMilliseconds() / 1000.0;
    t.bitrate = static_cast<std::uint32_t>(std::max(0, props->bitrate()));
    t.sample_rate = static_cast<std::uint32_t>(std::max(0, props->sampleRate()));
    t.channels = static_cast<std::uint32_t>(std::max(0, props->channels()));
  }
  if (is_ogg(file->type()))
    if (auto length = ogg_audio_length(path)) t.duration = *length;
  t.format = tags::file_type_name(file->type());
}

}  // namespace

TrackInfo read_track_info(const std::filesystem::path& path) {
  TrackInfo t;
  t.path = path_text_lossy(path);
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  t.size = ec ? 0 : size;
  // Nothing may open a FIFO or a device named like a track (it would wait for
  // a writer or read for ever), and nothing can be learnt of a missing file.
  const bool regular = platform::check_regular_file(path).has_value();
  if (regular) read_tag_fields(path, t);

  if (is_blank(t.title)) {
    NameFallback name = title_from_file_name(path, t.artist.has_value());
    t.title = std::move(name.title);
    if (name.artist) t.artist = std::move(name.artist);
  }

  if (!regular) return t;
  // What the tag library left open, the decoder library answers from one
  // open of the file; ffprobe (the same library in a child) is asked only
  // when that open could not even look at the content.
  // An MP4's sample entry may say 2 channels where the stream has 1 or 6:
  // the decoder library reads the stream's own configuration.
  const bool mp4 = t.format == tags::file_type_name(tags::FileType::Mp4);
  if (!mp4 && t.duration > 0 && t.sample_rate > 0 && t.channels > 0) return t;
  const StreamFacts facts = probe_stream(path);
  if (mp4 && facts.channels > 0) t.channels = facts.channels;
  if (!(t.duration > 0)) t.duration = facts.duration;
  if (t.sample_rate == 0) t.sample_rate = facts.sample_rate;
  if (t.channels == 0) t.channels = facts.channels;
  if (t.bitrate == 0) t.bitrate = facts.bitrate;
  if (!(t.duration > 0) && !facts.answered) t.duration = ffprobe_duration(path);
  return t;
}

}  // namespace spindrel
