#pragma once
// Opening an audio file with TagLib by its name's extension, the file type
// names the program shows, the primary tag of each type and the year rule.
// Shared by the metadata probe and the tag editor.
#include <taglib/tag.h>
#include <taglib/tfile.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel {

enum class FileType { Aac, Aiff, Ape, Flac, Mpeg, Mp4, Mpc, Opus, Vorbis, Speex, Wav, WavPack };

// "Aac", "Aiff", "Ape", "Flac", "Mpeg", "Mp4", "Mpc", "Opus", "Vorbis", "Speex", "Wav", "WavPack".
std::string_view file_type_name(FileType type);

struct TagFile {
  std::unique_ptr<TagLib::File> file;
  FileType type;
};

// None when the extension is not one of the types above, or the file cannot
// be read as that type (missing, damaged). Raw ADTS .aac is not readable by
// this TagLib and gives none.
std::optional<TagFile> open_tag_file(const std::filesystem::path& path, bool read_properties = true);

// The type's primary tag when the file holds one (ID3v2; APE; Vorbis
// comments; MP4 items), else the first tag it holds, else null.
TagLib::Tag* chosen_tag(const TagFile& file);

// The year item when the tag has one, else its recording date; from that text
// the first four characters after leading white space when they are all
// ASCII digits, written without leading zeros. Empty otherwise.
std::string tag_year(const TagFile& file, TagLib::Tag* tag);

// TagLib text as UTF-8.
inline std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

}  // namespace spindrel
