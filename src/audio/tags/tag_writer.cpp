#include "audio/tags/tag_writer.h"

#include <fcntl.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

#include "audio/tags/data_uri.h"
#include "audio/tags/file_replace.h"
#include "audio/tags/mp4_items.h"
#include "audio/tags/tag_access.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/tag_integrity.h"
#include "audio/tags/tag_reader.h"
#include "audio/tags/text_utf8.h"
#include "audio/tags/title_fallback.h"
#include "platform/files.h"

namespace spindrel {

namespace {

using tags::FileType;
using tags::open_tag_file;

constexpr std::string_view invalid_picture_reason = "Picture: Encountered invalid data";

// A picture from the editor, its format recognised from its bytes.
std::expected<Picture, std::string> picture_from_uri(const std::string& uri, std::string_view role, int type,
                                                     std::size_t max_bytes) {
  auto parsed = parse_image_data_uri(uri);
  if (!parsed) return std::unexpected(std::string(role) + ": data URI inválido");
  if (parsed->bytes.size() > max_bytes) return std::unexpected(std::string(role) + ": la imagen supera los 5 MB");
  auto mime = sniff_image_mime(parsed->bytes);
  if (!mime)
    return std::unexpected(std::string(role) + ": formato de imagen no soportado (" + std::string(invalid_picture_reason) + ")");
  return Picture{std::move(*mime), std::move(parsed->bytes), type};
}

struct PictureEdits {
  bool cover_changed = false;
  std::optional<Picture> cover;
  bool background_changed = false;
  std::optional<Picture> background;
};

TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// The editor shows a year or track number in a normalised form ("2001" for a
// date "2001-05-12", nothing for "3/12"); a value sent back as shown leaves
// the stored item as it is rather than losing what the form could not show.
enum class NumberEdit { Keep, Set, Remove };
NumberEdit number_edit(const std::string& sent, const std::string& shown, std::optional<std::uint32_t>& value) {
  std::string trimmed = trim_copy(sent);
  value = parse_unsigned_field(trimmed);
  if (value) return std::to_string(*value) == shown ? NumberEdit::Keep : NumberEdit::Set;
  return trimmed.empty() && shown.empty() ? NumberEdit::Keep : NumberEdit::Remove;
}

// Applies the texts and numbers that differ from the stored ones. Gives the
// MP4 item names they touch, whether or not the file is an MP4.
std::set<std::string> apply_texts(TagLib::Tag& tag, const TagFields& current, const TagData& data) {
  struct TextItem {
    const std::string& sent;
    const std::string& stored;
    void (*set)(TagLib::Tag&, const std::string&);
    std::set<std::string> mp4_items;
  };
  const TextItem items[] = {
      {data.title, current.title, [](TagLib::Tag& t, const std::string& s) { t.setTitle(utf8(s)); }, {"\251nam"}},
      {data.artist, current.artist, [](TagLib::Tag& t, const std::string& s) { t.setArtist(utf8(s)); }, {"\251ART"}},
      {data.album, current.album, [](TagLib::Tag& t, const std::string& s) { t.setAlbum(utf8(s)); }, {"\251alb"}},
      {data.genre, current.genre, [](TagLib::Tag& t, const std::string& s) { t.setGenre(utf8(s)); },
       {"\251gen", "gnre"}},
      {data.comment, current.comment, [](TagLib::Tag& t, const std::string& s) { tags::set_comment(t, s); },
       {"\251cmt"}},
  };
  std::set<std::string> touched;
  for (const auto& item : items) {
    if (!is_blank(item.sent) && item.sent == item.stored) continue;
    // A field left blank over an item that reads as blank (spaces, say) is
    // no change: the item stays as stored.
    if (is_blank(item.sent) && is_blank(item.stored)) continue;
    item.set(tag, is_blank(item.sent) ? std::string() : item.sent);
    touched.insert(item.mp4_items.begin(), item.mp4_items.end());
  }

  std::optional<std::uint32_t> value;
  const NumberEdit year = number_edit(data.year, current.year, value);
  if (year == NumberEdit::Set) tags::set_year(tag, *value);
  if (year == NumberEdit::Remove) tags::remove_year(tag);
  if (year != NumberEdit::Keep) touched.insert("\251day");
  const NumberEdit track = number_edit(data.track, current.track, value);
  if (track == NumberEdit::Set) tags::set_track_number(tag, *value);
  if (track == NumberEdit::Remove) tags::remove_track_number(tag);
  if (track != NumberEdit::Keep) touched.insert("trkn");
  return touched;
}

void apply_pictures(TagLib::Tag& tag, TagLib::File& file, const PictureEdits& edits) {
  if (edits.cover_changed) {
    tags::remove_pictures(tag, file, [](int type) { return type != tags::background_type; });
    if (edits.cover) tags::add_picture(tag, file, *edits.cover);
  }
  if (edits.background_changed) {
    tags::remove_pictures(tag, file, [](int type) { return type == tags::background_type; });
    if (edits.background) tags::add_picture(tag, file, *edits.background);
  }
}

// An MP4 save rewrites the whole item list from the library's model of it;
// what the model could not carry is refused rather than lost.
std::expected<void, std::string> check_mp4_items(const std::filesystem::path& original, int copy,
                                                 const std::set<std::string>& touched) {
  auto refused = [](const std::string& why) {
    return std::unexpected("Mp4: " + why + "; nothing was written");
  };
  auto source = platform::open_regular_file(original);
  if (!source) return std::unexpected(source.error());
  auto before = tags::read_mp4_items(source->get());
  if (!before) return refused("the file's item list could not be read in full");
  auto after = tags::read_mp4_items(copy);
  if (!after) return refused("the saved item list could not be read back");
  auto lost = tags::lost_mp4_items(*before, *after, touched);
  if (lost.empty()) return {};
  std::string names;
  for (const auto& key : lost) names += (names.empty() ? "" : ", ") + utf8_lossy(key);
  return refused("the file holds items this player cannot keep (" + names + ")");
}

std::expected<void, std::string> edit_file(const std::filesystem::path& original, int copy, FileType type,
                                           const TagData& data, const PictureEdits& pictures) {
  auto file = tags::open_tag_file_for_writing(copy, original, type);
  if (!file) return std::unexpected(file.error());
  TagLib::Tag* tag = file->primary_tag(true);
  if (!tag) return std::unexpected(std::string("no tag to write to"));
  TagFields current = read_fields(*tag, file->file(), false);
  std::set<std::string> touched = apply_texts(*tag, current, data);
  apply_pictures(*tag, file->file(), pictures);
  if (pictures.cover_changed || pictures.background_changed) touched.insert("covr");
  if (auto saved = file->save_primary_tag(); !saved) return saved;
  if (file->type() == FileType::Mp4) return check_mp4_items(original, copy, touched);
  return {};
}

// The state of each file when the editor last read its tags; a few hundred
// at most, the oldest forgotten first.
class ReadStates {
 public:
  void note(const std::filesystem::path& file, std::optional<FileIdentity> state) {
    std::lock_guard lock(mutex_);
    std::erase_if(states_, [&](const auto& entry) { return entry.first == file; });
    if (!state) return;
    states_.emplace_back(file, *state);
    if (states_.size() > 256) states_.pop_front();
  }
  std::optional<FileIdentity> find(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    for (const auto& [path, state] : states_)
      if (path == file) return state;
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::filesystem::path, FileIdentity>> states_;
};

ReadStates& read_states() {
  static auto* states = new ReadStates;  // used by command threads until the end
  return *states;
}

}  // namespace

void note_tags_read(const std::string& path) {
  const std::filesystem::path target = resolved_target(path);
  read_states().note(target, identity_of(target));
}

std::expected<void, std::string> write_tag_data(const std::string& path, const TagData& data) {
  auto type = tags::file_type_for(path);
  if (!type) return std::unexpected(std::string(tags::unknown_format_text));
  std::filesystem::path target = resolved_target(path);
  {
    auto file = open_tag_file(target, *type, false, false);
    if (!file) return std::unexpected(file.error());
    // Saving would keep only what the library read of a damaged tag.
    if (auto unread = tags::unread_tag_error(*file)) return std::unexpected(std::move(*unread));
    if (!file->primary_tag(true)) return std::unexpected(std::string("no tag to write to"));
  }

  PictureEdits pictures;
  pictures.cover_changed = data.cover_changed;
  if (data.cover_changed && data.cover) {
    auto cover = picture_from_uri(*data.cover, "cover", tags::front_cover_type, SIZE_MAX);
    if (!cover) return std::unexpected(cover.error());
    pictures.cover = std::move(*cover);
  }
  pictures.background_changed = data.background_changed;
  if (data.background_changed && data.background) {
    auto background = picture_from_uri(*data.background, "background", tags::background_type, max_background_bytes);
    if (!background) return std::unexpected(background.error());
    // MP4 covers have no picture type: a background cannot be told apart.
    if (*type == FileType::Mp4)
      return std::unexpected("background: el formato " + std::string(tags::file_type_name(*type)) +
                             " no admite imagen de fondo");
    pictures.background = std::move(*background);
  }

  if (auto writable = check_writable(target); !writable) return writable;
  auto saved = replace_through_copy(
      target, [&](int copy) { return edit_file(target, copy, *type, data, pictures); }, read_states().find(target));
  // The editor's next save of this file goes over what was just written.
  if (saved && read_states().find(target)) read_states().note(target, identity_of(target));
  return saved;
}

}  // namespace spindrel
