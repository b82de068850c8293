// ID3v2 frames: the first values of text frames, TYER/TDRC, TRCK, COMM and APIC.
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/textidentificationframe.h>

#include "audio/tags/data_uri.h"
#include "audio/tags/tag_families.h"

namespace spindrel::tags {

namespace {

// The size is passed along because image data contains zero bytes, at which a string built from
// the pointer alone would stop.
std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

std::string first_frame_text(TagLib::ID3v2::Tag& tag, const char* id) {
  const auto& frames = tag.frameListMap()[id];
  return frames.isEmpty() ? std::string() : frames.front()->toString().to8Bit(true);
}

// The comment the editor shows: the first one without a description (the
// others are notes of other programs, such as iTunNORM), else the first.
TagLib::ID3v2::CommentsFrame* shown_comment(TagLib::ID3v2::Tag& tag) {
  TagLib::ID3v2::CommentsFrame* first = nullptr;
  for (auto* frame : tag.frameListMap()["COMM"]) {
    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
    if (!comment) continue;
    if (comment->description().isEmpty()) return comment;
    // Only a fallback: the loop goes on, and a later comment without a description still wins over
    // this one.
    if (!first) first = comment;
  }
  return first;
}

// The values of the first frame with that name, as stored.
TagLib::StringList frame_values(TagLib::ID3v2::Tag& tag, const char* id) {
  const auto& frames = tag.frameListMap()[id];
  if (frames.isEmpty()) return {};
  // A frame of another class is turned into a list with one entry, so callers deal with lists
  // alone.
  if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front())) return text->fieldList();
  return TagLib::StringList(frames.front()->toString());
}

}  // namespace

std::string id3v2_first_value(TagLib::ID3v2::Tag& tag, const char* id) {
  const TagLib::StringList values = frame_values(tag, id);
  return values.isEmpty() ? std::string() : values.front().to8Bit(true);
}

std::string id3v2_first_genre(TagLib::ID3v2::Tag& tag) {
  // The first value that is not empty decides. "17" becomes "Rock", "Rock" stays as it is, and a
  // number without a named genre, such as "999", is returned as its digits.
  for (const auto& value : frame_values(tag, "TCON")) {
    if (value.isEmpty()) continue;
    // A bare number is an ID3v1 genre.
    bool number = false;
    const int index = value.toInt(&number);
    if (number && index >= 0 && index <= 255 && !TagLib::ID3v1::genre(index).isEmpty())
      return TagLib::ID3v1::genre(index).to8Bit(true);
    return value.to8Bit(true);
  }
  return {};
}

std::string id3v2_year_source(TagLib::ID3v2::Tag& tag) {
  // The presence of a TYER frame decides, not its content: an empty TYER still hides TDRC.
  if (!tag.frameListMap()["TYER"].isEmpty()) return first_frame_text(tag, "TYER");
  return first_frame_text(tag, "TDRC");
}

std::string id3v2_track(TagLib::ID3v2::Tag& tag) { return first_frame_text(tag, "TRCK"); }

void id3v2_set_track(TagLib::ID3v2::Tag& tag, unsigned number) {
  std::string text = std::to_string(number);
  // addFrame appends, so the old frames must go first or first_frame_text would keep returning the
  // former number.
  tag.removeFrames("TRCK");
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::Latin1);
  frame->setText(TagLib::String(text, TagLib::String::UTF8));
  // The tag owns the frame from here on and deletes it, so it must not be freed here.
  tag.addFrame(frame);
}

std::string id3v2_comment(TagLib::ID3v2::Tag& tag) {
  auto* comment = shown_comment(tag);
  return comment ? comment->text().to8Bit(true) : std::string();
}

void id3v2_set_comment(TagLib::ID3v2::Tag& tag, const std::string& text) {
  auto* comment = shown_comment(tag);
  if (text.empty()) {
    // Only the shown comment goes. Comments with a description may remain, and shown_comment then
    // falls back to the first of them.
    if (comment) tag.removeFrame(comment);
    return;
  }
  // A comment with a description is left alone and a new one is added beside it. Having no
  // description, the new one is what shown_comment finds next time.
  if (!comment || !comment->description().isEmpty()) {
    comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    comment->setLanguage("eng");
    tag.addFrame(comment);
  }
  // Serves both cases: the tag already holds the frame, whether found or just added, so changing
  // it in place is enough.
  comment->setText(TagLib::String(text, TagLib::String::UTF8));
}

std::vector<Picture> id3v2_pictures(TagLib::ID3v2::Tag& tag) {
  std::vector<Picture> out;
  for (auto* frame : tag.frameListMap()["APIC"]) {
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (!apic) continue;
    // The MIME text comes from what the frame states, not from the image bytes, unlike in
    // ape_pictures.
    out.push_back({reported_picture_mime(apic->mimeType().to8Bit(true)), bytes_of(apic->picture()),
                   static_cast<int>(apic->type())});
  }
  return out;
}

void id3v2_remove_pictures(TagLib::ID3v2::Tag& tag, const PictureFilter& which) {
  // Frames are gathered first because removeFrame takes them out of the list being walked and
  // deletes them.
  std::vector<TagLib::ID3v2::Frame*> doomed;
  for (auto* frame : tag.frameListMap()["APIC"]) {
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (apic && which(static_cast<int>(apic->type()))) doomed.push_back(frame);
  }
  for (auto* frame : doomed) tag.removeFrame(frame);
}

// Adds without looking for a picture of the same type, so a caller that wants to replace one must
// call id3v2_remove_pictures first.
void id3v2_add_picture(TagLib::ID3v2::Tag& tag, const Picture& picture) {
  auto* apic = new TagLib::ID3v2::AttachedPictureFrame();
  apic->setMimeType(picture.mime);
  apic->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
  apic->setDescription("");
  apic->setPicture(TagLib::ByteVector(picture.data.data(), static_cast<unsigned>(picture.data.size())));
  tag.addFrame(apic);
}

}  // namespace spindrel::tags
