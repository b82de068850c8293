#include "audio/tags/tag_saving.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/xiphcomment.h>

#include <array>
#include <string_view>
#include <vector>

#include "audio/tags/tag_integrity.h"

namespace spindrel::tags {

namespace {

using TagLib::ID3v2::Frame;

// The library keeps a frame's header to itself; a pointer to the member,
// formed in a class derived from Frame, reaches it from outside.
struct FrameHeaderAccess : Frame {
  static bool marked_to_drop(const Frame& frame) { return (frame.*&FrameHeaderAccess::header)()->tagAlterPreservation(); }
  static void keep(const Frame& frame) { (frame.*&FrameHeaderAccess::header)()->setTagAlterPreservation(false); }
};

// The 2.4 frames the library leaves out when it writes a 2.3 tag.
constexpr std::array<std::string_view, 11> only_in_24 = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDRL",
                                                         "TDTG", "TMCL", "TMOO", "TPRO", "TSST"};

std::string id_of(const Frame& frame) {
  const TagLib::ByteVector id = frame.frameID();
  return std::string(id.data(), id.size());
}

// A 2.3 tag's day and time frames, which the library folds into its
// recording date on reading and writes out again from there.
bool folded_into_date(TagLib::ID3v2::Tag& tag, const std::string& id) {
  const auto& dates = tag.frameListMap()["TDRC"];
  if (dates.isEmpty()) return false;
  const std::string date = dates.front()->toString().to8Bit(true);
  if (id == "TDAT") return date.size() >= 10;
  if (id == "TIME") return date.find('T') != std::string::npos;
  return false;
}

}  // namespace

std::expected<TagLib::ID3v2::Version, std::string> prepare_id3v2_save(TagLib::ID3v2::Tag& tag) {
  const unsigned major = tag.header()->majorVersion();
  std::string unwritable;
  bool needs_24 = false;
  for (Frame* frame : tag.frameList()) {
    const std::string id = id_of(*frame);
    // Only 2.2 names the library could not map to a later one have three letters.
    if (id.size() != 4) {
      unwritable += (unwritable.empty() ? "" : ", ") + id;
      continue;
    }
    for (auto later : only_in_24)
      if (major == 3 && id == later) needs_24 = true;
    if (FrameHeaderAccess::marked_to_drop(*frame) && !(major == 3 && folded_into_date(tag, id)))
      FrameHeaderAccess::keep(*frame);
  }
  if (!unwritable.empty())
    return std::unexpected("ID3v2: the tag holds frames that cannot be written back (" + unwritable +
                           "); nothing was written");
  return major == 3 && !needs_24 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

std::expected<bool, std::string> save_mpeg_id3v2(TagLib::MPEG::File& file) {
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  auto version = prepare_id3v2_save(*tag);
  if (!version) return std::unexpected(version.error());
  auto first = leading_id3v2_size(file);
  if (first && file.hasID3v2Tag() && tag->header()->completeTagSize() > *first) {
    // The tag's size as its own header gives it, so that the padding is
    // reckoned against the first tag alone.
    const unsigned footer = tag->header()->footerPresent() ? TagLib::ID3v2::Header::size() : 0;
    tag->header()->setTagSize(*first - TagLib::ID3v2::Header::size() - footer);
    if (tag->isEmpty()) file.removeBlock(0, *first);
    else file.insert(tag->render(*version), 0, *first);
    return true;
  }
  return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, *version, TagLib::File::DoNotDuplicate);
}

std::optional<unsigned> ogg_flac_comment_packet(TagLib::Ogg::File& file) {
  // Packet 0 is the stream header; the metadata blocks follow one a packet.
  for (unsigned i = 1; i < 1024; ++i) {
    const TagLib::ByteVector packet = file.packet(i);
    if (packet.size() < 4) return std::nullopt;
    const auto head = static_cast<unsigned char>(packet[0]);
    if ((head & 0x7F) == 4) return i;
    if (head & 0x80) return std::nullopt;
  }
  return std::nullopt;
}

std::expected<bool, std::string> save_ogg_flac_comment(TagLib::Ogg::FLAC::File& file) {
  auto index = ogg_flac_comment_packet(file);
  if (!index) return std::unexpected(std::string("Flac: the file has no comment block to write into"));
  const TagLib::ByteVector comment = file.tag()->render(false);
  if (comment.size() > 0xFFFFFF) return std::unexpected(std::string("Flac: the tag is too large for a comment block"));
  const auto head = static_cast<unsigned char>(file.packet(*index)[0]);
  TagLib::ByteVector block = TagLib::ByteVector::fromUInt(comment.size());
  block[0] = static_cast<char>((head & 0x80) | 4);
  block.append(comment);
  file.setPacket(*index, block);
  return file.TagLib::Ogg::File::save();
}

}  // namespace spindrel::tags
