#include "audio/tags/tag_file.h"

#include "audio/frame_search.h"
#include "audio/tags/tag_integrity.h"
#include "audio/tags/tag_saving.h"
#include "platform/files.h"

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
#include <taglib/oggflacfile.h>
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
    case FileType::OggFlac: return std::make_unique<TagLib::Ogg::FLAC::File>(stream, props, style);
    case FileType::Aac: return nullptr;
  }
  return nullptr;
}

// The length of the MPEG-1 or MPEG-2 Layer I frame whose header starts at
// `h`, or 0 when the four bytes are no such header.
unsigned layer1_frame_length(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2
  const unsigned layer = (h[1] >> 1) & 3;    // 3: Layer I
  const unsigned bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (layer != 3 || version < 2 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static constexpr unsigned mpeg1_kbps[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  static constexpr unsigned mpeg2_kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
  static constexpr unsigned mpeg1_rates[3] = {44100, 48000, 32000};
  const unsigned kbps = version == 3 ? mpeg1_kbps[bitrate_index] : mpeg2_kbps[bitrate_index];
  const unsigned rate = version == 3 ? mpeg1_rates[rate_index] : mpeg1_rates[rate_index] / 2;
  return (12 * kbps * 1000 / rate + padding) * 4;
}

// Whether the audio (after a leading ID3v2 tag and perhaps some junk) starts
// with Layer I frames of one stream that follow each other exactly.
bool holds_layer1_frames(TagLib::File& file) {
  constexpr unsigned search = 64 * 1024, frames_needed = 3;
  const long start = static_cast<long>(leading_id3v2_size(file).value_or(0));
  const long size = file.length();
  file.seek(start);
  const TagLib::ByteVector head = file.readBlock(search);
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  for (unsigned at = 0; at + 4 <= head.size(); ++at) {
    if (!layer1_frame_length(bytes + at)) continue;
    long frame = start + at;
    unsigned lined_up = 0;
    for (;;) {
      file.seek(frame);
      const TagLib::ByteVector h = file.readBlock(4);
      const auto* hb = reinterpret_cast<const unsigned char*>(h.data());
      // Same version, layer and sample rate as the first frame.
      if (h.size() < 4 || !layer1_frame_length(hb) || (hb[1] & 0xFE) != (bytes[at + 1] & 0xFE) ||
          (hb[2] & 0x0C) != (bytes[at + 2] & 0x0C))
        break;
      frame += layer1_frame_length(hb);
      if (++lined_up == frames_needed || frame == size) return true;
    }
  }
  return false;
}

// The library accepts almost anything as MPEG; a file without one audio
// frame is not one. It misjudges the length of MPEG Layer I frames at most
// sample rates and so finds none in such a file: those are looked for here.
bool looks_valid(FileType type, TagLib::File& file, bool leading_tag_only) {
  if (!file.isValid()) return false;
  if (leading_tag_only) return type == FileType::Mpeg && static_cast<TagLib::MPEG::File&>(file).hasID3v2Tag();
  // The library takes a file too short for its RIFF or FORM header as an
  // empty one, and a save into it then writes nothing.
  if (type == FileType::Wav || type == FileType::Aiff) {
    file.seek(0);
    const TagLib::ByteVector head = file.readBlock(12);
    file.seek(0);
    if (head.size() < 12 || !(type == FileType::Wav ? head.startsWith("RIFF") || head.startsWith("RIFX")
                                                     : head.startsWith("FORM")))
      return false;
  }
  if (type == FileType::Mpeg)
    return static_cast<TagLib::MPEG::File&>(file).firstFrameOffset() >= 0 || holds_layer1_frames(file);
  return true;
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
    case FileType::OggFlac: return "Flac";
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

std::expected<TagFile, std::string> TagFile::open_as(FileType type, bool read_properties, bool leading_tag_only,
                                                    const std::function<std::unique_ptr<TagLib::IOStream>()>& stream) {
  silence_library();
  if (type == FileType::Aac) return std::unexpected(std::string("Aac: raw AAC streams carry no tags this player can read or write"));
  // An Ogg file's codec is in its content, not its name.
  std::vector<FileType> candidates = {type};
  if (type == FileType::Vorbis) candidates = {FileType::Vorbis, FileType::Opus, FileType::Speex, FileType::OggFlac};
  for (FileType candidate : candidates) {
    TagFile result;
    result.type_ = candidate;
    result.stream_ = stream();
    if (!result.stream_) return std::unexpected(std::string(std::strerror(EACCES)));
    result.checked_ = dynamic_cast<CheckedStream*>(result.stream_.get());
    result.file_ = make_file(candidate, result.stream_.get(), read_properties && !leading_tag_only);
    if (!result.file_ || !looks_valid(candidate, *result.file_, leading_tag_only)) continue;
    return result;
  }
  return std::unexpected(damaged_text(type));
}

namespace {

// The library searches the whole file for audio: a bounded look comes first.
// A file whose audio does not start near its head is refused, unless it is an
// MP3 that starts with an ID3v2 tag: that tag is read and written as usual,
// and the audio is left to the decoder library. One whose audio does not end
// near its tail is read without its audio properties.
struct Look {
  bool read_properties = true;
  bool leading_tag_only = false;
};

bool starts_with_id3v2(int fd) {
  char head[3] = {};
  ssize_t got;
  do got = ::pread(fd, head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  return got == 3 && std::memcmp(head, "ID3", 3) == 0;
}

std::expected<Look, std::string> bounded_look(int fd, FileType type, bool read_properties) {
  const FrameSearch search = bounded_frame_search(fd, type);
  if (!search.head) {
    if (type == FileType::Mpeg && starts_with_id3v2(fd)) return Look{false, true};
    return std::unexpected(damaged_text(type));
  }
  return Look{read_properties && search.tail, false};
}

}  // namespace

std::expected<TagFile, std::string> open_tag_file(const std::filesystem::path& path, FileType type, bool writable,
                                                  bool read_properties) {
  // The system's own words for a file that is missing or cannot be read, and
  // the readers' for one that is not a regular file: the library would block
  // on a FIFO and read nothing useful from a folder or a device.
  platform::OwnedFd probe;
  if (writable) {
    probe = platform::OwnedFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (probe.get() < 0) return std::unexpected(platform::os_error_text(errno));
    if (auto regular = platform::check_regular_fd(probe.get()); !regular) return std::unexpected(regular.error());
  } else if (auto regular = platform::open_regular_file(path); !regular) {
    return std::unexpected(regular.error());
  } else {
    probe = std::move(*regular);
  }
  auto look = bounded_look(probe.get(), type, read_properties);
  if (!look) return std::unexpected(look.error());
  auto stream = [&]() -> std::unique_ptr<TagLib::IOStream> {
    auto file = std::make_unique<TagLib::FileStream>(path.c_str(), !writable);
    if (!file->isOpen() || (writable && file->readOnly())) return nullptr;
    return file;
  };
  return TagFile::open_as(type, look->read_properties, look->leading_tag_only, stream);
}

std::expected<TagFile, std::string> open_tag_file_for_writing(int fd, const std::filesystem::path& name, FileType type) {
  if (auto regular = platform::check_regular_fd(fd); !regular) return std::unexpected(regular.error());
  auto look = bounded_look(fd, type, false);
  if (!look) return std::unexpected(look.error());
  return TagFile::open_as(type, false, look->leading_tag_only, [&]() -> std::unique_ptr<TagLib::IOStream> {
    return std::make_unique<CheckedStream>(fd, name.string());
  });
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
    case FileType::Speex:
    case FileType::OggFlac: return f->tag();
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

std::expected<void, std::string> TagFile::save_primary_tag() {
  TagLib::File* f = file_.get();
  std::expected<bool, std::string> saved = false;
  switch (type_) {
    case FileType::Mpeg: saved = save_mpeg_id3v2(static_cast<TagLib::MPEG::File&>(*f)); break;
    case FileType::Aiff: {
      auto* aiff = static_cast<TagLib::RIFF::AIFF::File*>(f);
      auto version = prepare_id3v2_save(*aiff->tag());
      saved = version ? std::expected<bool, std::string>(aiff->save(*version)) : std::unexpected(version.error());
      break;
    }
    case FileType::Wav: {
      auto* wav = static_cast<TagLib::RIFF::WAV::File*>(f);
      auto version = prepare_id3v2_save(*wav->ID3v2Tag());
      saved = version ? std::expected<bool, std::string>(
                            wav->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, *version))
                      : std::unexpected(version.error());
      break;
    }
    case FileType::OggFlac: saved = save_ogg_flac_comment(static_cast<TagLib::Ogg::FLAC::File&>(*f)); break;
    case FileType::Aac: break;
    default: saved = f->save();
  }
  // A failed write outweighs what the library answered.
  if (checked_ && checked_->failure()) return std::unexpected(platform::os_error_text(*checked_->failure()));
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::unexpected(std::string("the tag could not be saved"));
  return {};
}

}  // namespace spindrel::tags
