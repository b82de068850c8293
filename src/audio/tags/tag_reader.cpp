/*
 * Turns a file's stored tag and stream facts into the editor's record. read_tag_data opens the
 * file, takes the audio facts from the tag library or the decoder's probe, passes the tag through
 * read_fields and picture_roles, and lastly fills a blank title from the file name. The small text
 * parsers give years and tracks one normalised form. The writer calls read_fields too and compares
 * what the editor sends back with its result, so changing a normalisation here also changes what
 * counts as an edit.
 */
#include "audio/tags/tag_reader.h"

#include <algorithm>

#include "audio/decode/stream_probe.h"
#include "audio/ogg_length.h"
#include "audio/tags/data_uri.h"
#include "audio/tags/text_utf8.h"
#include "audio/tags/tag_access.h"
#include "audio/tags/title_fallback.h"

namespace spindrel {

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string year_from_text(std::string_view text) {
  std::string_view rest = text;
  // Spaces go one whole character at a time, as a Unicode space may take several bytes.
  while (!rest.empty() && (is_ascii_space(rest.front()) || unicode_space_length(rest)))
    rest.remove_prefix(is_ascii_space(rest.front()) ? 1 : unicode_space_length(rest));
  if (rest.size() < 4) return {};
  unsigned year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = rest[i];
    if (c < '0' || c > '9') return {};
    year = year * 10 + static_cast<unsigned>(c - '0');
  }
  // Text after the fourth digit is ignored, and "0000" gives "0", not an empty year.
  return std::to_string(year);
}

std::optional<std::uint32_t> parse_unsigned_field(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
    // "4294967295" passes, "4294967296" stops at its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string track_from_text(std::string_view text) {
  // ID3's TRCK, and many Vorbis comments and APE items, hold "3/12".
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    std::string_view total = text.substr(slash + 1);
    // An empty total passes, so "3/" gives "3"; "3/x" and "3/1/2" give nothing.
    if (!std::all_of(total.begin(), total.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    text = text.substr(0, slash);
  }
  auto number = parse_unsigned_field(text);
  // Going through the number drops a plus sign and leading zeros: "+03/12" gives "3".
  return number ? std::to_string(*number) : std::string();
}

TagFields read_fields(TagLib::Tag& tag, TagLib::File& file, bool with_pictures) {
  TagFields f;
  f.title = tags::field_text(tag, tags::TextField::Title);
  f.artist = tags::field_text(tag, tags::TextField::Artist);
  f.album = tags::field_text(tag, tags::TextField::Album);
  f.genre = tags::field_text(tag, tags::TextField::Genre);
  f.comment = tags::comment_text(tag);
  f.year = year_from_text(tags::year_source_text(tag));
  f.track = track_from_text(tags::track_text(tag));
  if (with_pictures) f.pictures = tags::pictures(tag, file);
  return f;
}

TrackPictures picture_roles(const std::vector<Picture>& pictures) {
  TrackPictures roles;
  for (const auto& p : pictures)
    if (p.type == tags::front_cover_type) {
      roles.cover = p;
      break;
    }
  // Without a front cover, list order decides: a background followed by two other pictures makes
  // the second picture the cover.
  if (!roles.cover)
    for (const auto& p : pictures)
      if (p.type != tags::background_type) {
        roles.cover = p;
        break;
      }
  for (const auto& p : pictures)
    if (p.type == tags::background_type) {
      roles.background = p;
      break;
    }
  return roles;
}

TagData read_tag_data(const std::string& path) {
  TagData data;
  data.path = path;
  if (auto file = tags::open_tag_file(path)) {
    if (const auto* props = file->audio_properties()) {
      data.duration = props->lengthInMilliseconds() / 1000.0;
      // Clamped before the cast, since -1 would turn into 4294967295.
      data.bitrate = static_cast<std::uint32_t>(std::max(props->bitrate(), 0));
      data.sample_rate = static_cast<std::uint32_t>(std::max(props->sampleRate(), 0));
      data.channels = static_cast<std::uint32_t>(std::max(props->channels(), 0));
      // An MP4's sample entry may say 2 channels where the stream has 1 or 6.
      if (file->type() == tags::FileType::Mp4)
        if (const unsigned channels = probe_stream(path).channels) data.channels = channels;
    } else {
      // The tag library was kept from the audio (it lies beyond what it may
      // search): the decoder library tells what it holds.
      const StreamFacts facts = probe_stream(path);
      data.duration = facts.duration;
      data.bitrate = facts.bitrate;
      data.sample_rate = facts.sample_rate;
      data.channels = facts.channels;
    }
    // Runs after both branches, so a length found here replaces either source's duration;
    // otherwise that one stays.
    if (is_ogg(file->type()))
      if (auto length = ogg_audio_length(path)) data.duration = *length;
    data.format = std::string(tags::file_type_name(file->type()));
    if (TagLib::Tag* tag = file->tag_to_read()) {
      TagFields f = read_fields(*tag, file->file(), true);
      data.title = std::move(f.title);
      data.artist = std::move(f.artist);
      data.album = std::move(f.album);
      data.year = std::move(f.year);
      data.track = std::move(f.track);
      data.genre = std::move(f.genre);
      data.comment = std::move(f.comment);
      TrackPictures roles = picture_roles(f.pictures);
      if (roles.cover) data.cover = make_data_uri(roles.cover->mime, roles.cover->data);
      if (roles.background) data.background = make_data_uri(roles.background->mime, roles.background->data);
    }
  }
  // Outside the open check, so a file that could not be opened gets a title as well. An artist
  // returned with the name replaces the tag's, hence the flag telling whether one is already
  // there.
  if (is_blank(data.title)) {
    NameFallback name = title_from_file_name(path, !is_blank(data.artist));
    data.title = std::move(name.title);
    if (name.artist) data.artist = std::move(*name.artist);
  }
  return data;
}

}  // namespace spindrel
