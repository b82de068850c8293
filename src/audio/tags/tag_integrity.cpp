#include "audio/tags/tag_integrity.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "audio/tags/tag_saving.h"
#include "audio/tags/text_utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <set>
#include <vector>

namespace spindrel::tags {

namespace {

using TagLib::ByteVector;

// Each walk below lays out the stored structure by its format's rules and
// counts the entries it holds, or answers nothing where the bytes cannot be
// laid out; the count is then held against what the library kept.
using Count = std::optional<std::size_t>;

std::string damaged(const char* kind) {
  return std::string(kind) + ": the file's tag is damaged and could not be read in full; nothing was written";
}

// At most what the file holds from offset, however much a damaged size asks.
ByteVector read_at(TagLib::File& f, long offset, unsigned long length) {
  const long size = f.length();
  if (offset < 0 || offset >= size) return {};
  f.seek(offset);
  return f.readBlock(std::min<unsigned long>(length, static_cast<unsigned long>(size - offset)));
}

std::uint32_t byte(const ByteVector& b, std::size_t at) { return static_cast<unsigned char>(b[static_cast<unsigned>(at)]); }

std::uint32_t be(const ByteVector& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | byte(b, at + static_cast<std::size_t>(i));
  return v;
}

std::uint32_t le32(const ByteVector& b, std::size_t at) {
  return byte(b, at) | byte(b, at + 1) << 8 | byte(b, at + 2) << 16 | byte(b, at + 3) << 24;
}

std::optional<std::uint32_t> synchsafe(const ByteVector& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (byte(b, at + i) & 0x80) return std::nullopt;
    v = v << 7 | byte(b, at + i);
  }
  return v;
}

// ---- ID3v2 -----------------------------------------------------------------

// The whole tag's size from its header, or nothing when the header is not
// one the library accepts.
std::optional<std::uint32_t> id3v2_tag_size(const ByteVector& header) {
  if (header.size() < 10 || !header.startsWith("ID3")) return std::nullopt;
  auto body = synchsafe(header, 6);
  if (!body) return std::nullopt;
  return 10 + *body + ((byte(header, 5) & 0x10) ? 10 : 0);
}

ByteVector without_unsynchronisation(const ByteVector& data) {
  ByteVector out;
  for (unsigned i = 0; i < data.size(); ++i) {
    out.append(data[i]);
    if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0) ++i;
  }
  return out;
}

bool frame_id_valid(const ByteVector& b, std::size_t at, std::size_t length, char lowest_digit = '0') {
  if (at + length > b.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = byte(b, at + i);
    if (!((c >= 'A' && c <= 'Z') || (c >= static_cast<unsigned>(lowest_digit) && c <= '9'))) return false;
  }
  return true;
}

// A tag's frame area, unsynchronisation undone, and where its frames start.
struct Id3v2Body {
  unsigned major = 0;
  ByteVector bytes;
  std::size_t first_frame = 0;
};

// The frame area of a whole tag (header included), or nothing when the
// header does not lay one out.
std::optional<Id3v2Body> id3v2_body(const ByteVector& tag) {
  Id3v2Body out;
  out.major = tag.size() >= 10 ? byte(tag, 3) : 0;
  if (out.major < 2 || out.major > 4) return std::nullopt;
  const unsigned flags = byte(tag, 5);
  auto size = synchsafe(tag, 6);
  if (!size) return std::nullopt;
  out.bytes = tag.mid(10, *size);
  if (out.bytes.size() < *size) return std::nullopt;
  if (out.major <= 3 && (flags & 0x80)) out.bytes = without_unsynchronisation(out.bytes);
  if (flags & 0x40) {
    if (out.major == 2 || out.bytes.size() < 4) return std::nullopt;  // 2.2 compression has no defined form
    std::uint32_t extended = 0;
    if (out.major == 3) {
      extended = 4 + be(out.bytes, 0, 4);
    } else {
      auto s = synchsafe(out.bytes, 0);
      if (!s) return std::nullopt;
      extended = *s;
    }
    if (extended > out.bytes.size()) return std::nullopt;
    out.first_frame = extended;
  }
  return out;
}

// The frames laid out one after another from pos up to the padding or the
// end: their offsets, and where the layout broke if it did.
struct FrameWalk {
  std::vector<std::size_t> frames;
  std::vector<std::uint32_t> sizes;  // each frame's data size
  std::optional<std::size_t> broken_at;
};

FrameWalk walk_frames(const Id3v2Body& tag, std::size_t pos) {
  const ByteVector& body = tag.bytes;
  const unsigned major = tag.major;
  const std::size_t header_size = major == 2 ? 6 : 10;
  const std::size_t id_size = major == 2 ? 3 : 4;
  FrameWalk walk;
  while (pos + header_size < body.size()) {
    if (byte(body, pos) == 0) break;  // padding
    walk.broken_at = pos;
    // iTunes writes 2.2 names padded with a zero into 2.3 tags; the library
    // reads them.
    const bool itunes_id = major == 3 && byte(body, pos + 3) == 0 && frame_id_valid(body, pos, 3);
    if (!itunes_id && !frame_id_valid(body, pos, id_size)) return walk;
    std::uint32_t frame_size = 0;
    bool length_indicator = false;
    if (major == 2) {
      frame_size = be(body, pos + 3, 3);
    } else if (major == 3) {
      frame_size = be(body, pos + 4, 4);
    } else {
      // Some writers (iTunes) put plain integers here; the library reads
      // those too, and takes whichever size leads to the next frame.
      frame_size = synchsafe(body, pos + 4).value_or(be(body, pos + 4, 4));
      if (frame_size > 127 && !frame_id_valid(body, pos + 10 + frame_size, 4, '1')) {
        const std::uint32_t plain = be(body, pos + 4, 4);
        if (frame_id_valid(body, pos + 10 + plain, 4, '1')) frame_size = plain;
      }
      length_indicator = byte(body, pos + 9) & 0x01;
    }
    if (frame_size <= (length_indicator ? 4u : 0u)) return walk;
    if (frame_size > body.size() - pos - header_size) return walk;
    walk.broken_at.reset();
    walk.frames.push_back(pos);
    walk.sizes.push_back(frame_size);
    pos += header_size + frame_size;
  }
  return walk;
}

// The frames of a whole tag (header included), up to its padding.
Count id3v2_frames(const ByteVector& tag) {
  auto body = id3v2_body(tag);
  if (!body) return std::nullopt;
  FrameWalk walk = walk_frames(*body, body->first_frame);
  if (walk.broken_at) return std::nullopt;
  return walk.frames.size();
}

bool starts_with_bom(const ByteVector& data, std::size_t at) {
  if (data.size() < at + 2) return false;
  const unsigned a = byte(data, at), b = byte(data, at + 1);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

// A recording time as the library keeps it: yyyy[-MM[-dd[THH[:mm[:ss]]]]].
bool plain_timestamp(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  static const std::string form = "dddd-dd-ddTdd:dd:dd";
  static const std::size_t ends[] = {4, 7, 10, 13, 16, 19};
  if (std::find(std::begin(ends), std::end(ends), text.size()) == std::end(ends)) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
  return true;
}

// Frames the library reads as empty or otherwise not as stored, and would
// write back changed or not at all: UTF-16 text without a byte-order mark,
// an owner without its terminating zero, a year or date in a form of its own.
std::vector<std::string> unkeepable_frames(const ByteVector& tag) {
  std::vector<std::string> found;
  auto body = id3v2_body(tag);
  if (!body || body->major < 3) return found;
  FrameWalk walk = walk_frames(*body, body->first_frame);
  for (std::size_t k = 0; k < walk.frames.size(); ++k) {
    const std::size_t pos = walk.frames[k];
    const std::string id(body->bytes.data() + pos, 4);
    const unsigned flags = byte(body->bytes, pos + 9);
    // Compressed, encrypted or otherwise wrapped data is not looked into.
    if (flags & (body->major == 3 ? 0xE0u : 0x4Fu)) continue;
    const ByteVector data = body->bytes.mid(static_cast<unsigned>(pos + 10), walk.sizes[k]);
    if (data.isEmpty()) continue;
    const unsigned encoding = byte(data, 0);
    bool bad = false;
    if (id[0] == 'T' && id != "TXXX") {
      bad = encoding == 1 && data.size() > 1 && !starts_with_bom(data, 1);
      const bool single_byte = encoding == 0 || encoding == 3;
      // A 2.3 tag's year and date are converted on reading and writing.
      if (body->major == 3 && (id == "TYER" || id == "TDRC") && single_byte && data.size() > 1)
        bad = bad || !plain_timestamp(std::string(data.data() + 1, data.size() - 1));
    } else if (id == "COMM" || id == "USLT") {
      bad = encoding == 1 && data.size() > 4 && !starts_with_bom(data, 4);
    } else if (id == "PRIV" || id == "UFID") {
      bad = data.find(ByteVector(1, '\0')) < 0;
    }
    if (bad && std::find(found.begin(), found.end(), id) == found.end()) found.push_back(id);
  }
  return found;
}

std::optional<std::string> unkeepable(const ByteVector& tag) {
  auto frames = unkeepable_frames(tag);
  if (frames.empty()) return std::nullopt;
  std::string names;
  for (const auto& id : frames) names += (names.empty() ? "" : ", ") + id;
  return "ID3v2: the tag holds frames this player cannot write back as they are (" + names +
         "); nothing was written";
}

// An ID3v2 tag at the start of the file, checked against the one read.
std::optional<std::string> check_leading_id3v2(TagLib::File& f, TagLib::ID3v2::Tag* read) {
  ByteVector header = read_at(f, 0, 10);
  if (!header.startsWith("ID3")) return std::nullopt;
  auto size = id3v2_tag_size(header);
  if (!size) return damaged("ID3v2");
  Count frames = id3v2_frames(read_at(f, 0, *size));
  std::size_t kept = read ? read->frameList().size() : 0;
  if (!frames || *frames != kept) return damaged("ID3v2");
  return unkeepable(read_at(f, 0, *size));
}

// WAV and AIFF keep their ID3v2 tag in a chunk; the library reads the first
// such chunk and drops any other when it saves.
std::optional<std::string> check_id3v2_chunk(TagLib::File& f, bool little_endian, TagLib::ID3v2::Tag* read) {
  const long length = f.length();
  int id3_chunks = 0;
  for (long at = 12; at + 8 <= length;) {
    ByteVector header = read_at(f, at, 8);
    const std::uint32_t size = little_endian ? le32(header, 4) : be(header, 4, 4);
    const ByteVector name = header.mid(0, 4);
    if ((name == "ID3 " || name == "id3 ") && ++id3_chunks == 1) {
      ByteVector data = read_at(f, at + 8, size);
      auto tag_size = id3v2_tag_size(data.mid(0, 10));
      Count frames = tag_size ? id3v2_frames(data.mid(0, *tag_size)) : std::nullopt;
      std::size_t kept = read ? read->frameList().size() : 0;
      if (!frames || *frames != kept) return damaged("ID3v2");
      if (auto bad = unkeepable(data.mid(0, *tag_size))) return bad;
    }
    at += 8 + static_cast<long>(size) + static_cast<long>(size & 1);
  }
  if (id3_chunks > 1) return damaged("ID3v2");
  return std::nullopt;
}

// ---- Vorbis comments -------------------------------------------------------

// The comment fields with a value, pictures included; the names of those
// without one (the library drops them) go to `empty`.
Count xiph_fields(const ByteVector& d, std::vector<std::string>& empty) {
  if (d.size() < 8) return std::nullopt;
  std::size_t vendor = le32(d, 0);
  if (vendor > d.size() - 8) return std::nullopt;
  std::size_t pos = 4 + vendor;
  std::size_t count = le32(d, pos);
  pos += 4;
  if (count > (d.size() - pos) / 4) return std::nullopt;
  std::size_t fields = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (d.size() - pos < 4) return std::nullopt;
    std::size_t length = le32(d, pos);
    pos += 4;
    if (length > d.size() - pos) return std::nullopt;
    ByteVector entry = d.mid(static_cast<unsigned>(pos), static_cast<unsigned>(length));
    pos += length;
    int sep = entry.find("=");
    if (sep >= 1 && static_cast<unsigned>(sep) + 1 == entry.size()) {
      empty.emplace_back(entry.data(), static_cast<std::size_t>(sep));
      continue;
    }
    ++fields;
  }
  return fields;
}

std::optional<std::string> check_xiph(const ByteVector& data, TagLib::Ogg::XiphComment* read) {
  std::vector<std::string> empty;
  Count fields = xiph_fields(data, empty);
  std::size_t kept = 0;
  if (read) {
    for (const auto& [key, values] : read->fieldListMap()) kept += values.size();
    kept += read->pictureList().size();
  }
  if (!fields || *fields != kept) return damaged("Vorbis comments");
  // The library drops items without a value, which the file's other readers keep.
  if (!empty.empty()) {
    std::string names;
    for (const auto& key : empty) names += (names.empty() ? "" : ", ") + utf8_lossy(key);
    return "Vorbis comments: the tag holds items without a value that this player cannot keep (" + names +
           "); nothing was written";
  }
  return std::nullopt;
}

std::optional<std::string> check_flac(TagLib::FLAC::File& flac) {
  TagLib::File& f = flac;
  if (auto bad = check_leading_id3v2(f, flac.hasID3v2Tag() ? flac.ID3v2Tag() : nullptr)) return bad;
  long start = 0;
  if (auto size = id3v2_tag_size(read_at(f, 0, 10))) start = static_cast<long>(*size);
  long at = f.find("fLaC", start);
  if (at < 0) return std::nullopt;  // the library found no stream either
  at += 4;
  const long length = f.length();
  int comment_blocks = 0;
  while (at + 4 <= length) {
    ByteVector header = read_at(f, at, 4);
    const bool last = byte(header, 0) & 0x80;
    const unsigned type = byte(header, 0) & 0x7F;
    const long size = be(header, 1, 3);
    if (type == 4 && ++comment_blocks == 1) {
      ByteVector data = read_at(f, at + 4, static_cast<unsigned long>(size));
      if (data.size() != static_cast<unsigned>(size)) return damaged("Vorbis comments");
      if (auto bad = check_xiph(data, flac.hasXiphComment() ? flac.xiphComment() : nullptr)) return bad;
    }
    at += 4 + size;
    if (last) break;
  }
  // The library keeps the first comment block and drops any other.
  if (comment_blocks > 1) return damaged("Vorbis comments");
  return std::nullopt;
}

std::optional<std::string> check_ogg(TagLib::Ogg::File& ogg, FileType type) {
  unsigned index = 1;
  if (type == FileType::OggFlac) {
    auto found = ogg_flac_comment_packet(ogg);
    if (!found) return std::nullopt;  // nothing to check; the save refuses such a file
    index = *found;
  }
  ByteVector packet = ogg.packet(index);
  // Each codec's comment packet starts with its own marker; FLAC's with a block header.
  std::size_t skip = type == FileType::Vorbis ? 7 : type == FileType::Opus ? 8 : type == FileType::OggFlac ? 4 : 0;
  if (packet.size() < skip) return damaged("Vorbis comments");
  return check_xiph(packet.mid(static_cast<unsigned>(skip)), dynamic_cast<TagLib::Ogg::XiphComment*>(ogg.tag()));
}

// ---- APE -------------------------------------------------------------------

std::optional<std::string> check_ape(TagLib::File& f, TagLib::APE::Tag* read) {
  const long length = f.length();
  long end = length;
  if (length >= 128 && read_at(f, length - 128, 3) == ByteVector("TAG")) end -= 128;
  if (end < 32) return std::nullopt;
  ByteVector footer = read_at(f, end - 32, 32);
  if (!footer.startsWith("APETAGEX")) return std::nullopt;
  const std::uint32_t tag_size = le32(footer, 12);
  const std::uint32_t item_count = le32(footer, 16);
  if (tag_size < 32 || tag_size > static_cast<std::uint64_t>(end)) return damaged("APE");
  ByteVector items = read_at(f, end - static_cast<long>(tag_size), tag_size - 32);
  if (items.size() != tag_size - 32) return damaged("APE");

  std::size_t pos = 0, walked = 0;
  std::set<std::string> keys;
  while (pos < items.size()) {
    if (items.size() - pos < 11) return damaged("APE");
    const std::size_t value_length = le32(items, pos);
    int zero = items.find(ByteVector(1, '\0'), static_cast<unsigned>(pos + 8));
    if (zero < 0) return damaged("APE");
    std::string key(items.data() + pos + 8, static_cast<std::size_t>(zero) - pos - 8);
    for (auto& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::size_t value_at = static_cast<std::size_t>(zero) + 1;
    if (value_length > items.size() - value_at) return damaged("APE");
    keys.insert(key);
    ++walked;
    pos = value_at + value_length;
  }
  // Items past the count, a repeated key and a key the library refuses are
  // all dropped by it.
  std::size_t kept = read ? read->itemListMap().size() : 0;
  if (walked > item_count || keys.size() != walked || kept != walked) return damaged("APE");
  return std::nullopt;
}

}  // namespace

void recover_id3v2_frames(TagLib::File& file, TagLib::ID3v2::Tag& tag) {
  auto size = id3v2_tag_size(read_at(file, 0, 10));
  if (!size) return;
  auto body = id3v2_body(read_at(file, 0, *size));
  if (!body) return;
  FrameWalk walk = walk_frames(*body, body->first_frame);
  // Only when the library stopped where the layout broke.
  if (!walk.broken_at || tag.frameList().size() != walk.frames.size()) return;
  const std::size_t header_size = body->major == 2 ? 6 : 10;
  const std::size_t id_size = body->major == 2 ? 3 : 4;
  auto* factory = TagLib::ID3v2::FrameFactory::instance();
  for (std::size_t at = *walk.broken_at + 1; at + header_size < body->bytes.size(); ++at) {
    if (!frame_id_valid(body->bytes, at, id_size)) continue;
    FrameWalk rest = walk_frames(*body, at);
    if (rest.broken_at || rest.frames.empty()) continue;
    for (std::size_t frame_at : rest.frames)
      if (auto* frame = factory->createFrame(body->bytes.mid(static_cast<unsigned>(frame_at)), tag.header()))
        tag.addFrame(frame);
    return;
  }
}

std::optional<std::uint32_t> leading_id3v2_size(TagLib::File& file) { return id3v2_tag_size(read_at(file, 0, 10)); }

std::optional<std::string> unread_tag_error(TagFile& file) {
  TagLib::File& f = file.file();
  switch (file.type()) {
    case FileType::Mpeg: {
      auto& mpeg = static_cast<TagLib::MPEG::File&>(f);
      return check_leading_id3v2(f, mpeg.hasID3v2Tag() ? mpeg.ID3v2Tag() : nullptr);
    }
    case FileType::Wav: {
      auto& wav = static_cast<TagLib::RIFF::WAV::File&>(f);
      return check_id3v2_chunk(f, true, wav.hasID3v2Tag() ? wav.ID3v2Tag() : nullptr);
    }
    case FileType::Aiff: {
      auto& aiff = static_cast<TagLib::RIFF::AIFF::File&>(f);
      return check_id3v2_chunk(f, false, aiff.hasID3v2Tag() ? aiff.tag() : nullptr);
    }
    case FileType::Flac: return check_flac(static_cast<TagLib::FLAC::File&>(f));
    case FileType::Vorbis:
    case FileType::Opus:
    case FileType::Speex:
    case FileType::OggFlac: return check_ogg(static_cast<TagLib::Ogg::File&>(f), file.type());
    case FileType::Ape: {
      auto& ape = static_cast<TagLib::APE::File&>(f);
      return check_ape(f, ape.hasAPETag() ? ape.APETag() : nullptr);
    }
    case FileType::Mpc: {
      auto& mpc = static_cast<TagLib::MPC::File&>(f);
      return check_ape(f, mpc.hasAPETag() ? mpc.APETag() : nullptr);
    }
    case FileType::WavPack: {
      auto& wv = static_cast<TagLib::WavPack::File&>(f);
      return check_ape(f, wv.hasAPETag() ? wv.APETag() : nullptr);
    }
    default: return std::nullopt;
  }
}

}  // namespace spindrel::tags
