#pragma once
// The length of an Ogg file's audio, from its pages' granule positions.
//
// The tag library takes the last page's granule position as the length,
// which is wrong for a stream cut from a longer one (its first audio page
// counts from where the source was cut, hours in) and for a chain of streams
// (each link counts from zero: the last one alone is measured). This reads
// the first pages and the last ones; a chain has its page headers walked to
// measure every link.
#include <filesystem>
#include <optional>

#include "audio/tags/tag_file.h"

namespace spindrel {

// Seconds of audio, or nothing when the file is no Ogg stream of Vorbis,
// Opus, Speex or FLAC that this can measure.
std::optional<double> ogg_audio_length(const std::filesystem::path& path);

// Whether the tag library reads files of this type as Ogg streams.
constexpr bool is_ogg(tags::FileType type) {
  using tags::FileType;
  return type == FileType::Vorbis || type == FileType::Opus || type == FileType::Speex || type == FileType::OggFlac;
}

}  // namespace spindrel
