#pragma once
// Saving a primary tag where the library's own save would quietly lose part
// of it or of the file.
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>

#include <expected>
#include <optional>
#include <string>

namespace spindrel::tags {

// Readies an ID3v2 tag for saving and picks the version to write. Frames the
// library would leave out are kept: those it marks obsolete on reading (2.3's
// RVAD, EQUA, TRDA, TSIZ) and those their writer marked to be dropped on any
// change. A 2.3 tag stays 2.3 unless it holds frames the library writes only
// into 2.4 (RVA2 and the like), which then make it 2.4. Fails with a text
// naming frames that cannot be written back at all (2.2 frames without a
// later form).
std::expected<TagLib::ID3v2::Version, std::string> prepare_id3v2_save(TagLib::ID3v2::Tag& tag);

// Saves an MP3's ID3v2 tag alone. Where several tags stand in a row at the
// start, the library reads the first and would overwrite the others as its
// padding: only the first is replaced then, and the others stay as they are.
std::expected<bool, std::string> save_mpeg_id3v2(TagLib::MPEG::File& file);

// The packet of an Ogg FLAC file that holds its Vorbis comment block.
std::optional<unsigned> ogg_flac_comment_packet(TagLib::Ogg::File& file);

// Saves the Vorbis comments of an Ogg FLAC file. The library's own save marks
// the block as not the last one even where it is, and decoders then read the
// first audio packet as a metadata block.
std::expected<bool, std::string> save_ogg_flac_comment(TagLib::Ogg::FLAC::File& file);

}  // namespace spindrel::tags
