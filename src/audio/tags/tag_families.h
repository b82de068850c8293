#pragma once
// The per-family halves of tag_access.h; tag_access.cpp picks the family.
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/pictures.h"

namespace spindrel::tags {

using PictureFilter = std::function<bool(int type)>;

// ID3v2 (MP3, AIFF, WAV)
std::string id3v2_first_value(TagLib::ID3v2::Tag& tag, const char* id);
std::string id3v2_first_genre(TagLib::ID3v2::Tag& tag);
std::string id3v2_year_source(TagLib::ID3v2::Tag& tag);
std::string id3v2_track(TagLib::ID3v2::Tag& tag);
void id3v2_set_track(TagLib::ID3v2::Tag& tag, unsigned number);
std::string id3v2_comment(TagLib::ID3v2::Tag& tag);
void id3v2_set_comment(TagLib::ID3v2::Tag& tag, const std::string& text);
std::vector<Picture> id3v2_pictures(TagLib::ID3v2::Tag& tag);
void id3v2_remove_pictures(TagLib::ID3v2::Tag& tag, const PictureFilter& which);
void id3v2_add_picture(TagLib::ID3v2::Tag& tag, const Picture& picture);

// Vorbis comments (FLAC, Ogg Vorbis, Opus, Speex); flac is the FLAC file
// whose picture blocks belong with the comments, or null.
std::string xiph_first_value(TagLib::Ogg::XiphComment& tag, const char* key);
std::string xiph_year_source(TagLib::Ogg::XiphComment& tag);
std::string xiph_track(TagLib::Ogg::XiphComment& tag);
void xiph_set_track(TagLib::Ogg::XiphComment& tag, unsigned number);
std::vector<Picture> xiph_pictures(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File* flac);
void xiph_remove_pictures(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File* flac, const PictureFilter& which);
void xiph_add_picture(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File* flac, const Picture& picture);

// MP4 item list: covers have no picture type.
// The first of a text item's values (none when the item holds no text).
std::optional<std::string> mp4_first_value(TagLib::MP4::Tag& tag, const char* key);
std::string mp4_year_source(TagLib::MP4::Tag& tag);
std::string mp4_track(TagLib::MP4::Tag& tag);
void mp4_set_track(TagLib::MP4::Tag& tag, unsigned number);
std::vector<Picture> mp4_pictures(TagLib::MP4::Tag& tag);
void mp4_remove_pictures(TagLib::MP4::Tag& tag, const PictureFilter& which);
void mp4_add_picture(TagLib::MP4::Tag& tag, const Picture& picture);

// APE (Monkey's Audio, Musepack, WavPack): pictures are binary items named
// after their type, "Cover Art (Front)" and so on.
std::string ape_first_value(TagLib::APE::Tag& tag, const char* key);
std::string ape_year_source(TagLib::APE::Tag& tag);
std::string ape_track(TagLib::APE::Tag& tag);
void ape_set_track(TagLib::APE::Tag& tag, unsigned number);
std::vector<Picture> ape_pictures(TagLib::APE::Tag& tag);
void ape_remove_pictures(TagLib::APE::Tag& tag, const PictureFilter& which);
void ape_add_picture(TagLib::APE::Tag& tag, const Picture& picture);

// The fallbacks, only ever read: ID3v1 and RIFF INFO.
std::string id3v1_year_source(TagLib::ID3v1::Tag& tag);
std::string id3v1_track(TagLib::ID3v1::Tag& tag);
std::string info_year_source(TagLib::RIFF::Info::Tag& tag);
std::string info_track(TagLib::RIFF::Info::Tag& tag);

}  // namespace spindrel::tags
