/*
 * Maps a path's extension to a TagLib file class, opens it, then picks one tag from it and reads a
 * year out of that tag. A caller opens first, passes the result to the tag choice, and hands the
 * chosen tag, which may be null, to the year lookup. The tag belongs to the opened file, so that
 * file must outlive every use of it. Missing data travels as an empty optional, a null tag or an
 * empty string.
 */
#include "audio/tag_file.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>

namespace spindrel {

std::string_view file_type_name(FileType type) {
  switch (type) {
    case FileType::Aac: return "Aac";
    case FileType::Aiff: return "Aiff";
    case FileType::Ape: return "Ape";
    case FileType::Flac: return "Flac";
    case FileType::Mpeg: return "Mpeg";
    case FileType::Mp4: return "Mp4";
    case FileType::Mpc: return "Mpc";
    case FileType::Opus: return "Opus";
    case FileType::Vorbis: return "Vorbis";
    case FileType::Speex: return "Speex";
    case FileType::Wav: return "Wav";
    case FileType::WavPack: return "WavPack";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

namespace {

// "Song.MP3" gives "mp3"; a name without an extension gives an empty string, which matches none of
// the lists below. The lambda takes unsigned char because tolower is undefined for negative values
// other than EOF.
std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// A file that TagLib finds invalid is destroyed on return, so it is closed before a caller tries
// another class on the same name.
template <typename F>
std::optional<TagFile> try_open(const char* name, bool props, FileType type) {
  auto file = std::make_unique<F>(name, props);
  if (!file->isValid()) return std::nullopt;
  return TagFile{std::move(file), type};
}

}  // namespace

std::optional<TagFile> open_tag_file(const std::filesystem::path& path, bool props) {
  const std::string ext = lower_extension(path);
  // Points into the path's own storage, so it is good only while the path lives.
  const char* name = path.c_str();
  auto is = [&](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
  };
  // With an error code the check reports a missing or unreachable path as false instead of
  // throwing; directories are turned away too.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  if (is({"mp3", "mp2", "mp1", "mpga"})) return try_open<TagLib::MPEG::File>(name, props, FileType::Mpeg);
  if (is({"flac"})) return try_open<TagLib::FLAC::File>(name, props, FileType::Flac);
  if (is({"m4a", "m4b", "m4p", "m4r", "m4v", "mp4", "3g2"})) return try_open<TagLib::MP4::File>(name, props, FileType::Mp4);
  if (is({"wav", "wave"})) return try_open<TagLib::RIFF::WAV::File>(name, props, FileType::Wav);
  if (is({"aif", "aiff", "aifc", "afc"})) return try_open<TagLib::RIFF::AIFF::File>(name, props, FileType::Aiff);
  if (is({"ape"})) return try_open<TagLib::APE::File>(name, props, FileType::Ape);
  if (is({"mpc", "mp+", "mpp"})) return try_open<TagLib::MPC::File>(name, props, FileType::Mpc);
  if (is({"wv"})) return try_open<TagLib::WavPack::File>(name, props, FileType::WavPack);
  if (is({"opus"})) return try_open<TagLib::Ogg::Opus::File>(name, props, FileType::Opus);
  if (is({"spx"})) return try_open<TagLib::Ogg::Speex::File>(name, props, FileType::Speex);
  if (is({"ogg", "oga"})) {
    // An Ogg file names its codec only inside: try each that TagLib knows.
    if (auto f = try_open<TagLib::Ogg::Vorbis::File>(name, props, FileType::Vorbis)) return f;
    if (auto f = try_open<TagLib::Ogg::Opus::File>(name, props, FileType::Opus)) return f;
    if (auto f = try_open<TagLib::Ogg::Speex::File>(name, props, FileType::Speex)) return f;
    // Reported as Flac, yet its class is not TagLib::FLAC::File, so chosen_tag takes it through
    // its last line.
    return try_open<TagLib::Ogg::FLAC::File>(name, props, FileType::Flac);
  }
  return std::nullopt;
}

// Goes by the object's class, not by the stored type. The has... calls ask what the file really
// holds, since an accessor may hand out an empty tag object. The file pointer must be set: the
// last line dereferences it.
TagLib::Tag* chosen_tag(const TagFile& tf) {
  TagLib::File* f = tf.file.get();
  if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
    if (m->hasID3v2Tag()) return m->ID3v2Tag();
    if (m->hasAPETag()) return m->APETag();
    if (m->hasID3v1Tag()) return m->ID3v1Tag();
    return nullptr;
  }
  if (auto* m = dynamic_cast<TagLib::FLAC::File*>(f)) {
    if (m->hasXiphComment()) return m->xiphComment();
    if (m->hasID3v2Tag()) return m->ID3v2Tag();
    if (m->hasID3v1Tag()) return m->ID3v1Tag();
    return nullptr;
  }
  if (auto* m = dynamic_cast<TagLib::MP4::File*>(f)) return m->hasMP4Tag() ? m->tag() : nullptr;
  if (auto* m = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
    if (m->hasID3v2Tag()) return m->ID3v2Tag();
    if (m->hasInfoTag()) return m->InfoTag();
    return nullptr;
  }
  if (auto* m = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) return m->hasID3v2Tag() ? m->tag() : nullptr;
  if (auto* m = dynamic_cast<TagLib::APE::File*>(f)) {
    if (m->hasAPETag()) return m->APETag();
    if (m->hasID3v1Tag()) return m->ID3v1Tag();
    return nullptr;
  }
  if (auto* m = dynamic_cast<TagLib::MPC::File*>(f)) {
    if (m->hasAPETag()) return m->APETag();
    if (m->hasID3v1Tag()) return m->ID3v1Tag();
    return nullptr;
  }
  if (auto* m = dynamic_cast<TagLib::WavPack::File*>(f)) {
    if (m->hasAPETag()) return m->APETag();
    if (m->hasID3v1Tag()) return m->ID3v1Tag();
    return nullptr;
  }
  return f->tag();  // the Ogg kinds: their Vorbis comment
}

namespace {

std::optional<std::string> first_text(const TagLib::StringList& list) {
  if (list.isEmpty()) return std::nullopt;
  return utf8(list.front());
}

// An id the tag lacks yields an empty list; of several frames with the same id only the first
// counts.
std::optional<std::string> id3v2_text(TagLib::ID3v2::Tag* tag, const char* id) {
  const auto& frames = tag->frameListMap()[id];
  if (frames.isEmpty()) return std::nullopt;
  return utf8(frames.front()->toString());
}

// TagLib keeps these field names in upper case, so the key must be given that way.
std::optional<std::string> xiph_text(TagLib::Ogg::XiphComment* tag, const char* key) {
  const auto& fields = tag->fieldListMap();
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return first_text(it->second);
}

// The year item's text, else the recording date's.
std::optional<std::string> year_text(TagLib::Tag* tag) {
  // Presence decides, not content: once the year item is found the date is not consulted, even if
  // tag_year then rejects the text.
  if (auto* t = dynamic_cast<TagLib::ID3v2::Tag*>(tag)) {
    if (auto y = id3v2_text(t, "TYER")) return y;
    return id3v2_text(t, "TDRC");
  }
  if (auto* t = dynamic_cast<TagLib::Ogg::XiphComment*>(tag)) {
    if (auto y = xiph_text(t, "YEAR")) return y;
    return xiph_text(t, "DATE");
  }
  if (auto* t = dynamic_cast<TagLib::MP4::Tag*>(tag)) {
    // Octal 251 is the byte 0xA9 that begins this item's name. A hex escape would swallow the "d"
    // and "a" that follow it.
    if (!t->contains("\251day")) return std::nullopt;
    return first_text(t->item("\251day").toStringList());
  }
  if (auto* t = dynamic_cast<TagLib::APE::Tag*>(tag)) {
    const auto& items = t->itemListMap();
    // The order of the keys is their priority; a YEAR item that is not text is passed over for
    // RECORD DATE.
    for (const char* key : {"YEAR", "RECORD DATE"}) {
      auto it = items.find(key);
      if (it != items.end() && it->second.type() == TagLib::APE::Item::Text) return utf8(it->second.toString());
    }
    return std::nullopt;
  }
  if (auto* t = dynamic_cast<TagLib::RIFF::Info::Tag*>(tag)) {
    auto s = t->fieldText("ICRD");
    // An absent field reads as an empty string, so both cases count as no year.
    if (s.isEmpty()) return std::nullopt;
    return utf8(s);
  }
  if (tag && tag->year() != 0) return std::to_string(tag->year());  // ID3v1 keeps only a number
  return std::nullopt;
}

}  // namespace

// "2004-05-01" gives "2004", " 0985" gives "985", and "99" gives an empty string.
std::string tag_year(const TagFile&, TagLib::Tag* tag) {
  if (!tag) return "";
  auto text = year_text(tag);
  if (!text) return "";
  std::size_t i = text->find_first_not_of(" \t\n\r\f\v");
  // The npos test must come first: npos + 4 wraps round to 3, and three or more blanks would then
  // pass the length test.
  if (i == std::string::npos || text->size() < i + 4) return "";
  unsigned value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = (*text)[k];
    // Bytes of non-ASCII characters fail this too, whether char is signed or not.
    if (c < '0' || c > '9') return "";
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Going through a number is what drops the leading zeros; "0000" becomes "0".
  return std::to_string(value);
}

}  // namespace spindrel
