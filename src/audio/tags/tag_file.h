#pragma once
// Opening an audio file with the tag library for the tag editor: read-only
// or for writing, the library's objects in one owner, the file's tags in the
// order the player looks at them, and saving the primary tag alone. (The
// track probe reads through audio/tag_file.h, which needs none of this.)
#include <taglib/audioproperties.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tfilestream.h>

#include "audio/tags/checked_stream.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel::tags {

// OggFlac is FLAC in an Ogg file (named .ogg or .oga), reported as "Flac".
enum class FileType { Aac, Aiff, Ape, Flac, Mpeg, Mp4, Mpc, Opus, Vorbis, Speex, Wav, WavPack, OggFlac };

// "Aac", "Aiff", ... as TrackInfo and TagData report the format.
std::string_view file_type_name(FileType type);

// The type the extension stands for (ASCII case ignored), if any.
std::optional<FileType> file_type_for(const std::filesystem::path& path);

// The error text for a file whose extension names no type we handle.
inline constexpr std::string_view unknown_format_text = "No format could be determined from the provided file";

class TagFile {
 public:
  FileType type() const { return type_; }
  TagLib::File& file() { return *file_; }
  const TagLib::AudioProperties* audio_properties() const { return file_->audioProperties(); }

  // The primary tag of the file type (ID3v2, APE, Vorbis comments or the MP4
  // item list); with create, an empty one is added when the file has none.
  TagLib::Tag* primary_tag(bool create);
  // The tag to read: the primary tag when the file holds one, else the
  // first other tag it holds, else none. An MP3's ID3v2 frames behind a
  // damaged one are recovered into it (tag_integrity.h).
  TagLib::Tag* tag_to_read();

  // Writes the primary tag alone; the file's other tags stay as they are.
  // Fails with a text when a write failed (the system's, such as "No space
  // left on device") or when the tag cannot be written without losing part
  // of it (tag_saving.h).
  std::expected<void, std::string> save_primary_tag();

 private:
  friend std::expected<TagFile, std::string> open_tag_file(const std::filesystem::path&, FileType, bool, bool);
  friend std::expected<TagFile, std::string> open_tag_file_for_writing(int, const std::filesystem::path&, FileType);
  // `leading_tag_only`: the audio was not found near the head, so only an
  // MP3's leading ID3v2 tag is read, without looking for the audio.
  static std::expected<TagFile, std::string> open_as(FileType type, bool read_properties, bool leading_tag_only,
                                                     const std::function<std::unique_ptr<TagLib::IOStream>()>& stream);
  FileType type_ = FileType::Mpeg;
  bool frames_recovered_ = false;
  std::unique_ptr<TagLib::IOStream> stream_;  // outlives file_, declared first
  CheckedStream* checked_ = nullptr;          // stream_ when the file was opened for writing
  std::unique_ptr<TagLib::File> file_;
};

// Opens the file as the given type, read-only unless writable. Fails with a
// text: the system's for a file that cannot be opened, else one saying the
// file is damaged or not of its type.
std::expected<TagFile, std::string> open_tag_file(const std::filesystem::path& path, FileType type, bool writable,
                                                  bool read_properties);

// Opens a file to write through its descriptor, which stays the caller's and
// must stay open as long as the result; every write is checked. `name` gives
// the texts of a failure.
std::expected<TagFile, std::string> open_tag_file_for_writing(int fd, const std::filesystem::path& name, FileType type);

// The same with the type taken from the path's extension.
std::expected<TagFile, std::string> open_tag_file(const std::filesystem::path& path, bool writable = false,
                                                  bool read_properties = true);

}  // namespace spindrel::tags
