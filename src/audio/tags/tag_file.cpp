#include "audio/tags/tag_file.h"

#include "audio/frame_search.h"
#include "audio/tags/tag_integrity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace spindrel::tags {

namespace {

// The library's diagnostics would otherwise go to standard error for every
// odd file the player meets.
class SilentDebugListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

void silence_library() {
  static SilentDebugListener listener;
  static bool once = (TagLib::setDebugListener(&listener), true);
  (void)once;
}

struct Extension {
  std::string_view ext;
  FileType type;
};

constexpr std::array<Extension, 22> extensions = {{
    {"mp3", FileType::Mpeg},  {"mp2", FileType::Mpeg},     {"mp1", FileType::Mpeg},   {"mpga", FileType::Mpeg},
    {"aac", FileType::Aac},   {"aif", FileType::Aiff},     {"aiff", FileType::Aiff},  {"aifc", FileType::Aiff},
    {"wav", FileType::Wav},   {"wave", FileType::Wav},     {"flac", FileType::Flac},  {"ogg", FileType::Vorbis},
    {"oga", FileType::Vorbis}, {"opus", FileType::Opus},   {"spx", FileType::Speex},  {"m4a", FileType::Mp4},
    {"m4b", FileType::Mp4},   {"mp4", FileType::Mp4},      {"ape", FileType::Ape},    {"mpc", FileType::Mpc},
    {"mpp", FileType::Mpc},   {"wv", FileType::WavPack},
}};

using FilePtr = std::unique_ptr<TagLib::File>;

FilePtr make_file(FileType type, TagLib::IOStream* stream, bool props) {
  using TagLib::AudioProperties;
  auto style = AudioProperties::Average;
  auto* frames = TagLib::ID3v2::FrameFactory::instance();
  switch (type) {
    case FileType::Mpeg: return std::make_unique<TagLib::MPEG::File>(stream, frames, props, style);
    case FileType::Aiff: return std::make_unique<TagLib::RIFF::AIFF::File>(stream, props, style);
    case FileType::Wav: return std::make_unique<TagLib::RIFF::WAV::File>(stream, props, style);
    case FileType::Flac: return std::make_unique<TagLib::FLAC::File>(stream, frames, props, style);
    case FileType::Vorbis: return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, props, style);
    case FileType::Opus: return std::make_unique<TagLib::Ogg::Opus::File>(stream, props, style);
    case FileType::Speex: return std::make_unique<TagLib::Ogg::Speex::File>(stream, props, style);
    case FileType::Mp4: return std::make_unique<TagLib::MP4::File>(stream, props, style);
    case FileType::Ape: return std::make_unique<TagLib::APE::File>(stream, props, style);
    case FileType::Mpc: return std::make_unique<TagLib::MPC::File>(stream, props, style);
    case FileType::WavPack: return std::make_unique<TagLib::WavPack::File>(stream, props, style);
    case FileType::Aac: return nullptr;
  }
  return nullptr;
}

// The library accepts almost anything as MPEG; a file without one audio
// frame is not one.
bool looks_valid(FileType type, TagLib::File& file) {
  if (!file.isValid()) return false;
  if (type == FileType::Mpeg) return static_cast<TagLib::MPEG::File&>(file).firstFrameOffset() >= 0;
  return true;
}

int id3v2_major_version(TagLib::ID3v2::Tag* tag) {
  if (!tag || !tag->header()) return 4;
  return tag->header()->majorVersion() == 3 ? 3 : 4;
}

std::string damaged_text(FileType type) {
  return std::string(file_type_name(type)) + ": the file is damaged or not in this format";
}

}  // namespace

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
  return "";
}

std::optional<FileType> file_type_for(const std::filesystem::path& path) {
  std::string ext = path.extension().native();
  if (ext.size() < 2) return std::nullopt;
  ext.erase(0, 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& e : extensions)
    if (e.ext == ext) return e.type;
  return std::nullopt;
}

std::expected<TagFile, std::string> open_tag_file(const std::filesystem::path& path, FileType type, bool writable,
                                                  bool read_properties) {
  silence_library();
  // The system's own words for a file that is missing or cannot be read.
  int probe = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (probe < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  bool regular = ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
  ::close(probe);
  // The library would block on a FIFO and read nothing useful from a folder.
  if (!regular) return std::unexpected(std::string(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)));
  if (type == FileType::Aac) return std::unexpected(std::string("Aac: raw AAC streams carry no tags this player can read or write"));

  // The library searches the whole file for audio: a bounded look comes first.
  const FrameSearch search = bounded_frame_search(path, type);
  if (!search.head) return std::unexpected(damaged_text(type));
  read_properties = read_properties && search.tail;

  // An Ogg file's codec is in its content, not its name.
  std::vector<FileType> candidates = {type};
  if (type == FileType::Vorbis) candidates = {FileType::Vorbis, FileType::Opus, FileType::Speex};
  for (FileType candidate : candidates) {
    TagFile result;
    result.type_ = candidate;
    result.stream_ = std::make_unique<TagLib::FileStream>(path.c_str(), !writable);
    if (!result.stream_->isOpen() || (writable && result.stream_->readOnly()))
      return std::unexpected(std::string(std::strerror(EACCES)));
    result.file_ = make_file(candidate, result.stream_.get(), read_properties);
    if (!result.file_ || !looks_valid(candidate, *result.file_)) continue;
    if (candidate == FileType::Mpeg)
      result.id3v2_version_ = id3v2_major_version(static_cast<TagLib::MPEG::File&>(*result.file_).ID3v2Tag(false));
    else if (candidate == FileType::Wav)
      result.id3v2_version_ = id3v2_major_version(static_cast<TagLib::RIFF::WAV::File&>(*result.file_).ID3v2Tag());
    else if (candidate == FileType::Aiff)
      result.id3v2_version_ = id3v2_major_version(static_cast<TagLib::RIFF::AIFF::File&>(*result.file_).tag());
    return result;
  }
  return std::unexpected(damaged_text(type));
}

std::expected<TagFile, std::string> open_tag_file(const std::filesystem::path& path, bool writable,
                                                  bool read_properties) {
  auto type = file_type_for(path);
  if (!type) return std::unexpected(std::string(unknown_format_text));
  return open_tag_file(path, *type, writable, read_properties);
}

// The library hands out an empty ID3v2, Vorbis or APE tag object even for a
// file without one, so whether the file holds the tag is asked first.
TagLib::Tag* TagFile::primary_tag(bool create) {
  TagLib::File* f = file_.get();
  switch (type_) {
    case FileType::Mpeg: {
      auto* mpeg = static_cast<TagLib::MPEG::File*>(f);
      return create || mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag(true) : nullptr;
    }
    case FileType::Aiff: {
      auto* aiff = static_cast<TagLib::RIFF::AIFF::File*>(f);
      return create || aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    }
    case FileType::Wav: {
      auto* wav = static_cast<TagLib::RIFF::WAV::File*>(f);
      return create || wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    }
    case FileType::Flac: {
      auto* flac = static_cast<TagLib::FLAC::File*>(f);
      return create || flac->hasXiphComment() ? flac->xiphComment(true) : nullptr;
    }
    case FileType::Vorbis:
    case FileType::Opus:
    case FileType::Speex: return f->tag();
    case FileType::Mp4: {
      auto* mp4 = static_cast<TagLib::MP4::File*>(f);
      return create || mp4->hasMP4Tag() ? mp4->tag() : nullptr;
    }
    case FileType::Ape: {
      auto* ape = static_cast<TagLib::APE::File*>(f);
      return create || ape->hasAPETag() ? ape->APETag(true) : nullptr;
    }
    case FileType::Mpc: {
      auto* mpc = static_cast<TagLib::MPC::File*>(f);
      return create || mpc->hasAPETag() ? mpc->APETag(true) : nullptr;
    }
    case FileType::WavPack: {
      auto* wv = static_cast<TagLib::WavPack::File*>(f);
      return create || wv->hasAPETag() ? wv->APETag(true) : nullptr;
    }
    case FileType::Aac: return nullptr;
  }
  return nullptr;
}

TagLib::Tag* TagFile::tag_to_read() {
  if (type_ == FileType::Mpeg && !frames_recovered_) {
    frames_recovered_ = true;
    auto* mpeg = static_cast<TagLib::MPEG::File*>(file_.get());
    if (mpeg->hasID3v2Tag()) recover_id3v2_frames(*mpeg, *mpeg->ID3v2Tag());
  }
  if (auto* tag = primary_tag(false)) return tag;
  TagLib::File* f = file_.get();
  switch (type_) {
    case FileType::Mpeg: {
      auto* mpeg = static_cast<TagLib::MPEG::File*>(f);
      if (mpeg->hasAPETag()) return mpeg->APETag();
      if (mpeg->hasID3v1Tag()) return mpeg->ID3v1Tag();
      return nullptr;
    }
    case FileType::Wav: {
      auto* wav = static_cast<TagLib::RIFF::WAV::File*>(f);
      return wav->hasInfoTag() ? wav->InfoTag() : nullptr;
    }
    case FileType::Flac: {
      auto* flac = static_cast<TagLib::FLAC::File*>(f);
      if (flac->hasID3v2Tag()) return flac->ID3v2Tag();
      if (flac->hasID3v1Tag()) return flac->ID3v1Tag();
      return nullptr;
    }
    case FileType::Ape: {
      auto* ape = static_cast<TagLib::APE::File*>(f);
      return ape->hasID3v1Tag() ? ape->ID3v1Tag() : nullptr;
    }
    case FileType::Mpc: {
      auto* mpc = static_cast<TagLib::MPC::File*>(f);
      return mpc->hasID3v1Tag() ? mpc->ID3v1Tag() : nullptr;
    }
    case FileType::WavPack: {
      auto* wv = static_cast<TagLib::WavPack::File*>(f);
      return wv->hasID3v1Tag() ? wv->ID3v1Tag() : nullptr;
    }
    default: return nullptr;
  }
}

bool TagFile::save_primary_tag() {
  using TagLib::File;
  auto version = id3v2_version_ == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
  TagLib::File* f = file_.get();
  switch (type_) {
    case FileType::Mpeg:
      return static_cast<TagLib::MPEG::File*>(f)->save(TagLib::MPEG::File::ID3v2, File::StripNone, version,
                                                       File::DoNotDuplicate);
    case FileType::Aiff: return static_cast<TagLib::RIFF::AIFF::File*>(f)->save(version);
    case FileType::Wav:
      return static_cast<TagLib::RIFF::WAV::File*>(f)->save(TagLib::RIFF::WAV::File::ID3v2, File::StripNone, version);
    case FileType::Aac: return false;
    default: return f->save();
  }
}

}  // namespace spindrel::tags
